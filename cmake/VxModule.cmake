# vx_module(<target> SOURCES_DIR <dir> [INCLUDE <dir>] [DEPS <targets...>] [EXCLUDE_DIRS <dirs...>])
#   A static library from every .cpp below SOURCES_DIR but those below EXCLUDE_DIRS (modules of
#   their own nested inside). A module with no sources yet becomes an interface library, so
#   dependents can already name it.
function(vx_module target)
  cmake_parse_arguments(VX "" "SOURCES_DIR;INCLUDE" "DEPS;EXCLUDE_DIRS" ${ARGN})
  file(GLOB_RECURSE srcs CONFIGURE_DEPENDS ${VX_SOURCES_DIR}/*.cpp)
  foreach(dir ${VX_EXCLUDE_DIRS})
    list(FILTER srcs EXCLUDE REGEX "^${dir}/")
  endforeach()
  if(srcs)
    add_library(${target} STATIC ${srcs})
    target_link_libraries(${target} PUBLIC ${VX_DEPS})
    if(VX_INCLUDE)
      target_include_directories(${target} PUBLIC ${VX_INCLUDE})
    endif()
    target_include_directories(${target} PRIVATE ${VX_SOURCES_DIR})
  else()
    add_library(${target} INTERFACE)
    target_link_libraries(${target} INTERFACE ${VX_DEPS})
    if(VX_INCLUDE)
      target_include_directories(${target} INTERFACE ${VX_INCLUDE})
    endif()
  endif()
endfunction()

# vx_tests(<target> SOURCES_DIR <dir> DEPS <targets...> [EXCLUDE_DIRS <dirs...>])
#   A GoogleTest binary from every .cpp below SOURCES_DIR (but those below a programs/ folder or
#   EXCLUDE_DIRS),
#   registered with CTest, with the test
#   main of platform/testing/main.
#   Tests find the shared recordings through VANTORIX_TEST_DATA_DIR. VANTORIX_ORACLE_TESTS is 1
#   when the tests that run outside programs (ExifTool, Python, ffprobe, npm) are built, else 0:
#   their code stands inside `#if VANTORIX_ORACLE_TESTS`.
function(vx_tests target)
  cmake_parse_arguments(VX "" "SOURCES_DIR" "DEPS;EXCLUDE_DIRS" ${ARGN})
  file(GLOB_RECURSE srcs CONFIGURE_DEPENDS ${VX_SOURCES_DIR}/*.cpp)
  # A programs/ folder holds test programs of their own (run by the tests), not test sources.
  list(FILTER srcs EXCLUDE REGEX "/programs/")
  foreach(dir ${VX_EXCLUDE_DIRS})
    list(FILTER srcs EXCLUDE REGEX "^${dir}/")
  endforeach()
  if(NOT srcs)
    return()
  endif()
  add_executable(${target} ${srcs})
  target_link_libraries(${target} PRIVATE ${VX_DEPS} vantorix_platform_testing GTest::gtest GTest::gmock vantorix_test_main)
  # Shared test helpers (the oracle rule).
  target_include_directories(${target} PRIVATE ${PROJECT_SOURCE_DIR}/tests/include)
  if(VANTORIX_ORACLE_TESTS)
    set(vx_oracles 1)
  else()
    set(vx_oracles 0)
  endif()
  target_compile_definitions(${target} PRIVATE
    VANTORIX_ORACLE_TESTS=${vx_oracles}
    VANTORIX_TEST_DATA_DIR="${VANTORIX_TEST_DATA_DIR}"
    VANTORIX_SOURCE_DIR="${PROJECT_SOURCE_DIR}"
    VANTORIX_BINARY_DIR="${PROJECT_BINARY_DIR}")
  include(GoogleTest)
  # VX_TEST_ENVIRONMENT (a list of NAME=VALUE, set by the caller) is the tests' environment. A
  # property value that is a list does not survive gtest_discover_tests (each further NAME=VALUE
  # would be read as a property name), so the second variable goes in as an environment
  # modification, the one other property that sets a variable; more are refused.
  set(vx_env "")
  list(LENGTH VX_TEST_ENVIRONMENT vx_env_count)
  if(vx_env_count GREATER 2)
    message(FATAL_ERROR "${target}: at most two test environment variables, not ${VX_TEST_ENVIRONMENT}")
  endif()
  if(vx_env_count GREATER 0)
    list(GET VX_TEST_ENVIRONMENT 0 vx_first)
    set(vx_env ENVIRONMENT "${vx_first}")
  endif()
  if(vx_env_count EQUAL 2)
    list(GET VX_TEST_ENVIRONMENT 1 vx_second)
    string(REGEX REPLACE "^([^=]+)=" "\\1=set:" vx_second "${vx_second}")
    list(APPEND vx_env ENVIRONMENT_MODIFICATION "${vx_second}")
  endif()
  gtest_discover_tests(${target} DISCOVERY_TIMEOUT 60 PROPERTIES TIMEOUT 600 ${vx_env})
endfunction()

# vx_fuzzer(<target> SOURCES <files...> DEPS <targets...> [SEED_DIR <dir>] [SECONDS <n>] [MAX_LEN <bytes>]
#           [RSS_LIMIT_MB <mb>])
#   A libFuzzer program (only when VANTORIX_FUZZ is on), added to the target `vantorix_fuzzers`
#   and to CTest (label "fuzz") as a bounded run over a scratch corpus seeded from SEED_DIR.
#   MAX_LEN bounds the inputs (libFuzzer otherwise takes the largest seed's size). RSS_LIMIT_MB
#   (2048 when not given) fails the run when an input makes the program's memory pass it.
function(vx_fuzzer target)
  if(NOT VANTORIX_FUZZ)
    return()
  endif()
  cmake_parse_arguments(VX "" "SEED_DIR;SECONDS;MAX_LEN;RSS_LIMIT_MB" "SOURCES;DEPS" ${ARGN})
  if(NOT VX_SECONDS)
    set(VX_SECONDS 20)
  endif()
  if(NOT VX_RSS_LIMIT_MB)
    set(VX_RSS_LIMIT_MB 2048)
  endif()
  set(max_len "")
  if(VX_MAX_LEN)
    set(max_len "-max_len=${VX_MAX_LEN}")
  endif()
  add_executable(${target} ${VX_SOURCES})
  target_link_libraries(${target} PRIVATE ${VX_DEPS})
  target_link_options(${target} PRIVATE -fsanitize=fuzzer)
  target_compile_definitions(${target} PRIVATE VANTORIX_TEST_DATA_DIR="${VANTORIX_TEST_DATA_DIR}")
  add_dependencies(vantorix_fuzzers ${target})
  set(corpus ${CMAKE_CURRENT_BINARY_DIR}/${target}_corpus)
  set(seeds "")
  if(VX_SEED_DIR)
    set(seeds ${VX_SEED_DIR})
  endif()
  add_test(NAME ${target}
    COMMAND ${CMAKE_COMMAND} -E env ASAN_OPTIONS=detect_leaks=1
      sh -c "mkdir -p '${corpus}' && exec '$<TARGET_FILE:${target}>' -max_total_time=${VX_SECONDS} -rss_limit_mb=${VX_RSS_LIMIT_MB} -timeout=10 ${max_len} '${corpus}' ${seeds}")
  set_tests_properties(${target} PROPERTIES LABELS fuzz TIMEOUT 300)
endfunction()
