# Links only the motion module, so that half-built neighbours do not stop it.
add_executable(bench_motion_integrate ${CMAKE_CURRENT_SOURCE_DIR}/motion_integrate.cpp)
target_link_libraries(bench_motion_integrate PRIVATE vantorix_core_motion benchmark::benchmark)
