# Run after a test program is built (cmake -P): lists its test suites and
# writes one ctest test per suite, the whole suite in one process; the suites
# named in TEST_SPLIT get one test (and process) per test.
#   -D TEST_EXECUTABLE=  -D TEST_FILE=  -D TEST_DIR=  -D TEST_LABELS=  -D TEST_EXCLUDE=  -D TEST_SPLIT=  -D TEST_TIMEOUT=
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
set(_suite "")
macro(_kiv_add name)
  string(APPEND _script
    "add_test([==[${name}]==] [==[${TEST_EXECUTABLE}]==] [==[--gtest_filter=${name}${_filter_tail}]==])\n"
    "set_tests_properties([==[${name}]==] ${_props})\n")
endmacro()
foreach(_line IN LISTS _lines)
  # Suite lines start in the first column ("Suite." or "Prefix/Suite.  # TypeParam = ..."),
  # their tests' lines are indented.
  if(_line MATCHES "^([^ #][^ ]*)\\.")
    set(_suite "${CMAKE_MATCH_1}")
    if(NOT _suite IN_LIST _split)
      _kiv_add("${_suite}.*")
    endif()
  elseif(_suite IN_LIST _split AND _line MATCHES "^  ([^ ]+)")
    _kiv_add("${_suite}.${CMAKE_MATCH_1}")
  endif()
endforeach()
file(WRITE "${TEST_FILE}" "${_script}")
