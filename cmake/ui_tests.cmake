# The page app's own tests: Vitest for its pure rules, and the built page in
# Debian's chromium against folionest-devhost. `make` builds ui/ before CMake.
find_program(FOLIONEST_NPM npm)
if(FOLIONEST_NPM AND NOT FOLIONEST_SANITIZE)
  add_test(NAME ui.unit COMMAND ${FOLIONEST_NPM} run --silent test:unit
           WORKING_DIRECTORY ${CMAKE_SOURCE_DIR}/ui)
  set_tests_properties(ui.unit PROPERTIES LABELS no-sanitizer TIMEOUT 300)

  # Types and templates of every component: the page's build itself checks neither. The build
  # has already written SvelteKit's generated types.
  add_test(NAME ui.check COMMAND ${FOLIONEST_NPM} run --silent check:types
           WORKING_DIRECTORY ${CMAKE_SOURCE_DIR}/ui)
  set_tests_properties(ui.check PROPERTIES LABELS no-sanitizer TIMEOUT 300)

  # One browser and test host a file, one file at a time: some twenty files on a loaded machine.
  # The longest test by far starts first (COST), so the others run beside it.
  add_test(NAME ui.browser COMMAND ${FOLIONEST_NPM} run --silent test:browser
           WORKING_DIRECTORY ${CMAKE_SOURCE_DIR}/ui)
  set_tests_properties(ui.browser PROPERTIES LABELS no-sanitizer TIMEOUT 1800 COST 100000
                       ENVIRONMENT "FOLIONEST_BUILD_DIR=${CMAKE_BINARY_DIR}")

  # The desktop program itself under WebKitWebDriver (private Xvfb, bus and HOME each run).
  if(FOLIONEST_SHELL)
    add_test(NAME ui.window COMMAND ${FOLIONEST_NPM} run --silent test:window
             WORKING_DIRECTORY ${CMAKE_SOURCE_DIR}/ui)
    set_tests_properties(ui.window PROPERTIES LABELS no-sanitizer TIMEOUT 300 RUN_SERIAL TRUE
                         ENVIRONMENT "FOLIONEST_BUILD_DIR=${CMAKE_BINARY_DIR}")
  endif()
endif()
