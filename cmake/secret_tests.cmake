# The key store against a real Secret Service: each run gets a private D-Bus
# session (and a fresh HOME) from tests/support/with-secret-service.sh, so the
# desktop's own keyring is never touched. The same tests skip themselves in
# the ordinary per-test runs.
set(FOLIONEST_SECRET_WRAPPER ${CMAKE_SOURCE_DIR}/tests/support/with-secret-service.sh)
add_test(NAME secret_service.keyring
         COMMAND ${FOLIONEST_SECRET_WRAPPER} $<TARGET_FILE:folionest_tests> --gtest_filter=OpenAiKey*)
add_test(NAME secret_service.bus_without_service
         COMMAND ${FOLIONEST_SECRET_WRAPPER} --bus-only $<TARGET_FILE:folionest_tests> --gtest_filter=OpenAiKey*)
set_tests_properties(secret_service.keyring secret_service.bus_without_service PROPERTIES TIMEOUT 120)
