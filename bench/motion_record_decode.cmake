# Links only the motion module (and its CBOR reader), so that half-built neighbours do not stop it.
add_executable(bench_motion_record_decode ${CMAKE_CURRENT_SOURCE_DIR}/motion_record_decode.cpp)
target_link_libraries(bench_motion_record_decode PRIVATE vantorix_core_motion benchmark::benchmark)
