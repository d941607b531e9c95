# Embeds the lens-profile collection (core/lens_profiles/) into the lens module: a small generator
# program writes the tree, sorted listing by listing, as constant tables into a generated source.

if(NOT TARGET vx_embed_tree)
  add_executable(vx_embed_tree ${CMAKE_CURRENT_LIST_DIR}/embed_tree.cpp)
endif()

# vx_embed_profile_tree(<target> <root folder> <namespace> <function> [DEPENDS <files...>])
#   Adds to <target> a source defining `const EmbeddedProfileTree& <namespace>::<function>()`.
#   A root made at build time names what makes it under DEPENDS (its files are not listed then).
function(vx_embed_profile_tree target root ns fn)
  cmake_parse_arguments(arg "" "" "DEPENDS" ${ARGN})
  if(arg_DEPENDS)
    set(tree_files ${arg_DEPENDS})
  else()
    file(GLOB_RECURSE tree_files CONFIGURE_DEPENDS ${root}/*)
  endif()
  set(out ${CMAKE_CURRENT_BINARY_DIR}/${target}_${fn}.cpp)
  add_custom_command(OUTPUT ${out}
    COMMAND vx_embed_tree ${root} ${out} ${ns} ${fn}
    DEPENDS vx_embed_tree ${tree_files}
    COMMENT "Embedding ${root}"
    VERBATIM)
  target_sources(${target} PRIVATE ${out})
  # Data only: the optimiser has nothing to gain there and takes most of the compile (the whole
  # collection: 41 s at -O3, 1 s at -O0).
  if(CMAKE_CXX_COMPILER_ID MATCHES "GNU|Clang")
    set_source_files_properties(${out} PROPERTIES COMPILE_OPTIONS -O0)
  endif()
endfunction()

# The collection: our own profiles, and when the public lens database (Debian's
# liblensfun-data-v1) is installed, its calibrations converted to profiles at build time into the
# build tree (never into the sources). The converter reads the database through its own library
# (liblensfun, liblensfun-dev), a build-time tool only: nothing of ours links it but the converter
# and the tests that take it as their oracle. A cross build embeds what its native build
# (VANTORIX_LINUX_BUILD_DIR) converted, else our own profiles.
set(VX_OWN_LENS_PROFILES ${CMAKE_CURRENT_SOURCE_DIR}/lens_profiles)
set(VANTORIX_LENS_DATABASE_DIR "" CACHE PATH "Folder of the lensfun database XML files (empty: look in /usr/share/lensfun)")
set(vx_lensdb ${VANTORIX_LENS_DATABASE_DIR})
if(NOT vx_lensdb)
  file(GLOB vx_lensdb_dirs LIST_DIRECTORIES true /usr/share/lensfun/version_*)
  list(SORT vx_lensdb_dirs)
  list(POP_BACK vx_lensdb_dirs vx_lensdb)
endif()
# lensfun.h includes nothing of glib, so the header and the library are found without pkg-config
# (whose lensfun.pc asks for glib's development files).
if(NOT CMAKE_CROSSCOMPILING)
  find_path(VX_LENSFUN_INCLUDE_DIR lensfun.h PATH_SUFFIXES lensfun)
  find_library(VX_LENSFUN_LIBRARY lensfun)
endif()
if(VX_LENSFUN_INCLUDE_DIR AND VX_LENSFUN_LIBRARY AND NOT TARGET vx_lensfun)
  add_library(vx_lensfun UNKNOWN IMPORTED GLOBAL)
  set_target_properties(vx_lensfun PROPERTIES IMPORTED_LOCATION ${VX_LENSFUN_LIBRARY}
    INTERFACE_INCLUDE_DIRECTORIES ${VX_LENSFUN_INCLUDE_DIR})
endif()
if(vx_lensdb AND EXISTS ${vx_lensdb} AND TARGET vx_lensfun AND NOT CMAKE_CROSSCOMPILING)
  file(GLOB vx_lensdb_xml CONFIGURE_DEPENDS ${vx_lensdb}/*.xml)
  file(GLOB vx_lensdb_stamp_file ${vx_lensdb}/timestamp.txt)
  file(GLOB_RECURSE vx_own_files CONFIGURE_DEPENDS ${VX_OWN_LENS_PROFILES}/*)
  set(vx_licence /usr/share/doc/liblensfun-data-v1/copyright)
  if(NOT EXISTS ${vx_licence})
    set(vx_licence -)
  endif()
  if(NOT TARGET vx_lensdb_convert)
    add_executable(vx_lensdb_convert ${PROJECT_SOURCE_DIR}/tools/lensdb-convert/lensdb_convert.cpp)
    target_link_libraries(vx_lensdb_convert PRIVATE vx_lensfun)
  endif()
  set(VX_LENS_COLLECTION ${CMAKE_CURRENT_BINARY_DIR}/lens_collection)
  set(vx_stamp ${CMAKE_CURRENT_BINARY_DIR}/lens_collection.stamp)
  add_custom_command(OUTPUT ${vx_stamp}
    COMMAND vx_lensdb_convert ${vx_lensdb} ${VX_OWN_LENS_PROFILES} ${vx_licence} ${VX_LENS_COLLECTION}
    COMMAND ${CMAKE_COMMAND} -E touch ${vx_stamp}
    BYPRODUCTS ${VX_LENS_COLLECTION}/LICENSE
    DEPENDS vx_lensdb_convert ${vx_lensdb_xml} ${vx_own_files} ${vx_lensdb_stamp_file}
    COMMENT "Converting the lens database ${vx_lensdb}"
    VERBATIM)
  message(STATUS "Lens profiles: our own and the lens database of ${vx_lensdb}")
  vx_embed_profile_tree(${VX_TARGET} ${VX_LENS_COLLECTION} vantorix::core embedded_lens_profiles DEPENDS ${vx_stamp})
  set(VANTORIX_LENS_COLLECTION 1 CACHE INTERNAL "")
  set(VANTORIX_LENS_LICENSE ${VX_LENS_COLLECTION}/LICENSE CACHE INTERNAL "")
elseif(CMAKE_CROSSCOMPILING AND VANTORIX_LINUX_BUILD_DIR AND EXISTS ${VANTORIX_LINUX_BUILD_DIR}/core/lens_collection.stamp)
  # A cross build takes the collection its native build converted: the same files, so both
  # programs carry the same profiles.
  set(VX_LENS_COLLECTION ${VANTORIX_LINUX_BUILD_DIR}/core/lens_collection)
  message(STATUS "Lens profiles: our own and the lens database, as converted in ${VANTORIX_LINUX_BUILD_DIR}")
  vx_embed_profile_tree(${VX_TARGET} ${VX_LENS_COLLECTION} vantorix::core embedded_lens_profiles
    DEPENDS ${VANTORIX_LINUX_BUILD_DIR}/core/lens_collection.stamp)
  set(VANTORIX_LENS_COLLECTION 1 CACHE INTERNAL "")
  set(VANTORIX_LENS_LICENSE ${VX_LENS_COLLECTION}/LICENSE CACHE INTERNAL "")
else()
  message(STATUS "Lens profiles: our own only (no lens database: install liblensfun-data-v1 and liblensfun-dev)")
  vx_embed_profile_tree(${VX_TARGET} ${VX_OWN_LENS_PROFILES} vantorix::core embedded_lens_profiles)
  set(VANTORIX_LENS_COLLECTION 0 CACHE INTERNAL "")
  set(VANTORIX_LENS_LICENSE ${VX_OWN_LENS_PROFILES}/LICENSE CACHE INTERNAL "")
endif()

# The unit tests read a small tree of their own through the same step. Their target is made after
# this file runs, so the link is deferred to the end of the directory.
set(VX_LENS_TEST_TREE ${CMAKE_CURRENT_SOURCE_DIR}/tests/lens/profile_tree)
set(VX_OWN_LENS_PROFILES_DIR ${CMAKE_CURRENT_SOURCE_DIR}/lens_profiles CACHE INTERNAL "")
set(VX_LENS_DATABASE_DIR_USED "${vx_lensdb}" CACHE INTERNAL "")
if(EXISTS ${VX_LENS_TEST_TREE})
  add_library(vantorix_core_lens_test_tree STATIC)
  target_link_libraries(vantorix_core_lens_test_tree PUBLIC ${VX_TARGET})
  vx_embed_profile_tree(vantorix_core_lens_test_tree ${VX_LENS_TEST_TREE} vantorix::core::testing lens_test_tree)
  function(vx_link_lens_test_tree)
    if(TARGET vantorix_core_lens_tests)
      # Eigen for the motion record's map types, which the lens lookup is tested on (headers only).
      target_link_libraries(vantorix_core_lens_tests PRIVATE vantorix_core_lens_test_tree Eigen3::Eigen)
      # The collection's tests run converted profiles through the lens-profile loader, the lens
      # lookup and the lens models, against the database's own library (linked here only).
      target_link_libraries(vantorix_core_lens_tests PRIVATE vantorix_core_stabilization vantorix_core_stabilizer)
      target_compile_definitions(vantorix_core_lens_tests PRIVATE
        VANTORIX_LENS_COLLECTION=${VANTORIX_LENS_COLLECTION}
        VX_OWN_LENS_PROFILES="${VX_OWN_LENS_PROFILES_DIR}")
      if(TARGET vx_lensfun)
        target_link_libraries(vantorix_core_lens_tests PRIVATE vx_lensfun)
        target_compile_definitions(vantorix_core_lens_tests PRIVATE VX_LENSFUN=1 VX_LENS_DATABASE_DIR="${VX_LENS_DATABASE_DIR_USED}")
      else()
        target_compile_definitions(vantorix_core_lens_tests PRIVATE VX_LENSFUN=0)
      endif()
      # The converter's refusals are run on small damaged databases of the tests' own.
      if(TARGET vx_lensdb_convert)
        add_dependencies(vantorix_core_lens_tests vx_lensdb_convert)
        target_compile_definitions(vantorix_core_lens_tests PRIVATE VX_LENSDB_CONVERT="$<TARGET_FILE:vx_lensdb_convert>")
      endif()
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
