# mainEntry dispatch through the built bundle, against a bare call through a function pointer.
if(NOT TARGET benchmark::benchmark OR NOT TARGET vantorix_plugin)
  return()
endif()
add_executable(bench_ofx_dispatch ${CMAKE_CURRENT_SOURCE_DIR}/ofx_dispatch.cpp)
target_link_libraries(bench_ofx_dispatch PRIVATE vantorix_host benchmark::benchmark)
add_dependencies(bench_ofx_dispatch vantorix_plugin)
target_compile_definitions(bench_ofx_dispatch PRIVATE VANTORIX_BUNDLE_DIR="${VANTORIX_BUNDLE_DIR}")
