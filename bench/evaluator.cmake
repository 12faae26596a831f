# bench/evaluator: single-thread hand evaluations per second.
add_executable(evaluator ${CMAKE_CURRENT_LIST_DIR}/evaluator.cpp)
target_link_libraries(evaluator PRIVATE poker_cards benchmark::benchmark)
