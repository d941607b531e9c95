# Fuzz target of the project reader and writer. Its seeds are written at build time: a project
# generated in code, the projects the tests read, and the writer's export of each (motion data
# embedded and encoded).
if(NOT VANTORIX_FUZZ)
  return()
endif()
add_executable(project_file_seeds ${CMAKE_CURRENT_SOURCE_DIR}/fuzz/project_file_seeds.cpp)
target_link_libraries(project_file_seeds PRIVATE ${VX_TARGET})
set(vx_project_seed_dir ${CMAKE_CURRENT_BINARY_DIR}/project_file_fuzz_seeds)
file(GLOB vx_test_projects ${CMAKE_CURRENT_SOURCE_DIR}/tests/stabilizer/projects/*.vantorix)
add_custom_command(OUTPUT ${vx_project_seed_dir}/generated.vantorix
  COMMAND project_file_seeds ${vx_project_seed_dir} ${vx_test_projects}
  DEPENDS project_file_seeds ${vx_test_projects}
  COMMENT "Writing the project-file fuzz seeds" VERBATIM)
add_custom_target(project_file_seed_files DEPENDS ${vx_project_seed_dir}/generated.vantorix)
vx_fuzzer(project_file_fuzz
  SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/fuzz/project_file_fuzz.cpp
  SEED_DIR ${vx_project_seed_dir}
  DEPS ${VX_TARGET})
add_dependencies(project_file_fuzz project_file_seed_files)

# Hostile CBOR as a project's embedded motion data, seeded with a record of each kind and with the
# shapes that once took gigabytes (many empty maps) or made frames non-finite.
add_executable(project_cbor_fuzz_seeds ${CMAKE_CURRENT_SOURCE_DIR}/fuzz/project_cbor_fuzz_seeds.cpp)
target_link_libraries(project_cbor_fuzz_seeds PRIVATE ${VX_TARGET})
set(vx_cbor_seed_dir ${CMAKE_CURRENT_BINARY_DIR}/project_cbor_fuzz_seed_corpus)
add_custom_command(OUTPUT ${vx_cbor_seed_dir}/record.cbor
  COMMAND project_cbor_fuzz_seeds ${vx_cbor_seed_dir}
  DEPENDS project_cbor_fuzz_seeds
  COMMENT "Writing the embedded-motion fuzz seeds" VERBATIM)
add_custom_target(project_cbor_seed_files DEPENDS ${vx_cbor_seed_dir}/record.cbor)
vx_fuzzer(project_cbor_fuzz
  SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/fuzz/project_cbor_fuzz.cpp
  SEED_DIR ${vx_cbor_seed_dir}
  DEPS ${VX_TARGET}
  MAX_LEN 262144)
add_dependencies(project_cbor_fuzz project_cbor_seed_files)
