# Fuzz targets of the project decoders and of the project reader and writer.
vx_fuzzer(project_values_fuzz
  SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/fuzz/project_values_fuzz.cpp
  DEPS ${VX_TARGET})
vx_fuzzer(project_file_fuzz
  SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/fuzz/project_file_fuzz.cpp
  SEED_DIR ${CMAKE_CURRENT_SOURCE_DIR}/fuzz/project_file_seeds
  DEPS ${VX_TARGET})
