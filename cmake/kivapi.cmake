# The plug-in API: external objects link against libKivAPI.so, whose entries
# jump through slots that the application fills at start-up (machoglue_init)
# with the kernel's addresses. Both the framework and the application's
# binding table are generated from one list of names.
set(KIVAPI_NAMES ${CMAKE_SOURCE_DIR}/system/macho/kivapi_names.txt)
set(KIVAPI_GEN ${CMAKE_SOURCE_DIR}/cmake/kivapi_gen.cmake)
set(KIVAPI_GEN_DIR ${CMAKE_BINARY_DIR}/kivapi)
# The build tree's private place: bin/ is the application folder of bin/kiv.
set(KIVAPI_FRAMEWORK_DIR ${CMAKE_BINARY_DIR}/bin/Contents/Frameworks/KivAPI.framework)
enable_language(ASM)

add_custom_command(
  OUTPUT ${KIVAPI_GEN_DIR}/kivapi_entries.S ${KIVAPI_GEN_DIR}/kivapi.map
  COMMAND ${CMAKE_COMMAND} -DLIST=${KIVAPI_NAMES} -DWHAT=framework -DOUT_S=${KIVAPI_GEN_DIR}/kivapi_entries.S
          -DOUT_MAP=${KIVAPI_GEN_DIR}/kivapi.map -P ${KIVAPI_GEN}
  DEPENDS ${KIVAPI_NAMES} ${KIVAPI_GEN}
  COMMENT "Generating the plug-in API framework's entries"
  VERBATIM)
add_library(KivAPI SHARED ${KIVAPI_GEN_DIR}/kivapi_entries.S ${CMAKE_SOURCE_DIR}/system/macho/framework/unbound.c)
target_compile_options(KivAPI PRIVATE $<$<COMPILE_LANGUAGE:C>:${KIV_WARNINGS}>)
# No sanitizer or coverage runtime inside: externals link against it alone.
target_link_options(KivAPI PRIVATE "LINKER:--version-script=${KIVAPI_GEN_DIR}/kivapi.map" "LINKER:--no-undefined"
  "LINKER:-z,now" "LINKER:-z,noexecstack")
set_property(TARGET KivAPI APPEND PROPERTY LINK_DEPENDS ${KIVAPI_GEN_DIR}/kivapi.map)
# No VERSION/SOVERSION: the file and its soname are both libKivAPI.so.
set_target_properties(KivAPI PROPERTIES LIBRARY_OUTPUT_DIRECTORY ${KIVAPI_FRAMEWORK_DIR} SKIP_BUILD_RPATH ON
  INTERPROCEDURAL_OPTIMIZATION OFF)
install(TARGETS KivAPI LIBRARY DESTINATION lib/kiv/Frameworks/KivAPI.framework)

# The application's binding table (and, for the tests, every name with its
# kernel address), compiled outside link-time optimisation: its declarations
# carry no types, only the names the linker must find.
set(KIVAPI_TABLE ${KIVAPI_GEN_DIR}/machoglue_table.cpp)
set(KIVAPI_TEST_NAMES ${KIVAPI_GEN_DIR}/kivapi_names.cpp)
set(KIVAPI_HIDDEN_MAP ${KIVAPI_GEN_DIR}/kivapi_hidden.map)
add_custom_command(
  OUTPUT ${KIVAPI_TABLE} ${KIVAPI_TEST_NAMES} ${KIVAPI_GEN_DIR}/kivapi_names.h ${KIVAPI_HIDDEN_MAP}
  COMMAND ${CMAKE_COMMAND} -DLIST=${KIVAPI_NAMES} -DWHAT=table -DOUT=${KIVAPI_TABLE} -DOUT_NAMES=${KIVAPI_TEST_NAMES}
          -DOUT_NAMES_H=${KIVAPI_GEN_DIR}/kivapi_names.h -DOUT_HIDDEN=${KIVAPI_HIDDEN_MAP} -P ${KIVAPI_GEN}
  DEPENDS ${KIVAPI_NAMES} ${KIVAPI_GEN}
  COMMENT "Generating the plug-in API binding table"
  VERBATIM)
target_sources(kivkernel PRIVATE ${KIVAPI_TABLE})
set_source_files_properties(${KIVAPI_TABLE} ${KIVAPI_TEST_NAMES} PROPERTIES
  COMPILE_OPTIONS "-fno-lto" SKIP_PRECOMPILE_HEADERS ON)
add_dependencies(kiv KivAPI)

# Programs linking the kernel are linked with --export-dynamic (GLib's
# module flags ask for it): an exported API name, unversioned, would take an
# external's calls away from the framework. The application exports nothing
# at all (the C++ runtime linked into it stays its own); test programs and
# benchmarks keep the API names local. Sanitizer runtimes linked into the
# program need their own names exported, so sanitized trees hide the API
# names only. The map is written with the binding table, before the kernel
# archive any of these links.
function(kivapi_hide_names target)
  target_link_options(${target} PRIVATE "LINKER:--version-script=${KIVAPI_HIDDEN_MAP}")
  set_property(TARGET ${target} APPEND PROPERTY LINK_DEPENDS ${KIVAPI_HIDDEN_MAP})
endfunction()
if(KIV_SANITIZE OR CMAKE_CXX_FLAGS MATCHES "-fsanitize")
  kivapi_hide_names(kiv)
else()
  target_link_options(kiv PRIVATE "LINKER:--version-script=${CMAKE_SOURCE_DIR}/cmake/kiv_local.map")
  set_property(TARGET kiv APPEND PROPERTY LINK_DEPENDS ${CMAKE_SOURCE_DIR}/cmake/kiv_local.map)
endif()
