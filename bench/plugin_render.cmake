# Render through the test host against process_pixels on the same Stabilizer and frame, and the
# first frame of a cold instance against the clip's telemetry load alone.
if(NOT TARGET benchmark::benchmark OR NOT TARGET vantorix_effect)
  return()
endif()
add_executable(bench_plugin_render ${CMAKE_CURRENT_SOURCE_DIR}/plugin_render.cpp)
target_link_libraries(bench_plugin_render PRIVATE vantorix_effect vantorix_host benchmark::benchmark)
target_compile_definitions(bench_plugin_render PRIVATE VANTORIX_TEST_DATA_DIR="${VANTORIX_TEST_DATA_DIR}")
