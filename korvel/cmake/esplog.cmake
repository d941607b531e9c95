# The esplog readers under libFuzzer (VANTORIX_FUZZ only), seeded with the esplog recordings; a
# bounded run is registered with CTest.
vx_fuzzer(esplog_fuzz
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/../fuzz/esplog_fuzz.cpp
  DEPS ${VX_TARGET}
  SEED_DIR ${VANTORIX_TEST_DATA_DIR}/esplog)
