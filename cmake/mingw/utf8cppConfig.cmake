# utfcpp for the cross build: Debian's headers.
include(${CMAKE_CURRENT_LIST_DIR}/CrossHeaders.cmake)
connector_cross_headers(utf8cpp OUT include_dir)
if(NOT TARGET utf8cpp)
  add_library(utf8cpp INTERFACE IMPORTED)
  set_target_properties(utf8cpp PROPERTIES INTERFACE_INCLUDE_DIRECTORIES ${include_dir}/utf8cpp)
endif()
