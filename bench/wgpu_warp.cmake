# The WebGPU back end (Dawn, loaded from the build tree) beside the OpenCL back end, the CPU warp
# and OpenCV's remap (a peer only, linked into this program alone); the frames and transform are
# the shared warp fixture's.
find_package(OpenCV REQUIRED COMPONENTS core imgproc)
add_executable(bench_wgpu_warp ${CMAKE_CURRENT_SOURCE_DIR}/wgpu_warp.cpp)
target_link_libraries(bench_wgpu_warp PRIVATE vantorix_core_wgpu vantorix_core_gpu vantorix_core_stabilization
  opencv_core opencv_imgproc TBB::tbb benchmark::benchmark)
target_compile_definitions(bench_wgpu_warp PRIVATE VANTORIX_WGPU_LIBRARY="${VANTORIX_WGPU_LIBRARY}")
