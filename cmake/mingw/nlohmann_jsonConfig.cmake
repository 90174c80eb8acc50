# nlohmann-json for the cross build: Debian's headers.
include(${CMAKE_CURRENT_LIST_DIR}/CrossHeaders.cmake)
connector_cross_headers(nlohmann OUT include_dir)
if(NOT TARGET nlohmann_json::nlohmann_json)
  add_library(nlohmann_json::nlohmann_json INTERFACE IMPORTED)
  set_target_properties(nlohmann_json::nlohmann_json PROPERTIES INTERFACE_INCLUDE_DIRECTORIES ${include_dir})
endif()
