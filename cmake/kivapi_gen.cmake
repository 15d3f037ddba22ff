# Writes, from the list of plug-in API names (system/macho/kivapi_names.txt),
# what WHAT asks for:
#   framework  OUT_S (the entries, their slots, unbound stubs and setters, in
#              x86-64 assembly) and OUT_MAP (the version script)
#   table      OUT (the application's 32 family operations), OUT_NAMES
#              (the names with their kernel addresses, for the tests) and
#              OUT_HIDDEN (a version script keeping the names local)
#   recorder   OUT (a stand-in framework whose setters log what they get);
#              SUBSET=seventh keeps every seventh setter only (list positions
#              0, 7, 14, ...), NOABI=1 leaves abi_set out
# Usage: cmake -DLIST=... -DWHAT=... -DOUT=... [...] -P kivapi_gen.cmake
cmake_minimum_required(VERSION 3.24)

file(STRINGS ${LIST} _lines REGEX "^[0-9]")
set(_names "")
set(_fams "")
foreach(_l IN LISTS _lines)
  if(NOT _l MATCHES "^([0-9]+)\t([a-z0-9_]+)\t([A-Za-z_][A-Za-z0-9_]*)\t([0-9]+)$")
    message(FATAL_ERROR "kivapi: bad line in ${LIST}: ${_l}")
  endif()
  list(APPEND _names ${CMAKE_MATCH_3})
  list(APPEND _fams ${CMAKE_MATCH_1})
  set(_famname_${CMAKE_MATCH_1} ${CMAKE_MATCH_2})
  list(APPEND _members_${CMAKE_MATCH_1} ${CMAKE_MATCH_3})
endforeach()
list(LENGTH _names _count)
math(EXPR _last "${_count} - 1")

# The kernel keeps the C library's names under its own.
function(kernel_name api out)
  if(api STREQUAL "error" OR api STREQUAL "clock_gettime")
    set(${out} kiv_${api} PARENT_SCOPE)
  else()
    set(${out} ${api} PARENT_SCOPE)
  endif()
endfunction()

function(write_if_changed file text)
  if(EXISTS ${file})
    file(READ ${file} _old)
    if(_old STREQUAL text)
      return()
    endif()
  endif()
  file(WRITE ${file} "${text}")
endfunction()

if(WHAT STREQUAL "framework")
  # Entries jump through their slot and need no signature (variadic calls
  # keep %al); a slot starts at a stub that names its entry and aborts.
  set(_text "/* Generated from kivapi_names.txt: ${_count} entries. */\n\t.text\n")
  set(_slots "\n\t.section .data.rel.local,\"aw\"\n\t.p2align 3\n")
  set(_strs "\n\t.section .rodata.str1.1,\"aMS\",@progbits,1\n")
  foreach(_i RANGE ${_last})
    list(GET _names ${_i} _n)
    string(APPEND _text
      "\t.p2align 4\n\t.globl ${_n}\n\t.type ${_n}, @function\n${_n}:\n\tjmp *.Lslot${_i}(%rip)\n\t.size ${_n}, .-${_n}\n"
      "\t.globl fset_${_n}\n\t.type fset_${_n}, @function\nfset_${_n}:\n"
      "\ttestq %rdi, %rdi\n\tjz 1f\n\tmovq %rdi, .Lslot${_i}(%rip)\n1:\tret\n\t.size fset_${_n}, .-fset_${_n}\n"
      ".Lunbound${_i}:\n\tleaq .Lname${_i}(%rip), %rdi\n\tjmp kivapi_unbound\n")
    string(APPEND _slots ".Lslot${_i}:\n\t.quad .Lunbound${_i}\n")
    string(APPEND _strs ".Lname${_i}:\n\t.asciz \"${_n}\"\n")
  endforeach()
  string(APPEND _text
    "\t.globl abi_set\n\t.type abi_set, @function\nabi_set:\n\tmovl %edi, .Labi(%rip)\n\tret\n\t.size abi_set, .-abi_set\n"
    "${_slots}${_strs}\n\t.bss\n\t.p2align 2\n.Labi:\n\t.zero 4\n\t.section .note.GNU-stack,\"\",@progbits\n")
  write_if_changed(${OUT_S} "${_text}")
  set(_map "/* Generated from kivapi_names.txt. */\nKIVAPI_1 {\n  global:\n    abi_set;\n")
  foreach(_n IN LISTS _names)
    string(APPEND _map "    fset_${_n};\n    ${_n};\n")
  endforeach()
  string(APPEND _map "  local:\n    *;\n};\n")
  write_if_changed(${OUT_MAP} "${_map}")

