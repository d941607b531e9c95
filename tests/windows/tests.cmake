# Checks of the Windows build that run on the build machine: the DLL's tables, the install, the
# host program from a non-ASCII path, and the same results as the Linux build of the same source
# (VANTORIX_LINUX_BUILD_DIR, a release build) on every shared recording. A difference in the last
# is a portability bug, unless it comes from Wine's math functions (msvcrt.dll), which the test
# then names.
set(VANTORIX_LINUX_BUILD_DIR "" CACHE PATH "A Linux release build of the same source, to compare results with")
string(REPLACE ";" "|" vx_run "${CMAKE_CROSSCOMPILING_EMULATOR}")
set(vx_scripts ${CMAKE_CURRENT_LIST_DIR})

# One wineserver while ctest runs programs under Wine in parallel (scripts/wine-server): ctest starts
# it before the first test and ends it after the last, whoever runs ctest.
get_filename_component(vx_wine_server ${PROJECT_SOURCE_DIR}/scripts/wine-server ABSOLUTE)
set(vx_ctest_custom [=[
set(CTEST_CUSTOM_PRE_TEST "\"@CMAKE_COMMAND@\" -E env \"WINEPREFIX=@VX_WINEPREFIX@\" \"@vx_wine_server@\" start")
set(CTEST_CUSTOM_POST_TEST "\"@CMAKE_COMMAND@\" -E env \"WINEPREFIX=@VX_WINEPREFIX@\" \"@vx_wine_server@\" stop")
]=])
string(CONFIGURE "${vx_ctest_custom}" vx_ctest_custom @ONLY)
file(WRITE ${CMAKE_BINARY_DIR}/CTestCustom.cmake "${vx_ctest_custom}")

add_test(NAME windows_dll_tables
  COMMAND ${CMAKE_COMMAND} -DOBJDUMP=${VX_MINGW_OBJDUMP} -DDLL=$<TARGET_FILE:vantorix_plugin>
    -P ${vx_scripts}/dll_tables.cmake)
add_test(NAME windows_install
  COMMAND ${CMAKE_COMMAND} -DBUILD_DIR=${CMAKE_BINARY_DIR} -DDEST=${CMAKE_CURRENT_BINARY_DIR}/install-root
    "-DOFX_DIR=${VANTORIX_OFX_INSTALL_DIR}" -DARCH=${VANTORIX_BUNDLE_ARCH} -DDLL=$<TARGET_FILE:vantorix_plugin>
    -P ${vx_scripts}/install.cmake)

# The DLL's third-party notices, as tests/notices.cmake checks the Linux bundle's.
find_program(VX_MINGW_NM ${VX_MINGW_TRIPLE}-nm REQUIRED)
add_test(NAME windows_bundle_notices
  COMMAND ${CMAKE_COMMAND} -DBUILD_DIR=${CMAKE_BINARY_DIR} -DDEST=${CMAKE_CURRENT_BINARY_DIR}/notices-root
    "-DOFX_DIR=${VANTORIX_OFX_INSTALL_DIR}" -DARCH=${VANTORIX_BUNDLE_ARCH} -DNM=${VX_MINGW_NM}
    -P ${PROJECT_SOURCE_DIR}/tests/notices.cmake)

set(vx_linux ${VANTORIX_LINUX_BUILD_DIR})
if(vx_linux AND NOT EXISTS ${vx_linux}/build.ninja AND NOT EXISTS ${vx_linux}/Makefile)
  message(FATAL_ERROR "VANTORIX_LINUX_BUILD_DIR=${vx_linux} is no build folder")
endif()
if(NOT vx_linux)
  if(DEFINED ENV{CI})
    message(FATAL_ERROR "CI needs VANTORIX_LINUX_BUILD_DIR: the Windows results are compared with the Linux build's")
  endif()
  message(WARNING "No VANTORIX_LINUX_BUILD_DIR: the Windows build's results are not compared with Linux's")
endif()

set(vx_host_args "")
if(vx_linux)
  set(vx_host_args -DLINUX_HOST=${vx_linux}/tools/vantorix-host/vantorix-host
    -DLINUX_BUNDLE=${vx_linux}/Vantorix.ofx.bundle)
endif()
add_test(NAME windows_host_from_unicode_path
  COMMAND ${CMAKE_COMMAND} "-DRUN=${vx_run}" -DHOST=$<TARGET_FILE:vantorix-host> -DBUNDLE=${VANTORIX_BUNDLE_DIR}
    -DWORK=${CMAKE_CURRENT_BINARY_DIR}/host-path ${vx_host_args} -P ${vx_scripts}/host_unicode_path.cmake)

if(vx_linux)
  # One test per folder of recordings, so that they run in parallel.
  file(GLOB vx_data_dirs LIST_DIRECTORIES true ${VANTORIX_TEST_DATA_DIR}/*)
  foreach(dir ${vx_data_dirs})
    if(NOT IS_DIRECTORY ${dir})
      continue()
    endif()
    get_filename_component(name ${dir} NAME)
    file(GLOB_RECURSE files ${dir}/*)
    list(SORT files)
    string(REPLACE ";" "|" files "${files}")
    add_test(NAME windows_same_telemetry_dump_${name}
      COMMAND ${CMAKE_COMMAND} "-DRUN=${vx_run}" -DWINDOWS_TOOL=$<TARGET_FILE:korvel-dump>
        -DLINUX_TOOL=${vx_linux}/tools/korvel-dump/korvel-dump "-DFILES=${files}"
        "-DLISTING_ORDER=/opencamera/subfolder/" -P ${vx_scripts}/same_dumps.cmake)
    add_test(NAME windows_same_motion_record_${name}
      COMMAND ${CMAKE_COMMAND} "-DRUN=${vx_run}" -DWINDOWS_TOOL=$<TARGET_FILE:vantorix-motion-dump>
        -DLINUX_TOOL=${vx_linux}/tools/motion-dump/vantorix-motion-dump "-DFILES=${files}"
        -DMATH_OBJDUMP=${VX_MINGW_OBJDUMP} -P ${vx_scripts}/same_dumps.cmake)
  endforeach()
endif()
