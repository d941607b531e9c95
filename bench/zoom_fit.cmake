# Links only the zoom module.
add_executable(bench_zoom_fit ${CMAKE_CURRENT_SOURCE_DIR}/zoom_fit.cpp)
target_link_libraries(bench_zoom_fit PRIVATE vantorix_core_zooming benchmark::benchmark)
