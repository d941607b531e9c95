# Embeds the lens-profile collection (core/lens_profiles/) into the lens module: a small generator
# program writes the tree, sorted listing by listing, as constant tables into a generated source.

if(NOT TARGET vx_embed_tree)
  add_executable(vx_embed_tree ${CMAKE_CURRENT_LIST_DIR}/embed_tree.cpp)
endif()

# vx_embed_profile_tree(<target> <root folder> <namespace> <function>)
#   Adds to <target> a source defining `const EmbeddedProfileTree& <namespace>::<function>()`.
function(vx_embed_profile_tree target root ns fn)
  file(GLOB_RECURSE tree_files CONFIGURE_DEPENDS ${root}/*)
  set(out ${CMAKE_CURRENT_BINARY_DIR}/${target}_${fn}.cpp)
  add_custom_command(OUTPUT ${out}
    COMMAND vx_embed_tree ${root} ${out} ${ns} ${fn}
    DEPENDS vx_embed_tree ${tree_files}
    COMMENT "Embedding ${root}"
    VERBATIM)
  target_sources(${target} PRIVATE ${out})
endfunction()

vx_embed_profile_tree(${VX_TARGET} ${CMAKE_CURRENT_SOURCE_DIR}/lens_profiles vantorix::core embedded_lens_profiles)

# The unit tests read a small tree of their own through the same step. Their target is made after
# this file runs, so the link is deferred to the end of the directory.
set(VX_LENS_TEST_TREE ${CMAKE_CURRENT_SOURCE_DIR}/tests/lens/profile_tree)
if(EXISTS ${VX_LENS_TEST_TREE})
  add_library(vantorix_core_lens_test_tree STATIC)
  target_link_libraries(vantorix_core_lens_test_tree PUBLIC ${VX_TARGET})
  vx_embed_profile_tree(vantorix_core_lens_test_tree ${VX_LENS_TEST_TREE} vantorix::core::testing lens_test_tree)
  function(vx_link_lens_test_tree)
    if(TARGET vantorix_core_lens_tests)
      # Eigen for the motion record's map types, which the lens lookup is tested on (headers only).
      target_link_libraries(vantorix_core_lens_tests PRIVATE vantorix_core_lens_test_tree Eigen3::Eigen)
    endif()
  endfunction()
  cmake_language(DEFER CALL vx_link_lens_test_tree)
endif()

# Profile texts and JSON documents under libFuzzer (VANTORIX_FUZZ only), seeded with the shipped
# profiles; a bounded run is registered with CTest.
vx_fuzzer(lens_profile_json_fuzz
  SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/fuzz/lens_profile_json_fuzz.cpp
  DEPS ${VX_TARGET}
  SEED_DIR ${CMAKE_CURRENT_SOURCE_DIR}/lens_profiles
  SECONDS 20)
