# The platform services and the permission engine, without any window:
# testable headless. Included from framework/CMakeLists.txt.
find_package(CURL REQUIRED)
pkg_check_modules(LIBSECRET REQUIRED IMPORTED_TARGET libsecret-1)

# The link handler is plain JavaScript (tested by the UI's test runner) and
# compiled in as a string.
set(_framework_link_js ${CMAKE_CURRENT_LIST_DIR}/../web/link-handler.js)
set_property(DIRECTORY ${PROJECT_SOURCE_DIR} APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${_framework_link_js})
file(READ ${_framework_link_js} FRAMEWORK_LINK_HANDLER_JS)
configure_file(${CMAKE_CURRENT_LIST_DIR}/link_handler_script.cpp.in
               ${CMAKE_BINARY_DIR}/generated/framework/link_handler_script.cpp @ONLY)

add_library(framework_services STATIC
  ${CMAKE_CURRENT_LIST_DIR}/acl.cpp
  ${CMAKE_CURRENT_LIST_DIR}/scopes.cpp
  ${CMAKE_CURRENT_LIST_DIR}/registry.cpp
  ${CMAKE_CURRENT_LIST_DIR}/base64.cpp
  ${CMAKE_CURRENT_LIST_DIR}/http.cpp
  ${CMAKE_CURRENT_LIST_DIR}/fs.cpp
  ${CMAKE_CURRENT_LIST_DIR}/dialog.cpp
  ${CMAKE_CURRENT_LIST_DIR}/file_drop.cpp
  ${CMAKE_CURRENT_LIST_DIR}/shell.cpp
  ${CMAKE_CURRENT_LIST_DIR}/store.cpp
  ${CMAKE_CURRENT_LIST_DIR}/secrets.cpp
  ${CMAKE_BINARY_DIR}/generated/framework/link_handler_script.cpp
)
target_link_libraries(framework_services PUBLIC framework_base PRIVATE CURL::libcurl PkgConfig::LIBSECRET)

# Test builds only: the preset answer of the file dialog.
add_library(framework_test_hooks STATIC ${CMAKE_CURRENT_LIST_DIR}/dialog_preset.cpp)
target_link_libraries(framework_test_hooks PUBLIC framework_services)
