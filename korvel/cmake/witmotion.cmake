# The WitMotion packet reader under libFuzzer (VANTORIX_FUZZ only), seeded with the recordings.
vx_fuzzer(witmotion_fuzz
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/../fuzz/witmotion_fuzz.cpp
  DEPS ${VX_TARGET}
  SEED_DIR ${VANTORIX_TEST_DATA_DIR}/witmotion)

# The text logs through the telemetry input and the CSV reader under libFuzzer (VANTORIX_FUZZ
# only), seeded with vcsv and WitMotion texts.
vx_fuzzer(text_logs_fuzz
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/../fuzz/text_logs_fuzz.cpp
  DEPS korvel_input
  SEED_DIR ${CMAKE_CURRENT_LIST_DIR}/../fuzz/seeds/text_logs)
