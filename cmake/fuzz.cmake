# The fuzz binary (fuzz/) is built with clang and libFuzzer as a project of its
# own, from only the sources its readers need; the test runs each reader for a
# bounded number of inputs. libstdc++'s std::expected needs clang 16 or later.
if(FOLIONEST_SANITIZE)
  return()
endif()
find_program(FOLIONEST_FUZZ_CXX NAMES clang++-16 clang++-17 clang++-18 clang++-19)
if(NOT FOLIONEST_FUZZ_CXX)
  message(STATUS "No clang 16 or later: the fuzz test is left out")
  return()
endif()
set(FOLIONEST_FUZZ_LAUNCHER "")
if(CMAKE_CXX_COMPILER_LAUNCHER MATCHES "ccache")
  find_program(FOLIONEST_CCACHE ccache)
  set(FOLIONEST_FUZZ_LAUNCHER ${FOLIONEST_CCACHE})
endif()
include(ExternalProject)
ExternalProject_Add(folionest_fuzz
  SOURCE_DIR ${CMAKE_SOURCE_DIR}/fuzz
  BINARY_DIR ${CMAKE_BINARY_DIR}/fuzz
  CMAKE_ARGS -DCMAKE_CXX_COMPILER=${FOLIONEST_FUZZ_CXX} -DCMAKE_BUILD_TYPE=
    -DCMAKE_CXX_COMPILER_LAUNCHER=${FOLIONEST_FUZZ_LAUNCHER}
    "-DFOLIONEST_BACKEND_LIBS=$<TARGET_FILE:folionest_core>$<SEMICOLON>$<TARGET_FILE:folionest_core_base>"
  LIST_SEPARATOR |
  DEPENDS folionest_core folionest_core_base
  BUILD_ALWAYS ON
  INSTALL_COMMAND ""
  USES_TERMINAL_BUILD ON)
add_test(NAME fuzz COMMAND ${CMAKE_SOURCE_DIR}/fuzz/run.sh ${CMAKE_BINARY_DIR}/fuzz ${CMAKE_SOURCE_DIR}/fuzz/corpus)
set_tests_properties(fuzz PROPERTIES TIMEOUT 120 LABELS no-sanitizer)
