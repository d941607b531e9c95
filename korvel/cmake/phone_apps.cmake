# The phone-app readers through the telemetry input under libFuzzer (VANTORIX_FUZZ only), seeded
# with the Sensor Logger, OpenCamera Sensors and Film it recordings and a Film it file of many
# tracks over one payload; a bounded run is registered with CTest.
vx_fuzzer(phone_apps_fuzz
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/../fuzz/phone_apps_fuzz.cpp
  DEPS korvel_input
  SEED_DIR "${VANTORIX_TEST_DATA_DIR}/sensor_logger ${VANTORIX_TEST_DATA_DIR}/opencamera ${VANTORIX_TEST_DATA_DIR}/filmit ${VANTORIX_HOSTILE_SEED_DIR}/film_it"
  RSS_LIMIT_MB 1024)
if(VANTORIX_FUZZ)
  add_dependencies(phone_apps_fuzz hostile_seeds)
endif()
