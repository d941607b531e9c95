# The GPMF walk and the GoPro branch of the telemetry input under libFuzzer (VANTORIX_FUZZ only),
# seeded with the GoPro recordings and the recording's damaged copies (written by mp4_fuzz_seeds);
# a bounded run is registered with CTest.
vx_fuzzer(gpmf_fuzz
  SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/fuzz/gpmf_fuzz.cpp
  DEPS korvel_input korvel_gopro
  SEED_DIR "${VANTORIX_TEST_DATA_DIR}/gopro ${VANTORIX_DAMAGED_SEED_DIR}"
  SECONDS 30
  # The recording and its damaged copies are 3.6 MB, their movie box at the end: under libFuzzer's
  # default cap of 1 MiB they were cut before it and never reached the MP4 reader.
  MAX_LEN 4194304)
if(TARGET gpmf_fuzz)
  add_dependencies(gpmf_fuzz mp4_fuzz_seeds)
endif()
