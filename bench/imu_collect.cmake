# Needs only the telemetry library.
add_executable(bench_imu_collect ${CMAKE_CURRENT_SOURCE_DIR}/imu_collect.cpp)
target_link_libraries(bench_imu_collect PRIVATE korvel_input benchmark::benchmark)
