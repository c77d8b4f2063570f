# The embedded front end: the page's build output (ui/build when it exists, the
# small fallback page otherwise) compressed into a table compiled into the core.
find_package(PkgConfig REQUIRED)
pkg_check_modules(FOLIONEST_ASSETGEN_DEPS REQUIRED IMPORTED_TARGET libbrotlienc libsodium)

add_executable(folionest-ui-assetgen ${CMAKE_SOURCE_DIR}/tools/ui_assetgen.cpp)
target_link_libraries(folionest-ui-assetgen PRIVATE PkgConfig::FOLIONEST_ASSETGEN_DEPS)

# Re-run configuration when ui/build appears or goes away.
file(GLOB FOLIONEST_UI_TOP CONFIGURE_DEPENDS LIST_DIRECTORIES true ${CMAKE_SOURCE_DIR}/ui/*)
if(IS_DIRECTORY ${CMAKE_SOURCE_DIR}/ui/build)
  set(FOLIONEST_UI_DIR ${CMAKE_SOURCE_DIR}/ui/build)
else()
  set(FOLIONEST_UI_DIR ${CMAKE_SOURCE_DIR}/ui/fallback)
endif()
file(GLOB_RECURSE FOLIONEST_UI_FILES CONFIGURE_DEPENDS ${FOLIONEST_UI_DIR}/*)

set(FOLIONEST_UI_TABLE ${CMAKE_BINARY_DIR}/generated/ui_assets_table.cpp)
add_custom_command(
  OUTPUT ${FOLIONEST_UI_TABLE} ${CMAKE_BINARY_DIR}/generated/ui_assets.json
  COMMAND folionest-ui-assetgen ${FOLIONEST_UI_DIR} ${CMAKE_BINARY_DIR}/generated
  DEPENDS folionest-ui-assetgen ${FOLIONEST_UI_FILES}
  COMMENT "Embedding the front end from ${FOLIONEST_UI_DIR}"
  VERBATIM)
target_sources(folionest_core PRIVATE ${FOLIONEST_UI_TABLE})
set_source_files_properties(${FOLIONEST_UI_TABLE} PROPERTIES
  OBJECT_DEPENDS "${CMAKE_BINARY_DIR}/generated/ui_assets.json")
target_compile_definitions(folionest_core PUBLIC FOLIONEST_UI_DIR="${FOLIONEST_UI_DIR}")
