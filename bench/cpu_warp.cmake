# The CPU warp against OpenCV's remap (an oracle and peer only, linked into this program alone).
find_package(OpenCV REQUIRED COMPONENTS core imgproc)
add_executable(bench_cpu_warp ${CMAKE_CURRENT_SOURCE_DIR}/cpu_warp.cpp)
target_link_libraries(bench_cpu_warp PRIVATE vantorix_core_stabilization benchmark::benchmark opencv_core opencv_imgproc TBB::tbb)
