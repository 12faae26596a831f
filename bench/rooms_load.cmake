# rooms_load: load generator against a real poker-rooms over loopback.
add_executable(rooms_load ${CMAKE_CURRENT_LIST_DIR}/rooms_load.cpp)
target_link_libraries(rooms_load PRIVATE poker_rooms_testing CLI11::CLI11)
