# Reads only the telemetry library, so it does not wait for the engine. The test fixtures build the
# Sony MP4 and the MXF triplets.
add_executable(bench_sony_read ${CMAKE_CURRENT_SOURCE_DIR}/sony_read.cpp)
target_include_directories(bench_sony_read PRIVATE ${PROJECT_SOURCE_DIR}/korvel/tests/sony)
target_link_libraries(bench_sony_read PRIVATE korvel_input korvel_sony benchmark::benchmark)
