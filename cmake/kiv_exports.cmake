# External objects bind to the kernel API exported by the kiv executable: a
# version script generated from the KIV_EXPORT declarations lists the names;
# everything else in the executable (JUCE included) stays local.
set(KIV_EXPORTS_MAP ${CMAKE_BINARY_DIR}/kiv_exports.map)
file(GLOB KIV_PUBLIC_HEADERS CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/include/kiv/*.h)
add_custom_command(
  OUTPUT ${KIV_EXPORTS_MAP}
  COMMAND ${CMAKE_COMMAND} -DHEADER_DIR=${CMAKE_SOURCE_DIR}/include/kiv -DOUT=${KIV_EXPORTS_MAP}
          -P ${CMAKE_SOURCE_DIR}/cmake/kiv_exports_gen.cmake
  DEPENDS ${KIV_PUBLIC_HEADERS} ${CMAKE_SOURCE_DIR}/cmake/kiv_exports_gen.cmake
  COMMENT "Generating the kernel API export list"
  VERBATIM)
add_custom_target(kiv_exports DEPENDS ${KIV_EXPORTS_MAP})

# Bundle information dictionaries (Info.plist) are read with expat.
find_package(EXPAT REQUIRED)
target_link_libraries(kivkernel PRIVATE EXPAT::EXPAT)

function(kiv_export_api target)
  add_dependencies(${target} kiv_exports)
  target_link_options(${target} PRIVATE "LINKER:--export-dynamic" "LINKER:--version-script=${KIV_EXPORTS_MAP}")
  set_property(TARGET ${target} APPEND PROPERTY LINK_DEPENDS ${KIV_EXPORTS_MAP})
endfunction()
