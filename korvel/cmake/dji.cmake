# Fuzz targets of the DJI reader (VANTORIX_FUZZ only): one sample's protobuf decode with its JSON
# form, and the telemetry input over djmd MP4s and flight-log CSV exports.
vx_fuzzer(dji_meta_fuzz
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/../fuzz/dji_meta_fuzz.cpp
  DEPS ${VX_TARGET}
  SEED_DIR ${CMAKE_CURRENT_LIST_DIR}/../fuzz/seeds/dji_meta)
vx_fuzzer(dji_input_fuzz
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/../fuzz/dji_input_fuzz.cpp
  DEPS korvel_input ${VX_TARGET}
  SEED_DIR ${CMAKE_CURRENT_LIST_DIR}/../fuzz/seeds/dji)
