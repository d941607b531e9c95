# The warp and lens-model tests compare against OpenCV (remap, fisheye, projectPoints,
# undistortPointsIter, the omnidirectional model). OpenCV is an oracle only: it is linked into the
# tests and the benchmarks, never into a product library. A build without the oracle tests (the
# Windows one) needs neither.
if(NOT VANTORIX_ORACLE_TESTS)
  return()
endif()
find_package(OpenCV REQUIRED COMPONENTS core imgproc calib3d ccalib)
# The kernel texts also run on PoCL in the tests (the ICD loader finds it at run time).
find_package(OpenCL REQUIRED)
function(vx_link_stabilization_oracles)
  if(TARGET vantorix_core_stabilization_tests)
    # by target name: this file runs inside a function, so OpenCV's variables do not outlive it
    # the smoothing module too: the real clip's test runs a smoothing method (it depends on this
    # module, so the module's own dependencies cannot name it)
    target_link_libraries(vantorix_core_stabilization_tests PRIVATE opencv_core opencv_imgproc opencv_calib3d opencv_ccalib
      OpenCL::OpenCL vantorix_core_smoothing)
  endif()
endfunction()
cmake_language(DEFER CALL vx_link_stabilization_oracles)
