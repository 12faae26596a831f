# The client bootstrap (library poker_client) shared by poker, poker-bot and
# the end-to-end tests.
add_subdirectory(${CMAKE_CURRENT_LIST_DIR}/client ${CMAKE_BINARY_DIR}/apps/client)
