# poker-bot: headless players that run the game client's own code and press
# its widgets. poker_bot_core: the look, the strategy and the drivers (no
# client bootstrap); poker_bot: whole bots and the runner.
set(bot_dir ${CMAKE_CURRENT_LIST_DIR}/bot)
add_library(poker_bot_core
  ${bot_dir}/table_look.cpp
  ${bot_dir}/strategy.cpp
  ${bot_dir}/table_driver.cpp
)
target_link_libraries(poker_bot_core PUBLIC poker_scenes poker_cards)

add_library(poker_bot
  ${bot_dir}/menu_driver.cpp
  ${bot_dir}/bot.cpp
  ${bot_dir}/bot_runner.cpp
)
target_link_libraries(poker_bot PUBLIC poker_bot_core poker_client)

add_executable(poker-bot ${bot_dir}/poker_bot_main.cpp)
target_link_libraries(poker-bot PRIVATE poker_bot CLI11::CLI11)

poker_test(bot_test
  SOURCES ${bot_dir}/strategy_test.cpp ${bot_dir}/table_driver_test.cpp
  LIBS poker_bot_core)

# The whole game over the real servers (processes on loopback).
poker_test(bot_e2e_test
  SOURCES ${bot_dir}/e2e_test.cpp ${CMAKE_SOURCE_DIR}/services/accounts/test_server.cpp
  LIBS poker_bot poker_rooms_testing poker_http Boost::boost nlohmann_json::nlohmann_json
       PostgreSQL::PostgreSQL)
target_compile_definitions(bot_e2e_test PRIVATE
  POKER_ACCOUNTS_BIN="$<TARGET_FILE:poker-accounts>"
  POKER_ROOMS_BIN="$<TARGET_FILE:poker-rooms>"
  POKER_BOT_BIN="$<TARGET_FILE:poker-bot>"
  $<$<BOOL:${POKER_SANITIZE}>:POKER_E2E_SANITIZED>)
add_dependencies(bot_e2e_test poker-accounts poker-rooms poker-bot)
