# nlohmann-json for the cross build: Debian's headers.
include(${CMAKE_CURRENT_LIST_DIR}/CrossHeaders.cmake)
connector_cross_header_target(nlohmann_json::nlohmann_json nlohmann)
