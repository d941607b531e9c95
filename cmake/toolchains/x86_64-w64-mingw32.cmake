# Cross-compiling for Windows x86-64 with Debian's mingw-w64 (the posix-threads variant: the
# win32-threads one has no std::thread). The C++ runtime, libgcc and winpthread are linked in
# statically, so what we build needs no DLL beside the system's.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

set(VX_MINGW_TRIPLE x86_64-w64-mingw32)
set(CMAKE_C_COMPILER ${VX_MINGW_TRIPLE}-gcc-posix)
set(CMAKE_CXX_COMPILER ${VX_MINGW_TRIPLE}-g++-posix)
set(CMAKE_RC_COMPILER ${VX_MINGW_TRIPLE}-windres)
set(CMAKE_AR ${VX_MINGW_TRIPLE}-gcc-ar-posix CACHE FILEPATH "")
set(CMAKE_RANLIB ${VX_MINGW_TRIPLE}-gcc-ranlib-posix CACHE FILEPATH "")
find_program(VX_MINGW_OBJDUMP ${VX_MINGW_TRIPLE}-objdump)

# Dependencies built for the target (scripts/build-windows-deps) come first, then the
# cross compiler's own sysroot; the build machine's libraries and headers never.
set(VX_WINDOWS_DEPS_PREFIX "" CACHE PATH "Prefix of the dependencies built for Windows")
set(CMAKE_FIND_ROOT_PATH ${VX_WINDOWS_DEPS_PREFIX} /usr/${VX_MINGW_TRIPLE})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# zlib from libz-mingw-w64-dev, its archive rather than zlib1.dll.
set(ZLIB_USE_STATIC_LIBS ON)

# Static runtime: -static also takes winpthread's archive instead of its import library.
set(CMAKE_EXE_LINKER_FLAGS_INIT "-static -static-libgcc -static-libstdc++")
set(CMAKE_SHARED_LINKER_FLAGS_INIT "-static -static-libgcc -static-libstdc++")
set(CMAKE_MODULE_LINKER_FLAGS_INIT "-static -static-libgcc -static-libstdc++")

# Programs built here run under Wine (scripts/wine-run: headless, quiet, CR LF turned into LF), in a
# prefix of the build's own; ctest, gtest_discover_tests and custom commands start them through it.
if(NOT VX_WINEPREFIX)
  set(VX_WINEPREFIX ${CMAKE_BINARY_DIR}/wineprefix)
endif()
get_filename_component(vx_wine_run ${CMAKE_CURRENT_LIST_DIR}/../../scripts/wine-run ABSOLUTE)
set(CMAKE_CROSSCOMPILING_EMULATOR ${CMAKE_COMMAND} -E env WINEPREFIX=${VX_WINEPREFIX} ${vx_wine_run})
