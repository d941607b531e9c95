# Fuzz target of the URL parser and path mappings.
vx_fuzzer(url_mapping_fuzz
  SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/fuzz/url_mapping_fuzz.cpp
  DEPS ${VX_TARGET})
