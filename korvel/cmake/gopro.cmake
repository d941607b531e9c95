# The GPMF walk and the GoPro branch of the telemetry input under libFuzzer (VANTORIX_FUZZ only),
# seeded with the GoPro recordings; a bounded run is registered with CTest.
vx_fuzzer(gpmf_fuzz
  SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/fuzz/gpmf_fuzz.cpp
  DEPS korvel_input korvel_gopro
  SEED_DIR ${VANTORIX_TEST_DATA_DIR}/gopro
  SECONDS 30)
