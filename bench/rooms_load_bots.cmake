# The bot-table mode of rooms_load: whole bots running the game code.
target_sources(rooms_load PRIVATE ${CMAKE_CURRENT_LIST_DIR}/rooms_load_bots.cpp)
target_link_libraries(rooms_load PRIVATE poker_bot)
target_compile_definitions(rooms_load PRIVATE POKER_ACCOUNTS_BIN="$<TARGET_FILE:poker-accounts>")
add_dependencies(rooms_load poker-accounts)
