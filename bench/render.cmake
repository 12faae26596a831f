# bench/render: frame time of the table scene, eight seats mid-deal, software renderer.
add_executable(render_bench ${CMAKE_CURRENT_LIST_DIR}/render.cpp)
target_link_libraries(render_bench PRIVATE poker_demo poker_render)
target_compile_definitions(render_bench PRIVATE
  POKER_ASSET_DIR="${POKER_ASSET_DIR}"
  POKER_FONT_DIR="${POKER_FONT_DIR}"
  POKER_SCENES_DIR="${CMAKE_SOURCE_DIR}/scenes")
