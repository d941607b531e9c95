# The WebGPU back end (Dawn, loaded from the build tree) against the CPU warp; the transforms are
# the shared warp fixture's (whose header also brings OpenCV's remap, linked into this program alone).
find_package(OpenCV REQUIRED COMPONENTS core imgproc)
add_executable(bench_wgpu_warp ${CMAKE_CURRENT_SOURCE_DIR}/wgpu_warp.cpp)
target_link_libraries(bench_wgpu_warp PRIVATE vantorix_core_wgpu vantorix_core_gpu vantorix_core_stabilization
  opencv_core opencv_imgproc TBB::tbb benchmark::benchmark)
target_include_directories(bench_wgpu_warp PRIVATE ${PROJECT_SOURCE_DIR}/tests/include)
target_compile_definitions(bench_wgpu_warp PRIVATE VANTORIX_WGPU_LIBRARY="${VANTORIX_WGPU_LIBRARY}")
