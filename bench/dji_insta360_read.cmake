# Reads only the telemetry library; the test fixtures build the DJI and Insta360 files.
add_executable(bench_dji_insta360_read ${CMAKE_CURRENT_SOURCE_DIR}/dji_insta360_read.cpp)
target_include_directories(bench_dji_insta360_read PRIVATE ${PROJECT_SOURCE_DIR}/korvel/tests)
target_link_libraries(bench_dji_insta360_read PRIVATE korvel_input korvel_dji korvel_insta360 benchmark::benchmark)
target_compile_definitions(bench_dji_insta360_read PRIVATE VANTORIX_BINARY_DIR="${PROJECT_BINARY_DIR}")
