# The box parser and the windowed parse under libFuzzer (VANTORIX_FUZZ only). The seed corpus is
# written at build time by a small program from the tests' MP4 writer and the GoPro recording's
# movie box; a bounded run is registered with CTest.
# The same program writes the telemetry input's damaged copies of the recording, which seed the
# GPMF target (its second half runs the telemetry input).
if(VANTORIX_FUZZ)
  set(mp4_seed_dir ${CMAKE_CURRENT_BINARY_DIR}/mp4_fuzz_seed_corpus)
  set(VANTORIX_DAMAGED_SEED_DIR ${CMAKE_CURRENT_BINARY_DIR}/telemetry_damaged_seed_corpus CACHE INTERNAL "")
  add_executable(mp4_fuzz_seeds ${CMAKE_CURRENT_LIST_DIR}/../fuzz/mp4_fuzz_seeds.cpp)
  target_include_directories(mp4_fuzz_seeds PRIVATE ${CMAKE_CURRENT_LIST_DIR}/../tests/mp4)
  target_link_libraries(mp4_fuzz_seeds PRIVATE ${VX_TARGET})
  add_custom_command(TARGET mp4_fuzz_seeds POST_BUILD
    COMMAND mp4_fuzz_seeds ${mp4_seed_dir} ${VANTORIX_TEST_DATA_DIR}/gopro/max-heromode.mp4
            ${VANTORIX_DAMAGED_SEED_DIR})
  # Seeded with the corpus written above and the real recordings. Inputs stay within 64 KiB (the
  # recording's movie box, 42 KB, is a seed of its own): left to the 3.6 MB recording's size, inputs
  # grew to 1 MiB, and the whole-input byte searches (wave atoms, mdhd, find_between), whose every
  # comparison the fuzzer's coverage traces, took 80 % of the run (940 inputs/s against 2,000).
  vx_fuzzer(mp4_fuzz
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/../fuzz/mp4_fuzz.cpp
    DEPS ${VX_TARGET}
    SEED_DIR "${mp4_seed_dir} ${VANTORIX_TEST_DATA_DIR}/gopro"
    SECONDS 20
    MAX_LEN 65536)
  add_dependencies(mp4_fuzz mp4_fuzz_seeds)
endif()
