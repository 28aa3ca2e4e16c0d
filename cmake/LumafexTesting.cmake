# SPDX-License-Identifier: LGPL-2.1-or-later
# Helpers for the test suites.
find_package(GTest REQUIRED)
include(GoogleTest)

# The scheduling slack of the tests of a bound, read from the one place it
# is set, for the shell tests (SCHEDULING_SLACK in their environment).
file(STRINGS ${PROJECT_SOURCE_DIR}/tests/support/scheduling_slack.h
     _lumafex_slack_line REGEX "kSchedulingSlack{[0-9.]+}")
string(REGEX REPLACE ".*kSchedulingSlack{([0-9.]+)}.*" "\\1"
       LUMAFEX_SCHEDULING_SLACK "${_lumafex_slack_line}")
if(NOT LUMAFEX_SCHEDULING_SLACK MATCHES "^[0-9.]+$")
  message(FATAL_ERROR "no kSchedulingSlack in tests/support/scheduling_slack.h")
endif()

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
