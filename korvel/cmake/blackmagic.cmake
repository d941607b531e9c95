# The cinema readers' byte decoders under libFuzzer (VANTORIX_FUZZ only); a bounded run is
# registered with CTest.
vx_fuzzer(cinema_values_fuzz
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/../fuzz/cinema_values_fuzz.cpp
  DEPS ${VX_TARGET}
  SEED_DIR ${CMAKE_CURRENT_LIST_DIR}/../fuzz/seeds/cinema)
