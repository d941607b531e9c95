# The WebGPU back end (Dawn, loaded from the build tree) against the CPU warp; the transforms are
# the shared warp fixture's (whose header also brings OpenCV's remap, linked into this program alone).
find_package(OpenCV REQUIRED COMPONENTS core imgproc)
add_executable(bench_webgpu_warp ${CMAKE_CURRENT_SOURCE_DIR}/webgpu_warp.cpp)
target_link_libraries(bench_webgpu_warp PRIVATE vantorix_gpu_webgpu vantorix_gpu_setup vantorix_core_stabilization
  opencv_core opencv_imgproc TBB::tbb benchmark::benchmark)
target_include_directories(bench_webgpu_warp PRIVATE ${PROJECT_SOURCE_DIR}/tests/include)
target_compile_definitions(bench_webgpu_warp PRIVATE VANTORIX_WEBGPU_LIBRARY="${VANTORIX_WEBGPU_LIBRARY}")
target_include_directories(bench_webgpu_warp PRIVATE ${PROJECT_SOURCE_DIR}/gpu/src/webgpu)
