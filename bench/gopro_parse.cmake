# Reads only the telemetry library, so it does not wait for the engine.
add_executable(bench_gopro_parse ${CMAKE_CURRENT_SOURCE_DIR}/gopro_parse.cpp)
target_link_libraries(bench_gopro_parse PRIVATE korvel_input korvel_gopro benchmark::benchmark)
target_compile_definitions(bench_gopro_parse PRIVATE VANTORIX_TEST_DATA_DIR="${VANTORIX_TEST_DATA_DIR}")
