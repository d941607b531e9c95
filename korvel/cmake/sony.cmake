# Fuzz targets of the Sony reader (VANTORIX_FUZZ only): the RTMD walk and value decoders, and the
# telemetry input over Sony MP4 and MXF bytes; bounded runs are registered with CTest.
vx_fuzzer(rtmd_fuzz
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/../fuzz/rtmd_fuzz.cpp
  DEPS ${VX_TARGET}
  SEED_DIR ${CMAKE_CURRENT_LIST_DIR}/../fuzz/seeds/rtmd)
vx_fuzzer(sony_input_fuzz
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/../fuzz/sony_input_fuzz.cpp
  DEPS korvel_input ${VX_TARGET}
  SEED_DIR ${CMAKE_CURRENT_LIST_DIR}/../fuzz/seeds/sony)
