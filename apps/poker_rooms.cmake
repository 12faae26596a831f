# poker-rooms: the room-based realtime networking service.
add_executable(poker-rooms ${CMAKE_CURRENT_LIST_DIR}/poker_rooms_main.cpp)
target_link_libraries(poker-rooms PRIVATE poker_rooms_server CLI11::CLI11)
