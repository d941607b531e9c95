# Builds its GoPro-like file with the MP4 and GPMF test builders.
add_executable(bench_motion_end_to_end ${CMAKE_CURRENT_SOURCE_DIR}/motion_end_to_end.cpp)
target_link_libraries(bench_motion_end_to_end PRIVATE vantorix_core korvel benchmark::benchmark TBB::tbb)
target_include_directories(bench_motion_end_to_end PRIVATE ${PROJECT_SOURCE_DIR}/korvel/tests)
