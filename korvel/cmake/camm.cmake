# The cinema and VR camera readers under libFuzzer through the telemetry input (VANTORIX_FUZZ
# only), seeded with fixture files, the RED recording and the CAMM and Blackmagic RAW files of
# many tracks over one payload; a bounded run is registered with CTest.
vx_fuzzer(cinema_input_fuzz
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/../fuzz/cinema_input_fuzz.cpp
  DEPS korvel_input ${VX_TARGET}
  SEED_DIR "${CMAKE_CURRENT_LIST_DIR}/../fuzz/seeds/cinema ${VANTORIX_HOSTILE_SEED_DIR}/camm"
  RSS_LIMIT_MB 1024)
if(VANTORIX_FUZZ)
  add_dependencies(cinema_input_fuzz hostile_seeds)
endif()
