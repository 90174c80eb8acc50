# CLI11 for the cross build: Debian's headers.
include(${CMAKE_CURRENT_LIST_DIR}/CrossHeaders.cmake)
connector_cross_headers(CLI OUT include_dir)
if(NOT TARGET CLI11::CLI11)
  add_library(CLI11::CLI11 INTERFACE IMPORTED)
  set_target_properties(CLI11::CLI11 PROPERTIES INTERFACE_INCLUDE_DIRECTORIES ${include_dir})
endif()
