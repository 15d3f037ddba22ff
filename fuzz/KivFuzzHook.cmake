# Included right after the top-level project() by scripts/fuzz.sh
# (CMAKE_PROJECT_Kiv_INCLUDE): adds the fuzz targets once the kernel exists.
set(KIV_FUZZ_LISTS ${CMAKE_CURRENT_LIST_DIR}/CMakeLists.txt)
cmake_language(DEFER DIRECTORY ${CMAKE_SOURCE_DIR} CALL include ${KIV_FUZZ_LISTS})
