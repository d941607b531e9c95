# The SenseFlow reader under libFuzzer (VANTORIX_FUZZ only), seeded with the recording.
vx_fuzzer(senseflow_fuzz
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/../fuzz/senseflow_fuzz.cpp
  DEPS ${VX_TARGET}
  SEED_DIR ${VANTORIX_TEST_DATA_DIR}/senseflow)
