# Links only the frame-transform module.
add_executable(bench_frame_transform ${CMAKE_CURRENT_SOURCE_DIR}/frame_transform.cpp)
target_link_libraries(bench_frame_transform PRIVATE vantorix_core_stabilization benchmark::benchmark)
