# Links only the project module and what it needs, so that half-built neighbours do not stop it.
add_executable(bench_project_motion_decode ${CMAKE_CURRENT_SOURCE_DIR}/project_motion_decode.cpp)
target_link_libraries(bench_project_motion_decode PRIVATE vantorix_core_project benchmark::benchmark)
