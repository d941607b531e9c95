# Links only the modules the smoothing needs, so that half-built neighbours do not stop it.
add_executable(bench_smoothing_default ${CMAKE_CURRENT_SOURCE_DIR}/smoothing_default.cpp)
target_link_libraries(bench_smoothing_default PRIVATE vantorix_core_smoothing benchmark::benchmark TBB::tbb)
