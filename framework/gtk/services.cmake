# The window-bound halves of the services (native dialog, dropped files).
# Included from framework/CMakeLists.txt after the WEBKIT package check; the
# executable links framework_services_gtk.
add_library(framework_services_gtk STATIC
  ${CMAKE_CURRENT_LIST_DIR}/dialog_gtk.cpp
  ${CMAKE_CURRENT_LIST_DIR}/file_drop.cpp
)
target_link_libraries(framework_services_gtk PUBLIC framework_services PkgConfig::WEBKIT)

