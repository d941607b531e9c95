# Fuzz targets of the Cooke /i readers (VANTORIX_FUZZ only): the binary stream and the YAML files.
vx_fuzzer(cooke_bin_fuzz
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/../fuzz/cooke_bin_fuzz.cpp
  DEPS ${VX_TARGET}
  SEED_DIR ${CMAKE_CURRENT_LIST_DIR}/../fuzz/seeds/cooke_bin)
vx_fuzzer(cooke_yaml_fuzz
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/../fuzz/cooke_yaml_fuzz.cpp
  DEPS ${VX_TARGET}
  SEED_DIR ${CMAKE_CURRENT_LIST_DIR}/../fuzz/seeds/cooke_yaml)
