# Run after a test program is built (cmake -P): lists its test suites and
# writes one ctest test per suite, the whole suite in one process; the suites
# named in TEST_SPLIT (every suite with TEST_SPLIT=*) get one test (and
# process) per test.
#   -D TEST_EXECUTABLE=  -D TEST_FILE=  -D TEST_DIR=  -D TEST_LABELS=  -D TEST_EXCLUDE=  -D TEST_SPLIT=  -D TEST_TIMEOUT=
#   -D TEST_DISPLAY=ON   the tests need a display: one at a time on the
#                        caller's, or one per display of the resource spec
#                        scripts/test.sh gives ctest (KIV_TEST_DISPLAYS set;
#                        the test's main takes DISPLAY from ctest's allocation)
cmake_minimum_required(VERSION 3.25)
execute_process(COMMAND "${TEST_EXECUTABLE}" --gtest_list_tests WORKING_DIRECTORY "${TEST_DIR}"
  OUTPUT_VARIABLE _out RESULT_VARIABLE _rc TIMEOUT 120)
if(NOT _rc EQUAL 0)
  message(FATAL_ERROR "listing the tests of ${TEST_EXECUTABLE} failed (${_rc}):\n${_out}")
endif()
string(REPLACE ";" "\\;" _out "${_out}")
string(REPLACE "\n" ";" _lines "${_out}")
set(_filter_tail "")
if(TEST_EXCLUDE)
  string(REPLACE "," ":" _ex "${TEST_EXCLUDE}")
  set(_filter_tail ":-${_ex}")
endif()
string(REPLACE "," ";" _split "${TEST_SPLIT}")
set(_props "PROPERTIES WORKING_DIRECTORY [==[${TEST_DIR}]==] TIMEOUT ${TEST_TIMEOUT}")
if(TEST_LABELS)
  string(APPEND _props " LABELS [==[${TEST_LABELS}]==]")
endif()
set(_script "")
if(TEST_DISPLAY)
  string(APPEND _script "if(DEFINED ENV{KIV_TEST_DISPLAYS})\n  set(_kiv_display RESOURCE_GROUPS display:1)\n"
    "else()\n  set(_kiv_display RESOURCE_LOCK display)\nendif()\n")
  string(APPEND _props " \${_kiv_display}")
endif()
set(_suite "")
macro(_kiv_add name)
  string(APPEND _script
    "add_test([==[${name}]==] [==[${TEST_EXECUTABLE}]==] [==[--gtest_filter=${name}${_filter_tail}]==])\n"
    "set_tests_properties([==[${name}]==] ${_props})\n")
endmacro()
# A test on its own reports a skip as one; a suite passes if the rest do.
macro(_kiv_add_one name)
  _kiv_add("${name}")
  string(APPEND _script "set_tests_properties([==[${name}]==] PROPERTIES SKIP_REGULAR_EXPRESSION [==[\\[  SKIPPED \\]]==])\n")
endmacro()
foreach(_line IN LISTS _lines)
  # Suite lines start in the first column ("Suite." or "Prefix/Suite.  # TypeParam = ..."),
  # their tests' lines are indented.
  if(_line MATCHES "^([^ #][^ ]*)\\.")
    set(_suite "${CMAKE_MATCH_1}")
    if(TEST_SPLIT STREQUAL "*" OR _suite IN_LIST _split)
      set(_one_by_one ON)
    else()
      set(_one_by_one OFF)
      _kiv_add("${_suite}.*")
    endif()
  elseif(_one_by_one AND _line MATCHES "^  ([^ ]+)")
    _kiv_add_one("${_suite}.${CMAKE_MATCH_1}")
  endif()
endforeach()
file(WRITE "${TEST_FILE}" "${_script}")
