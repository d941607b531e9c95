# Not a benchmark: the fingerprint tool that shows an optimised motion path gives the same bits.
add_executable(bench_motion_checksum ${CMAKE_CURRENT_SOURCE_DIR}/motion_checksum.cpp)
target_link_libraries(bench_motion_checksum PRIVATE vantorix_core korvel)
target_compile_definitions(bench_motion_checksum PRIVATE VANTORIX_TEST_DATA_DIR="${VANTORIX_TEST_DATA_DIR}")
