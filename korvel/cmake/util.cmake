# The YAML reader under libFuzzer (VANTORIX_FUZZ only), seeded with alias shapes that expand a
# short text many times over; the memory limit fails the run if one ever grows past its budget.
vx_fuzzer(yaml_alias_fuzz
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/../fuzz/yaml_alias_fuzz.cpp
  DEPS ${VX_TARGET}
  SEED_DIR ${CMAKE_CURRENT_LIST_DIR}/../fuzz/seeds/yaml_alias
  MAX_LEN 16384
  RSS_LIMIT_MB 512)
