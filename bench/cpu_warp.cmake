# The CPU warp against OpenCV's remap and against the per-frame OpenCV pipeline (a map for each
# frame's orientation, then remap): oracles and peers only, linked into this program alone. The
# omnidirectional map is in OpenCV's contributed modules (ccalib); without them insta360 has no peer.
find_package(OpenCV REQUIRED COMPONENTS core imgproc calib3d OPTIONAL_COMPONENTS ccalib)
add_executable(bench_cpu_warp ${CMAKE_CURRENT_SOURCE_DIR}/cpu_warp.cpp)
target_link_libraries(bench_cpu_warp PRIVATE vantorix_core_stabilization benchmark::benchmark opencv_core opencv_imgproc
                                             opencv_calib3d TBB::tbb)
if(OpenCV_ccalib_FOUND OR TARGET opencv_ccalib)
  target_link_libraries(bench_cpu_warp PRIVATE opencv_ccalib)
  target_compile_definitions(bench_cpu_warp PRIVATE VX_BENCH_OMNIDIR=1)
else()
  message(STATUS "bench_cpu_warp: no opencv_ccalib, so no cv::omnidir peer for the insta360 lens")
endif()
