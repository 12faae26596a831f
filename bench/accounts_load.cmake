add_executable(accounts_load ${CMAKE_CURRENT_LIST_DIR}/accounts_load.cpp)
target_link_libraries(accounts_load PRIVATE Boost::boost Threads::Threads nlohmann_json::nlohmann_json CLI11::CLI11)
