# The fuzz target of the tag-value decoding helpers (only with VANTORIX_FUZZ).
vx_fuzzer(korvel_tags_fuzz
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/../fuzz/tags_fuzz.cpp
  DEPS ${VX_TARGET} korvel_imu korvel_util
  SEED_DIR ${CMAKE_CURRENT_LIST_DIR}/../fuzz/seeds/tags)
