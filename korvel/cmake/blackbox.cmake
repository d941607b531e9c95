# The blackbox readers under libFuzzer (VANTORIX_FUZZ only), seeded with the blackbox recordings
# and the amplifying logs; a bounded run is registered with CTest.
if(VANTORIX_FUZZ)
  # The amplifying files of the CAMM, Blackmagic RAW, Film it and blackbox readers, written at build
  # time by the tests' generators (they are too large to keep). Unbounded, each takes far more
  # memory than the fuzz runs that read them allow (512 MB here, 1 GB for the MP4 readers).
  set(VANTORIX_HOSTILE_SEED_DIR ${CMAKE_CURRENT_BINARY_DIR}/hostile_seed_corpus CACHE INTERNAL "")
  add_executable(hostile_seeds ${CMAKE_CURRENT_LIST_DIR}/../fuzz/hostile_seeds.cpp)
  target_include_directories(hostile_seeds PRIVATE ${CMAKE_CURRENT_LIST_DIR}/../tests/input
                                                   ${CMAKE_CURRENT_LIST_DIR}/../tests/mp4)
  target_link_libraries(hostile_seeds PRIVATE ${VX_TARGET})
  add_custom_command(TARGET hostile_seeds POST_BUILD COMMAND hostile_seeds ${VANTORIX_HOSTILE_SEED_DIR})
endif()
vx_fuzzer(blackbox_fuzz
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/../fuzz/blackbox_fuzz.cpp
  DEPS ${VX_TARGET}
  SEED_DIR "${VANTORIX_TEST_DATA_DIR}/blackbox ${VANTORIX_HOSTILE_SEED_DIR}/blackbox"
  RSS_LIMIT_MB 512)
if(VANTORIX_FUZZ)
  add_dependencies(blackbox_fuzz hostile_seeds)
endif()
