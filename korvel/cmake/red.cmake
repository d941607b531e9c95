# The cinema readers' byte decoders under libFuzzer (VANTORIX_FUZZ only): the Blackmagic RAW clip
# and frame metadata, the RED metadata items and side-car fields; a bounded run is registered
# with CTest.
vx_fuzzer(cinema_values_fuzz
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/../fuzz/cinema_values_fuzz.cpp
  DEPS ${VX_TARGET} korvel_blackmagic
  SEED_DIR ${CMAKE_CURRENT_LIST_DIR}/../fuzz/seeds/cinema)
