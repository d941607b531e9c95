# The cinema and VR camera readers under libFuzzer through the telemetry input (VANTORIX_FUZZ
# only), seeded with fixture files and the RED recording; a bounded run is registered with CTest.
vx_fuzzer(cinema_input_fuzz
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/../fuzz/cinema_input_fuzz.cpp
  DEPS korvel_input ${VX_TARGET}
  SEED_DIR ${CMAKE_CURRENT_LIST_DIR}/../fuzz/seeds/cinema)
