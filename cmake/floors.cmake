# No include or import climbs the floors of src/README.md.
find_program(FOLIONEST_PYTHON NAMES python3 PATHS /usr/bin NO_DEFAULT_PATH)
if(FOLIONEST_PYTHON)
  add_test(NAME floors COMMAND ${FOLIONEST_PYTHON} ${CMAKE_SOURCE_DIR}/tools/floors.py ${CMAKE_SOURCE_DIR})
  set_tests_properties(floors PROPERTIES TIMEOUT 30 LABELS no-sanitizer)
endif()
