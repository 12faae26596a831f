include(GoogleTest)

# poker_test(NAME SOURCES a_test.cpp ... LIBS lib ...)
# One GoogleTest executable; each test case becomes its own ctest entry, listed
# when ctest runs rather than at build time so that building stays quick.
function(poker_test name)
  cmake_parse_arguments(T "" "" "SOURCES;LIBS;LABELS" ${ARGN})
  add_executable(${name} ${T_SOURCES})
  target_link_libraries(${name} PRIVATE ${T_LIBS} GTest::gtest GTest::gmock GTest::gtest_main)
  gtest_discover_tests(${name} DISCOVERY_MODE PRE_TEST
    WORKING_DIRECTORY ${CMAKE_SOURCE_DIR}
    PROPERTIES LABELS "${T_LABELS}")
endfunction()
