# Included right after the top-level project() by scripts/fuzz.sh
# (CMAKE_PROJECT_Kiv_INCLUDE): adds the fuzz targets once the kernel exists.
cmake_language(DEFER DIRECTORY ${CMAKE_SOURCE_DIR} CALL add_subdirectory ${CMAKE_SOURCE_DIR}/fuzz ${CMAKE_BINARY_DIR}/fuzz)
