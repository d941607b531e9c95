# The lens-database benchmark needs only the lens module.
add_executable(bench_lens_database ${CMAKE_CURRENT_SOURCE_DIR}/lens_database.cpp)
target_link_libraries(bench_lens_database PRIVATE vantorix_core_lens benchmark::benchmark)
vx_embed_profile_tree(bench_lens_database ${PROJECT_SOURCE_DIR}/core/lens_profiles vantorix::bench own_lens_profiles)
