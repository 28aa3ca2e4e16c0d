# Helpers for the test suites.
find_package(GTest REQUIRED)
include(GoogleTest)

# lumafex_add_unit_test(NAME src...): a GoogleTest program over the library's
# logic and the fake back end; its cases are registered with CTest.
function(lumafex_add_unit_test name)
  add_executable(${name} ${ARGN})
  target_link_libraries(${name} PRIVATE lumafex_for_tests GTest::gtest
                        GTest::gmock GTest::gtest_main)
  target_include_directories(${name} PRIVATE ${PROJECT_SOURCE_DIR}/tests)
  lumafex_compile_options(${name})
  gtest_discover_tests(${name} NO_PRETTY_VALUES DISCOVERY_TIMEOUT 60
                       PROPERTIES TIMEOUT 120 LABELS unit)
  set_property(GLOBAL APPEND PROPERTY LUMAFEX_LIBRARY_TESTS ${name})
endfunction()
