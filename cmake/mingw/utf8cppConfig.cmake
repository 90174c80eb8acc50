# utfcpp for the cross build: Debian's headers.
include(${CMAKE_CURRENT_LIST_DIR}/CrossHeaders.cmake)
connector_cross_header_target(utf8cpp utf8cpp utf8cpp)
