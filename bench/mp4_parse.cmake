# Reads only the telemetry library's MP4 and file-access modules, so it does not wait for the engine.
add_executable(bench_mp4_parse ${CMAKE_CURRENT_SOURCE_DIR}/mp4_parse.cpp)
target_link_libraries(bench_mp4_parse PRIVATE korvel_mp4 korvel_filesystem benchmark::benchmark)
target_compile_definitions(bench_mp4_parse PRIVATE VANTORIX_TEST_DATA_DIR="${VANTORIX_TEST_DATA_DIR}")
