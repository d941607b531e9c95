# The ardupilot readers under libFuzzer (VANTORIX_FUZZ only), seeded with the ardupilot recordings; a
# bounded run is registered with CTest.
vx_fuzzer(dataflash_fuzz
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/../fuzz/dataflash_fuzz.cpp
  DEPS ${VX_TARGET}
  SEED_DIR ${VANTORIX_TEST_DATA_DIR}/ardupilot)
