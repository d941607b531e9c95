# The blackbox readers under libFuzzer (VANTORIX_FUZZ only), seeded with the blackbox recordings; a
# bounded run is registered with CTest.
vx_fuzzer(blackbox_fuzz
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/../fuzz/blackbox_fuzz.cpp
  DEPS ${VX_TARGET}
  SEED_DIR ${VANTORIX_TEST_DATA_DIR}/blackbox)
