# The desktop shell (GTK 3 + WebKitGTK 4.1), the app, and the browser test host.
set(FOLIONEST_UPDATER_ENDPOINT "https://folionest.brynax.com/downloads/releases/latest.json"
    CACHE STRING "Release manifest address of the updater")
# The release signing key's public half (base64 of a minisign public-key file);
# the secret half stays with the release process.
set(FOLIONEST_UPDATER_PUBKEY
    "dW50cnVzdGVkIGNvbW1lbnQ6IG1pbmlzaWduIHB1YmxpYyBrZXkgRkIzRDlEMkZFNTA5MDYxNwpSV1FYQmdubEw1MDkrNEY2L0xGQXkwYlpYdGIzSTVKN1VoNW5oTXRXa2ZydXc3d3RDc29hTnpLbwo="
    CACHE STRING "Public key that release signatures are checked against")
set_property(SOURCE ${CMAKE_SOURCE_DIR}/src/shell/config.cpp APPEND PROPERTY COMPILE_DEFINITIONS
  FOLIONEST_UPDATER_ENDPOINT="${FOLIONEST_UPDATER_ENDPOINT}" FOLIONEST_UPDATER_PUBKEY="${FOLIONEST_UPDATER_PUBKEY}")

pkg_check_modules(FOLIONEST_HTTPLIB REQUIRED IMPORTED_TARGET cpp-httplib)
add_executable(folionest-devhost ${CMAKE_SOURCE_DIR}/tools/devhost.cpp)
target_link_libraries(folionest-devhost PRIVATE folionest_core PkgConfig::FOLIONEST_HTTPLIB)
set_target_properties(folionest-devhost PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR})

if(FOLIONEST_SHELL)
  pkg_check_modules(FOLIONEST_GTK REQUIRED IMPORTED_TARGET gtk+-3.0 webkit2gtk-4.1 x11 xtst)
  file(GLOB FOLIONEST_NATIVE_SOURCES CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/src/shell/native/*.cpp)
  add_library(folionest_native STATIC ${FOLIONEST_NATIVE_SOURCES})
  # The probe's page script is a file of its own, compiled in as a string.
  file(READ ${CMAKE_SOURCE_DIR}/src/shell/native/probe.js FOLIONEST_PROBE_SCRIPT)
  configure_file(${CMAKE_SOURCE_DIR}/cmake/probe_script.hpp.in ${CMAKE_BINARY_DIR}/generated/probe_script.hpp @ONLY)
  set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/src/shell/native/probe.js)
  target_link_libraries(folionest_native PUBLIC folionest_core PkgConfig::FOLIONEST_GTK)

  add_executable(folionest ${CMAKE_SOURCE_DIR}/src/main.cpp)
  target_link_libraries(folionest PRIVATE folionest_native)
  set_target_properties(folionest PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR})

  # Test driver: the same shell with a probe that reports the bridge's milestones.
  add_executable(folionest-shell-probe ${CMAKE_SOURCE_DIR}/tests/shell/probe_main.cpp)
  target_link_libraries(folionest-shell-probe PRIVATE folionest_native)
  set_target_properties(folionest-shell-probe PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR})

  # Window tests need the app, the probe and X (XTest for real key presses).
  find_package(GTest REQUIRED)
  enable_testing()
  add_executable(folionest_window_tests ${CMAKE_SOURCE_DIR}/tests/test_main.cpp
    ${CMAKE_SOURCE_DIR}/tests/shell/window_gui.cpp)
  target_include_directories(folionest_window_tests PRIVATE ${CMAKE_SOURCE_DIR}/tests)
  target_link_libraries(folionest_window_tests PRIVATE folionest_core GTest::gtest PkgConfig::FOLIONEST_GTK)
  target_compile_definitions(folionest_window_tests PRIVATE
    FOLIONEST_SOURCE_DIR="${CMAKE_SOURCE_DIR}" FOLIONEST_BINARY_DIR="${CMAKE_BINARY_DIR}")
  add_dependencies(folionest_window_tests folionest folionest-shell-probe)
  add_test(NAME shell.window COMMAND folionest_window_tests)
  set_tests_properties(shell.window PROPERTIES LABELS no-sanitizer TIMEOUT 300 RUN_SERIAL TRUE)
endif()

# folionest_tests is defined after this file is read.
cmake_language(DEFER DIRECTORY ${CMAKE_SOURCE_DIR} CALL add_dependencies folionest_tests folionest-devhost)
cmake_language(DEFER DIRECTORY ${CMAKE_SOURCE_DIR} CALL target_link_libraries folionest_tests PRIVATE
  PkgConfig::FOLIONEST_HTTPLIB)
