# Sanitizer builds: -DKIV_SANITIZE=address (ASan + UBSan) or -DKIV_SANITIZE=thread (TSan).
# The flags go to our own targets (kernel, application, tests, their support library and
# test bundles). JUCE's library stays uninstrumented by default: instrumenting it more than
# doubles the clean build for little gain (its code is exercised through ours); turn on
# KIV_SANITIZE_JUCE to include it.
#
# Include from the top-level CMakeLists.txt (anywhere after project()); the flags are
# applied once every target of the tree exists.
include_guard(GLOBAL)

set(KIV_SANITIZE "" CACHE STRING "Sanitizer build: empty, address or thread")
set_property(CACHE KIV_SANITIZE PROPERTY STRINGS "" address thread)
option(KIV_SANITIZE_JUCE "Instrument JUCE's library too" OFF)

if(KIV_SANITIZE STREQUAL "")
  return()
endif()

if(KIV_SANITIZE STREQUAL "address")
  set(KIV_SANITIZE_FLAGS -fsanitize=address,undefined -fno-omit-frame-pointer)
  if(CMAKE_CXX_COMPILER_ID MATCHES "Clang")
    # Method tables call through cast function pointers by design: no -fsanitize=function.
    # The ignore list names the calls that forward unused pointer arguments.
    # Named relative to the build folder (where every compile runs) and its
    # content hashed into a definition: the compiler cache keys on the
    # command line, so an absolute name would miss in another clone and an
    # edited list would not be noticed.
    set(_ignorelist ${CMAKE_CURRENT_LIST_DIR}/sanitize-ignorelist.txt)
    file(RELATIVE_PATH _ignorelist_rel ${CMAKE_BINARY_DIR} ${_ignorelist})
    file(SHA1 ${_ignorelist} _ignorelist_sha)
    set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${_ignorelist})
    list(APPEND KIV_SANITIZE_FLAGS -fno-sanitize=function -fno-sanitize-recover=undefined
         -fsanitize-ignorelist=${_ignorelist_rel})
    set(KIV_SANITIZE_COMPILE_ONLY -DKIV_SANITIZE_IGNORELIST_SHA1=${_ignorelist_sha})
  endif()
elseif(KIV_SANITIZE STREQUAL "thread")
  set(KIV_SANITIZE_FLAGS -fsanitize=thread -fno-omit-frame-pointer)
else()
  message(FATAL_ERROR "KIV_SANITIZE must be empty, address or thread (got '${KIV_SANITIZE}')")
endif()
message(STATUS "Kiv: sanitizer build (${KIV_SANITIZE})")

# Start-up cost of every sanitized process (thousands of test processes and
# the application runs they launch): gcc's sanitizer link turns --as-needed
# off for the libraries after it, so each process loaded and relocated the
# web view's whole library tree (170 libraries) it never uses; and the
# instrumented globals (each check's static data gets a redzone and a
# descriptor) need millions of relative relocations in a position-independent
# executable, all applied before main. Neither changes what is checked.
set(KIV_SANITIZE_LINK_ONLY LINKER:--as-needed)
set(KIV_SANITIZE_EXE_LINK -no-pie)

function(_kiv_sanitize_collect dir out)
  get_property(_targets DIRECTORY ${dir} PROPERTY BUILDSYSTEM_TARGETS)
  get_property(_subdirs DIRECTORY ${dir} PROPERTY SUBDIRECTORIES)
  foreach(sub ${_subdirs})
    _kiv_sanitize_collect(${sub} _more)
    list(APPEND _targets ${_more})
  endforeach()
  set(${out} ${_targets} PARENT_SCOPE)
endfunction()

function(_kiv_sanitize_apply)
  _kiv_sanitize_collect(${CMAKE_SOURCE_DIR} _targets)
  foreach(t ${_targets})
    if(t STREQUAL "kiv_juce" AND NOT KIV_SANITIZE_JUCE)
      continue()
    endif()
    # The plug-in API framework is jumps and one abort: no runtime of its own,
    # so it links --no-undefined whatever the compiler.
    if(t STREQUAL "KivAPI")
      continue()
    endif()
    get_target_property(_type ${t} TYPE)
    if(_type STREQUAL "STATIC_LIBRARY" OR _type STREQUAL "OBJECT_LIBRARY")
      target_compile_options(${t} PRIVATE ${KIV_SANITIZE_FLAGS} ${KIV_SANITIZE_COMPILE_ONLY})
      # Whatever links the library needs the runtime.
      target_link_options(${t} INTERFACE ${KIV_SANITIZE_FLAGS})
    elseif(_type STREQUAL "EXECUTABLE" OR _type STREQUAL "MODULE_LIBRARY" OR _type STREQUAL "SHARED_LIBRARY")
      target_compile_options(${t} PRIVATE ${KIV_SANITIZE_FLAGS} ${KIV_SANITIZE_COMPILE_ONLY})
      target_link_options(${t} PRIVATE ${KIV_SANITIZE_FLAGS} ${KIV_SANITIZE_LINK_ONLY})
      if(_type STREQUAL "EXECUTABLE")
        target_link_options(${t} PRIVATE ${KIV_SANITIZE_EXE_LINK})
        if(t STREQUAL "kiv" AND KIV_SANITIZE STREQUAL "address")
          # JUCE loads the X library itself and unloads it when its windowing
          # ends: the tables Xlib keeps in its own statics for the process's
          # life (resource quarks, locale data) then read to the leak checker
          # as leaks from an unknown module. Linked, it stays mapped to exit.
          target_link_options(${t} PRIVATE LINKER:--push-state,--no-as-needed,-l:libX11.so.6,--pop-state)
        endif()
      elseif(CMAKE_C_COMPILER_ID MATCHES "Clang")
        # clang links the sanitizer runtime into executables only: a module's
        # references to it are resolved by the program that loads it.
        target_link_options(${t} PRIVATE LINKER:-z,undefs)
      endif()
    endif()
  endforeach()
endfunction()

cmake_language(DEFER DIRECTORY ${CMAKE_SOURCE_DIR} CALL _kiv_sanitize_apply)
