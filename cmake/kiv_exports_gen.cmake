# Writes the linker version script of the kiv executable from what the build
# made: every name the kernel archive defines with C linkage that the public
# headers declare is exported, everything else stays local. The headers are
# preprocessed, so names declared through macros count like any other.
# Usage: cmake -DCC=... -DNM=... -DARCHIVE=... -DINCLUDE_DIR=... -DOUT=... -P kiv_exports_gen.cmake
cmake_minimum_required(VERSION 3.24)
set(_header_dir ${INCLUDE_DIR}/kiv)
# The folder as a regular expression.
string(REGEX REPLACE "([][+.*()^$?|\\\\])" "\\\\\\1" _header_re "${_header_dir}")
file(GLOB _headers ${_header_dir}/*.h)
list(SORT _headers)
set(_umbrella "")
foreach(_h ${_headers})
  string(APPEND _umbrella "#include \"${_h}\"\n")
endforeach()
set(_umbrella_file ${OUT}.h.c)
file(WRITE ${_umbrella_file} "${_umbrella}")
execute_process(COMMAND ${CC} -E -x c -I${INCLUDE_DIR} ${_umbrella_file}
                OUTPUT_VARIABLE _pp RESULT_VARIABLE _rc ERROR_VARIABLE _err)
if(NOT _rc EQUAL 0)
  message(FATAL_ERROR "kiv exports: preprocessing the public headers failed:\n${_err}")
endif()

# Keep only the text that comes from the public headers: the line markers
# name the file each stretch comes from (system headers declare C library
# names that must never be exported).
# List syntax must not meet the text's own separators, escapes or brackets.
string(REGEX REPLACE "[];[\\]" " " _pp "\n${_pp}")
string(REPLACE "\n# " ";# " _pp "${_pp}")
set(_public "")
foreach(_stretch IN LISTS _pp)
  if(_stretch MATCHES "^# [0-9]+ \"${_header_re}/")
    string(APPEND _public " ${_stretch}")
  endif()
endforeach()
string(REGEX MATCHALL "[A-Za-z_][A-Za-z0-9_]*" _tokens "${_public}")
list(REMOVE_DUPLICATES _tokens)
foreach(_t ${_tokens})
  set(_declared_${_t} 1)
endforeach()

execute_process(COMMAND ${NM} --defined-only -g -P ${ARCHIVE}
                OUTPUT_VARIABLE _syms RESULT_VARIABLE _rc ERROR_VARIABLE _err)
if(NOT _rc EQUAL 0)
  message(FATAL_ERROR "kiv exports: nm ${ARCHIVE} failed:\n${_err}")
endif()
# "name type value size" per symbol; C++ names are mangled (_Z...) and so
# never match a declared C name.
string(REGEX MATCHALL "\n[A-Za-z_][A-Za-z0-9_]* [TDBRVWGS]" _defs "\n${_syms}")

# The C library's own names: the API offers these as kiv_error, kiv_warn and
# kiv_clock_gettime, and no library in the process may bind to ours.
set(_never error warn clock_gettime)
set(_names "")
foreach(_d ${_defs})
  string(REGEX REPLACE "^\n([A-Za-z0-9_]+) .$" "\\1" _n "${_d}")
  if(_declared_${_n} AND NOT _n IN_LIST _never)
    list(APPEND _names ${_n})
  endif()
endforeach()
list(REMOVE_DUPLICATES _names)
list(SORT _names)
list(LENGTH _names _count)
if(_count EQUAL 0)
  message(FATAL_ERROR "kiv exports: no public name found in ${ARCHIVE}")
endif()
set(_out "/* Generated from the kernel archive and include/kiv: ${_count} names. */\nKIV_API {\n  global:\n")
foreach(_n ${_names})
  string(APPEND _out "    ${_n};\n")
endforeach()
string(APPEND _out "  local:\n    *;\n};\n")
# Rewrite only on change so that the executable is not relinked needlessly.
if(EXISTS ${OUT})
  file(READ ${OUT} _old)
  if(_old STREQUAL _out)
    return()
  endif()
endif()
file(WRITE ${OUT} "${_out}")
