# Time and peak memory of the account client's JSON reader, on a real reply and on hostile ones.
add_executable(json_reply ${CMAKE_CURRENT_LIST_DIR}/json_reply.cpp)
target_link_libraries(json_reply PRIVATE poker_json benchmark::benchmark)
