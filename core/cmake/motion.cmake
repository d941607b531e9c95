# The motion record's CBOR reader under libFuzzer (VANTORIX_FUZZ only), seeded with nothing but
# what the fuzzer finds; a bounded run is registered with CTest.
vx_fuzzer(file_metadata_cbor_fuzz
  SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/fuzz/file_metadata_cbor_fuzz.cpp
  DEPS vantorix_core_motion
  SECONDS 30)