elseif(WHAT STREQUAL "table")
  # Declared here without the headers: only the address is taken, and a name
  # the kernel lacks fails the link, naming it.
  set(_decls "")
  set(_ops "")
  set(_rows "")
  foreach(_n IN LISTS _names)
    kernel_name(${_n} _k)
    string(APPEND _decls "void ${_k}();\n")
  endforeach()
  foreach(_f RANGE 1 32)
    if(NOT DEFINED _famname_${_f})
      message(FATAL_ERROR "kivapi: family ${_f} missing from ${LIST}")
    endif()
    string(APPEND _ops "\nvoid machoglue_link${_f}_${_famname_${_f}}(void)\n{\n")
    foreach(_n IN LISTS _members_${_f})
      kernel_name(${_n} _k)
      string(APPEND _ops "    machoglue_bindone(\"${_n}\", reinterpret_cast<void *>(&${_k}));\n")
      string(APPEND _rows "    {${_f}, \"${_famname_${_f}}\", \"${_n}\", reinterpret_cast<void *>(&${_k})},\n")
    endforeach()
    string(APPEND _ops "}\n")
  endforeach()
  set(_table "// Generated from kivapi_names.txt: the binding table, ${_count} names in 32 families.\n")
  string(APPEND _table "#include \"system/macho/machoglue_internal.h\"\n\nextern \"C\" {\n${_decls}${_ops}}\n")
  write_if_changed(${OUT} "${_table}")
  set(_tn "// Generated from kivapi_names.txt: each API name with its family and the kernel function it binds.\n")
  string(APPEND _tn "#include \"kivapi_names.h\"\n\nextern \"C\" {\n${_decls}}\n\n")
  string(APPEND _tn "const KivApiName kivapi_names[KIVAPI_NAME_COUNT] = {\n${_rows}};\n")
  write_if_changed(${OUT_NAMES} "${_tn}")
  set(_h "// Generated from kivapi_names.txt.\n#pragma once\n\n#define KIVAPI_NAME_COUNT ${_count}\n\n")
  string(APPEND _h "struct KivApiName {\n    int family;\n    const char *familyName;\n    const char *name;\n")
  string(APPEND _h "    void *address;\n};\n\n// In binding order.\nextern const KivApiName kivapi_names[KIVAPI_NAME_COUNT];\n")
  write_if_changed(${OUT_NAMES_H} "${_h}")
  # A program linking the kernel exports none of the names: a definition
  # without a version would satisfy an external's KIVAPI_1 references and
  # take its calls away from the framework.
  set(_hide "/* Generated from kivapi_names.txt. */\n{\n  local:\n")
  foreach(_n IN LISTS _names)
    string(APPEND _hide "    ${_n};\n")
  endforeach()
  string(APPEND _hide "};\n")
  write_if_changed(${OUT_HIDDEN} "${_hide}")

elseif(WHAT STREQUAL "recorder")
  set(_text "/* Generated from kivapi_names.txt: a recording stand-in for KivAPI.framework. */\n")
  string(APPEND _text "#include \"recorder.h\"\n\n")
  if(NOT NOABI)
    string(APPEND _text "KIVREC_EXPORT void abi_set(int version)\n{\n    kivrec_abi(version);\n}\n\n")
  endif()
  foreach(_i RANGE ${_last})
    math(EXPR _r "${_i} % 7")
    if(SUBSET STREQUAL "seventh" AND NOT _r EQUAL 0)
      continue()
    endif()
    list(GET _names ${_i} _n)
    string(APPEND _text "KIVREC_SETTER(${_n})\n")
  endforeach()
  write_if_changed(${OUT} "${_text}")
else()
  message(FATAL_ERROR "kivapi: WHAT must be framework, table or recorder")
endif()
