# poker-bot: headless players that run the game client's own code and press
# its widgets. The bot library holds the look, the strategy and the drivers.
set(bot_dir ${CMAKE_CURRENT_LIST_DIR}/bot)
add_library(poker_bot_core
  ${bot_dir}/table_look.cpp
  ${bot_dir}/strategy.cpp
  ${bot_dir}/table_driver.cpp
)
target_link_libraries(poker_bot_core PUBLIC poker_scenes poker_cards)

poker_test(bot_test
  SOURCES ${bot_dir}/strategy_test.cpp ${bot_dir}/table_driver_test.cpp
  LIBS poker_bot_core)
