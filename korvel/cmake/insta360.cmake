# Fuzz targets of the Insta360 reader (VANTORIX_FUZZ only): the extra-metadata decode with its
# JSON form, and the telemetry input over files with record trailers.
vx_fuzzer(insta360_meta_fuzz
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/../fuzz/insta360_meta_fuzz.cpp
  DEPS ${VX_TARGET}
  SEED_DIR ${CMAKE_CURRENT_LIST_DIR}/../fuzz/seeds/insta360_meta)
vx_fuzzer(insta360_input_fuzz
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/../fuzz/insta360_input_fuzz.cpp
  DEPS korvel_input ${VX_TARGET}
  SEED_DIR ${CMAKE_CURRENT_LIST_DIR}/../fuzz/seeds/insta360)
