# Checks the public headers as an external object's build sees them (only
# -I include, no KIV_INTERNAL):
# - each header compiles alone, as C and as C++;
# - the functions they declare, taken by address from one C file, are the
#   names libKivAPI.so exports, both ways (by linker name: the object's
#   undefined symbols), the binding's own abi_set and fset_NAME aside;
# - that file links against libKivAPI.so alone and loads with every symbol
#   bound at start.
# Usage: cmake -DGCC=... -DGXX=... -DNM=... -DINCLUDE=... -DFRAMEWORK=... -DWORK=... -P ...
cmake_minimum_required(VERSION 3.24)
include(${CMAKE_CURRENT_LIST_DIR}/check_common.cmake)

file(REMOVE_RECURSE ${WORK})
file(MAKE_DIRECTORY ${WORK})
file(GLOB _headers RELATIVE ${INCLUDE} ${INCLUDE}/kiv/*.h)
list(SORT _headers)
# One translation unit a header; the driver compiles them one by one and
# names the failing one.
set(_all "")
set(_cs "")
set(_cpps "")
foreach(_h IN LISTS _headers)
  string(APPEND _all "#include \"${_h}\"\n")
  string(REGEX REPLACE "^kiv/(.*)\\.h$" "\\1" _stem "${_h}")
  file(WRITE ${WORK}/alone/${_stem}.c "#include \"${_h}\"\n")
  file(WRITE ${WORK}/alone/${_stem}.cpp "#include \"${_h}\"\n")
  list(APPEND _cs ${WORK}/alone/${_stem}.c)
  list(APPEND _cpps ${WORK}/alone/${_stem}.cpp)
endforeach()
function(compile_alone)
  execute_process(COMMAND ${ARGN} -fsyntax-only -Wall -Wextra -Werror -I ${INCLUDE}
    RESULT_VARIABLE _rc ERROR_VARIABLE _e OUTPUT_QUIET)
  if(NOT _rc EQUAL 0)
    fail("a public header does not compile alone:\n${_e}")
    set(_failures ${_failures} PARENT_SCOPE)
  endif()
endfunction()
compile_alone(${GCC} -std=c11 ${_cs})
compile_alone(${GXX} -std=c++20 ${_cpps})

# What the headers declare, as the compiler reads it.
file(WRITE ${WORK}/all.c "${_all}")
run(_ignored ${GCC} -std=c11 -fsyntax-only -I ${INCLUDE} -aux-info ${WORK}/aux.txt ${WORK}/all.c)
file(STRINGS ${WORK}/aux.txt _aux)
set(_refs "")
set(_declared 0)
foreach(_l IN LISTS _aux)
  if(NOT _l MATCHES "^/\\* ${INCLUDE}/kiv/[^ ]+:[0-9]+:[A-Z]+ \\*/ (.*)$")
    continue()
  endif()
  string(REPLACE "(*" "" _d "${CMAKE_MATCH_1}")
  if(NOT _d MATCHES "([A-Za-z_][A-Za-z0-9_]*) \\(")
    fail("no name in: ${_l}")
    continue()
  endif()
  string(APPEND _refs "    (void *)&${CMAKE_MATCH_1},\n")
  math(EXPR _declared "${_declared} + 1")
endforeach()
if(_declared EQUAL 0)
  message(FATAL_ERROR "no declaration read from ${WORK}/aux.txt")
endif()
file(WRITE ${WORK}/refs.c "${_all}\nvoid *const kiv_public_refs[] = {\n${_refs}};\n"
  "int main(void) { return kiv_public_refs[0] == 0; }\n")
# Header helpers with bodies are kept, so what they call shows too.
run(_ignored ${GCC} -std=gnu11 -c -fPIE -fkeep-inline-functions -fkeep-static-functions -I ${INCLUDE}
  -o ${WORK}/refs.o ${WORK}/refs.c)

run(_undef ${NM} -u ${WORK}/refs.o)
string(REGEX MATCHALL "[^\n]+" _rows "${_undef}")
set(_wanted "")
foreach(_r IN LISTS _rows)
  if(_r MATCHES "^ +U ([A-Za-z0-9_]+)$")
    list(APPEND _wanted ${CMAKE_MATCH_1})
  endif()
endforeach()
run(_defs ${NM} -D --defined-only ${FRAMEWORK})
string(REGEX MATCHALL "[^\n]+" _rows "${_defs}")
set(_exported "")
foreach(_r IN LISTS _rows)
  # One match a test: a compound condition would read the last match's groups.
  if(_r MATCHES "^[0-9a-f]+ T ([A-Za-z0-9_]+)@@KIVAPI_1$")
    set(_sym ${CMAKE_MATCH_1})
    if(NOT _sym MATCHES "^(fset_.*|abi_set)$")
      list(APPEND _exported ${_sym})
    endif()
  endif()
endforeach()
list(REMOVE_ITEM _wanted _GLOBAL_OFFSET_TABLE_)
list(REMOVE_DUPLICATES _wanted)
set(_missing ${_wanted})
list(REMOVE_ITEM _missing ${_exported})
set(_undeclared ${_exported})
list(REMOVE_ITEM _undeclared ${_wanted})
if(_missing)
  list(LENGTH _missing _n)
  fail("the public headers declare ${_n} functions libKivAPI.so does not export: ${_missing}")
endif()
if(_undeclared)
  list(LENGTH _undeclared _n)
  fail("libKivAPI.so exports ${_n} functions no public header declares: ${_undeclared}")
endif()

# Linked against the framework alone, loaded with every symbol bound now.
get_filename_component(_fwdir ${FRAMEWORK} DIRECTORY)
run(_ignored ${GCC} -pie -o ${WORK}/refs ${WORK}/refs.o -L${_fwdir} -lKivAPI -Wl,--no-undefined -Wl,--as-needed)
execute_process(COMMAND ${CMAKE_COMMAND} -E env LD_LIBRARY_PATH=${_fwdir} LD_BIND_NOW=1 ${WORK}/refs
  RESULT_VARIABLE _rc ERROR_VARIABLE _e OUTPUT_QUIET)
if(NOT _rc EQUAL 0)
  fail("an external from the public headers does not load (${_rc}): ${_e}")
endif()

if(_failures GREATER 0)
  message(FATAL_ERROR "${_failures} failures")
endif()
list(LENGTH _exported _n)
message(STATUS "public headers: ${_declared} declarations, ${_n} exported functions, all matched")
