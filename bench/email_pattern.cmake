# The account forms' e-mail check on short and megabyte-long input.
add_executable(email_pattern_bench ${CMAKE_CURRENT_LIST_DIR}/email_pattern_bench.cpp)
target_link_libraries(email_pattern_bench PRIVATE poker_menu_email benchmark::benchmark)
