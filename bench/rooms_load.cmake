# rooms_load: load generator against a real poker-rooms over loopback. Each
# mode is a file bench/rooms_load*.cpp of its own, all built into it; a mode
# that needs more (libraries, definitions) adds them in its own
# bench/rooms_load_<mode>.cmake.
file(GLOB rooms_load_sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_LIST_DIR}/rooms_load*.cpp)
add_executable(rooms_load ${rooms_load_sources})
target_link_libraries(rooms_load PRIVATE poker_rooms_testing CLI11::CLI11)
