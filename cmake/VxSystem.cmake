# What differs between the systems the project is built for, decided in this one place.

# The folder of an OFX bundle's Contents that holds the binary for the target system; the plug-in's
# build and install and the test host take it from here.
if(WIN32)
  set(VANTORIX_BUNDLE_ARCH Win64)
  if(DEFINED ENV{CommonProgramFiles} AND NOT CMAKE_CROSSCOMPILING)
    file(TO_CMAKE_PATH "$ENV{CommonProgramFiles}/OFX/Plugins" vx_default_ofx_dir)
  elseif(CMAKE_CROSSCOMPILING AND VX_WINEPREFIX)
    # Installed from the build machine: %CommonProgramFiles% of the build's Wine prefix, where
    # hosts run under Wine look.
    set(vx_default_ofx_dir "${VX_WINEPREFIX}/drive_c/Program Files/Common Files/OFX/Plugins")
  else()
    set(vx_default_ofx_dir "C:/Program Files/Common Files/OFX/Plugins")
  endif()
else()
  set(VANTORIX_BUNDLE_ARCH Linux-x86-64)
  set(vx_default_ofx_dir /usr/OFX/Plugins)
endif()
set(VANTORIX_OFX_INSTALL_DIR ${vx_default_ofx_dir} CACHE PATH "The OFX plug-in folder the bundle is installed into")

# Tests that compare against outside programs (ExifTool, Python, ffprobe, npm) run natively on the
# build machine only: a cross build for Windows leaves them out rather than skipping them at run
# time (their code stands inside `#if VANTORIX_ORACLE_TESTS`, see vx_tests).
if(CMAKE_CROSSCOMPILING)
  set(vx_oracles_default OFF)
else()
  set(vx_oracles_default ON)
endif()
option(VANTORIX_ORACLE_TESTS "Build the tests that compare against outside programs" ${vx_oracles_default})
