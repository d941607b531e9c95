# The OpenCL warp on the machine's OpenCL device (PoCL here) beside the CPU warp, measured in the
# same run (the shared warp fixture brings OpenCV's headers).
find_package(OpenCV REQUIRED COMPONENTS core imgproc)
add_executable(bench_opencl_warp ${CMAKE_CURRENT_SOURCE_DIR}/opencl_warp.cpp)
target_link_libraries(bench_opencl_warp PRIVATE vantorix_gpu_opencl benchmark::benchmark opencv_core opencv_imgproc TBB::tbb)
