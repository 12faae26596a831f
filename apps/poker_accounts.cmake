add_executable(poker-accounts ${CMAKE_CURRENT_LIST_DIR}/poker_accounts_main.cpp)
target_link_libraries(poker-accounts PRIVATE poker_accounts CLI11::CLI11)
