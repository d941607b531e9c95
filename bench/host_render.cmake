# Render through the test host: frames per second at 1080p and 4K in each pixel format against
# memcpy of the frame, and a cold instance's first frame of the GoPro clip against ffprobe.
if(NOT TARGET benchmark::benchmark OR NOT TARGET vantorix_plugin OR NOT TARGET vantorix_demo_data)
  return()
endif()
add_executable(bench_host_render ${CMAKE_CURRENT_SOURCE_DIR}/host_render.cpp)
target_link_libraries(bench_host_render PRIVATE vantorix_host benchmark::benchmark)
add_dependencies(bench_host_render vantorix_plugin vantorix_demo_data)
target_compile_definitions(bench_host_render PRIVATE VANTORIX_BUNDLE_DIR="${VANTORIX_BUNDLE_DIR}"
  VANTORIX_DEMO_PROJECT="${CMAKE_BINARY_DIR}/demo/shaky.vantorix"
  VANTORIX_TEST_DATA_DIR="${VANTORIX_TEST_DATA_DIR}")
