# bench/evaluator: single-thread hand evaluations per second, the fast
# evaluator beside the previous table layout (baseline_evaluator).
add_executable(evaluator ${CMAKE_CURRENT_LIST_DIR}/evaluator.cpp
  ${CMAKE_CURRENT_LIST_DIR}/baseline_evaluator.cpp)
target_link_libraries(evaluator PRIVATE poker_cards benchmark::benchmark)
