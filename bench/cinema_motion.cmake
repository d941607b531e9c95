# Reads only the telemetry library. The test fixtures build the CAMM and Blackmagic RAW files.
add_executable(bench_cinema_motion ${CMAKE_CURRENT_SOURCE_DIR}/cinema_motion.cpp)
target_include_directories(bench_cinema_motion PRIVATE ${PROJECT_SOURCE_DIR}/korvel/tests)
target_link_libraries(bench_cinema_motion PRIVATE korvel_input korvel_camm korvel_blackmagic benchmark::benchmark)
