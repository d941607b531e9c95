# oneTBB as a static archive for the plug-in on Linux. Debian ships it only as a shared object,
# which takes the C++ runtime from the host (libstdc++.so.6, libgcc_s.so.1); linked in, the pool
# runs on the plug-in's own runtime like the rest of its code, and an exception thrown in a task
# crosses one runtime only. It is built from Debian's source of the very version whose headers the
# code was compiled against (libtbb-dev), fetched once into the build tree, and only the plug-in
# links it; the tests and tools keep the shared library.
include(ExternalProject)

execute_process(COMMAND dpkg-query -W -f=\${Version} libtbb-dev
  OUTPUT_VARIABLE vx_tbb_deb_version RESULT_VARIABLE vx_rc ERROR_QUIET OUTPUT_STRIP_TRAILING_WHITESPACE)
if(NOT vx_rc EQUAL 0 OR NOT vx_tbb_deb_version)
  message(FATAL_ERROR "libtbb-dev is not installed (scripts/install-deps installs it)")
endif()

set(vx_tbb_root ${CMAKE_BINARY_DIR}/onetbb-static)
set(VX_STATIC_TBB_LIBRARY ${vx_tbb_root}/install/lib/libtbb.a)
set(vx_tbb_launchers)
foreach(lang C CXX)
  if(CMAKE_${lang}_COMPILER_LAUNCHER)
    list(APPEND vx_tbb_launchers -DCMAKE_${lang}_COMPILER_LAUNCHER=${CMAKE_${lang}_COMPILER_LAUNCHER})
  endif()
endforeach()
set(VANTORIX_DEPS_JOBS 3 CACHE STRING "Parallel jobs of the dependency builds inside the build")
ExternalProject_Add(vx_onetbb_static
  PREFIX ${vx_tbb_root}
  SOURCE_DIR ${vx_tbb_root}/fetch/tree
  INSTALL_DIR ${vx_tbb_root}/install
  DOWNLOAD_COMMAND ${PROJECT_SOURCE_DIR}/scripts/debian-fetch source ${vx_tbb_root}/fetch onetbb=${vx_tbb_deb_version}
  UPDATE_COMMAND ""
  CMAKE_ARGS -G Ninja -Wno-dev -DCMAKE_BUILD_TYPE=Release
    -DCMAKE_C_COMPILER=${CMAKE_C_COMPILER} -DCMAKE_CXX_COMPILER=${CMAKE_CXX_COMPILER} ${vx_tbb_launchers}
    -DCMAKE_INSTALL_PREFIX=<INSTALL_DIR> -DCMAKE_INSTALL_LIBDIR=lib
    -DBUILD_SHARED_LIBS=OFF -DCMAKE_POSITION_INDEPENDENT_CODE=ON
    -DTBB_TEST=OFF -DTBB_EXAMPLES=OFF -DTBB_STRICT=OFF -DTBBMALLOC_BUILD=OFF -DTBB_ENABLE_IPO=OFF
  BUILD_COMMAND ${CMAKE_COMMAND} --build <BINARY_DIR> -j ${VANTORIX_DEPS_JOBS}
  BUILD_BYPRODUCTS ${VX_STATIC_TBB_LIBRARY}
  LOG_DOWNLOAD ON LOG_CONFIGURE ON LOG_BUILD ON LOG_INSTALL ON LOG_OUTPUT_ON_FAILURE ON)

# Links the archive into `target` whole: every reference to oneTBB, from whichever of our static
# libraries, is then defined inside, and --as-needed drops the shared library the engine's
# libraries name. Its notice travels with the bundle (cmake/VxNotices).
function(vx_link_static_tbb target)
  add_dependencies(${target} vx_onetbb_static)
  target_link_libraries(${target} PRIVATE "-Wl,--whole-archive" ${VX_STATIC_TBB_LIBRARY} "-Wl,--no-whole-archive")
  set_property(TARGET ${target} APPEND PROPERTY LINK_DEPENDS ${VX_STATIC_TBB_LIBRARY})
endfunction()
