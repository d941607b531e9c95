# Fuzz target of the project decoders.
vx_fuzzer(project_values_fuzz
  SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/fuzz/project_values_fuzz.cpp
  DEPS ${VX_TARGET})
