# Checks the exported API of the kiv executable against the public headers
# and the kernel archive: every C function declared in include/kiv that the
# kernel defines is exported; nothing the headers do not declare is; no C++
# name and no C library name is. The declarations come from the C compiler
# itself (-aux-info), so functions declared through macros are seen too.
# Usage: cmake -DCC=... -DNM=... -DARCHIVE=... -DKIV=... -DINCLUDE_DIR=... -DWORK=... -P check_exports.cmake
cmake_minimum_required(VERSION 3.24)
set(_header_dir ${INCLUDE_DIR}/kiv)
# The folder as a regular expression.
string(REGEX REPLACE "([][+.*()^$?|\\\\])" "\\\\\\1" _header_re "${_header_dir}")
file(GLOB _headers ${_header_dir}/*.h)
set(_src "")
foreach(_h ${_headers})
  string(APPEND _src "#include \"${_h}\"\n")
endforeach()
file(MAKE_DIRECTORY ${WORK})
file(WRITE ${WORK}/all_headers.c "${_src}")
execute_process(COMMAND ${CC} -fsyntax-only -aux-info ${WORK}/declared.txt -I${INCLUDE_DIR} ${WORK}/all_headers.c
                RESULT_VARIABLE _rc ERROR_VARIABLE _err)
if(NOT _rc EQUAL 0)
  message(FATAL_ERROR "the public headers do not compile as C:\n${_err}")
endif()

# "/* FILE:LINE:NC */ extern TYPE NAME (ARGS);" per declared function.
file(STRINGS ${WORK}/declared.txt _lines REGEX "^/\\* ${_header_re}/[^ ]+ \\*/ extern ")
set(_declared "")
foreach(_l ${_lines})
  string(REGEX REPLACE "^/\\*[^*]*\\*/ extern " "" _l "${_l}")
  # The name is the first word followed by an argument list (not by "(*").
  if(_l MATCHES "([A-Za-z_][A-Za-z0-9_]*) \\([^*]")
    list(APPEND _declared ${CMAKE_MATCH_1})
    set(_fn_${CMAKE_MATCH_1} 1)
  endif()
endforeach()
list(REMOVE_DUPLICATES _declared)
list(LENGTH _declared _ndeclared)
# A parse that finds next to nothing would pass vacuously.
if(_ndeclared LESS 1000 OR NOT _fn_jbox_get_hidden OR NOT _fn_textfield_set_readonly)
  message(FATAL_ERROR "only ${_ndeclared} declared functions found in ${_header_dir}")
endif()

# C_ONLY drops C++ names first: a sanitizer build's archive defines tens of
# thousands, and building the list grows with the square of its length.
function(defined_names out file)
  cmake_parse_arguments(_dn "C_ONLY" "" "" ${ARGN})
  execute_process(COMMAND ${NM} --defined-only -g -P ${_dn_UNPARSED_ARGUMENTS} ${file} OUTPUT_VARIABLE _syms
                  RESULT_VARIABLE _rc)
  if(NOT _rc EQUAL 0)
    message(FATAL_ERROR "nm ${file} failed")
  endif()
  set(_syms "\n${_syms}")
  if(_dn_C_ONLY)
    string(REGEX REPLACE "\n_Z[^\n]*" "" _syms "${_syms}")
  endif()
  string(REGEX MATCHALL "\n[^ \n]+ [A-Za-z]" _defs "${_syms}")
  set(_names "")
  foreach(_d ${_defs})
    string(REGEX REPLACE "^\n([^ @]+)[^ ]* (.)$" "\\1:\\2" _d "${_d}")
    list(APPEND _names ${_d})
  endforeach()
  set(${out} ${_names} PARENT_SCOPE)
endfunction()

defined_names(_archive ${ARCHIVE} C_ONLY)
defined_names(_exported ${KIV} -D)
execute_process(COMMAND ${CC} -print-file-name=libc.so.6 OUTPUT_VARIABLE _libc OUTPUT_STRIP_TRAILING_WHITESPACE)
defined_names(_libcnames ${_libc} -D)

foreach(_e ${_exported})
  string(REGEX REPLACE ":.$" "" _n "${_e}")
  set(_exp_${_n} 1)
endforeach()
foreach(_e ${_libcnames})
  string(REGEX REPLACE ":.$" "" _n "${_e}")
  set(_libc_${_n} 1)
endforeach()

set(_missing "")
foreach(_a ${_archive})
  string(REGEX REPLACE ":.$" "" _n "${_a}")
  if(_fn_${_n} AND NOT _exp_${_n})
    list(APPEND _missing ${_n})
  endif()
endforeach()

set(_foreign "")
foreach(_e ${_exported})
  string(REGEX REPLACE ":(.)$" "" _n "${_e}")
  set(_type ${CMAKE_MATCH_1})
  if(_n MATCHES "^_Z" OR _libc_${_n})
    list(APPEND _foreign ${_n})
  elseif(_type MATCHES "[TtWi]" AND NOT _fn_${_n})
    # Code the headers do not declare: an internal function leaked.
    list(APPEND _foreign ${_n})
  endif()
endforeach()

foreach(_must kiv_error kiv_warn kiv_clock_gettime)
  if(NOT _exp_${_must})
    list(APPEND _missing ${_must})
  endif()
endforeach()

if(_missing OR _foreign)
  list(REMOVE_DUPLICATES _missing)
  list(JOIN _missing " " _m)
  list(JOIN _foreign " " _f)
  message(FATAL_ERROR "declared in include/kiv and defined in the kernel but not exported: ${_m}\n"
                      "exported but not a declared C function of include/kiv: ${_f}")
endif()
message(STATUS "${_ndeclared} declared functions checked")
