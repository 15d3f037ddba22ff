# External objects bind to the kernel API exported by the kiv executable: a
# version script lists every name the kernel archive defines that the public
# headers declare (made after the archive, so macro-declared names count);
# everything else in the executable (JUCE included) stays local.
set(KIV_EXPORTS_MAP ${CMAKE_BINARY_DIR}/kiv_exports.map)
file(GLOB KIV_PUBLIC_HEADERS CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/include/kiv/*.h)
add_custom_command(
  OUTPUT ${KIV_EXPORTS_MAP}
  COMMAND ${CMAKE_COMMAND} -DCC=${CMAKE_C_COMPILER} -DNM=${CMAKE_NM} -DARCHIVE=$<TARGET_FILE:kivkernel>
          -DINCLUDE_DIR=${CMAKE_SOURCE_DIR}/include -DOUT=${KIV_EXPORTS_MAP}
          -P ${CMAKE_SOURCE_DIR}/cmake/kiv_exports_gen.cmake
  DEPENDS kivkernel $<TARGET_FILE:kivkernel> ${KIV_PUBLIC_HEADERS} ${CMAKE_SOURCE_DIR}/cmake/kiv_exports_gen.cmake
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
