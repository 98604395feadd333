# The permission manifest and the AI service's origin. The origin lives in
# ai_origin.json, read here into a generated header and imported by the user
# interface, so the HTTP scope and the AI client name one address.
if(NOT TARGET kestrix_permissions)
  set(_kestrix_origin_json ${CMAKE_CURRENT_LIST_DIR}/ai_origin.json)
  set_property(DIRECTORY ${PROJECT_SOURCE_DIR} APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${_kestrix_origin_json})
  file(READ ${_kestrix_origin_json} _kestrix_origin_text)
  string(JSON KESTRIX_AI_ORIGIN GET "${_kestrix_origin_text}" origin)
  if(NOT KESTRIX_AI_ORIGIN MATCHES "^https://[a-z0-9.-]+$")
    message(FATAL_ERROR "config/ai_origin.json: origin must be https://HOST, not ${KESTRIX_AI_ORIGIN}")
  endif()
  configure_file(${CMAKE_CURRENT_LIST_DIR}/ai_origin.h.in ${CMAKE_BINARY_DIR}/generated/config/ai_origin.h @ONLY)

  add_library(kestrix_permissions STATIC ${CMAKE_CURRENT_LIST_DIR}/permissions.cpp)
  target_include_directories(kestrix_permissions PUBLIC ${CMAKE_BINARY_DIR}/generated)
  target_link_libraries(kestrix_permissions PUBLIC kestrix_common)
endif()
