# poker: the desktop client (a window over the engine, or --headless).
# The practice table is a library of its own: the render benchmark seats one too.
add_library(poker_demo ${CMAKE_CURRENT_LIST_DIR}/poker_demo.cpp)
target_link_libraries(poker_demo PUBLIC poker_client)

add_executable(poker ${CMAKE_CURRENT_LIST_DIR}/poker_main.cpp)
target_link_libraries(poker PRIVATE poker_demo poker_render CLI11::CLI11)
target_compile_definitions(poker PRIVATE
  POKER_DEFAULT_ASSET_DIR="${POKER_ASSET_DIR}"
  POKER_DEFAULT_LAYOUT_DIR="${CMAKE_SOURCE_DIR}/scenes"
  POKER_DEFAULT_FONT_DIR="${POKER_FONT_DIR}")
