# Throughput of the room rules and codec alone, without sockets.
add_executable(room_logic_bench ${CMAKE_CURRENT_LIST_DIR}/room_logic_bench.cpp)
target_link_libraries(room_logic_bench PRIVATE poker_room_core benchmark::benchmark)
