# CLI11 for the cross build: Debian's headers.
include(${CMAKE_CURRENT_LIST_DIR}/CrossHeaders.cmake)
connector_cross_header_target(CLI11::CLI11 CLI)
