# Boost for the cross build: Debian's headers. Boost.Log has no Windows build
# in Debian, so Boost::log offers its headers only; ConnectorCompileOnly.cmake
# compiles what needs it without linking it.
include(${CMAKE_CURRENT_LIST_DIR}/CrossHeaders.cmake)
connector_cross_headers(boost OUT boost_include_dir)
if(NOT TARGET Boost::headers)
  add_library(Boost::headers INTERFACE IMPORTED)
  set_target_properties(Boost::headers PROPERTIES INTERFACE_INCLUDE_DIRECTORIES ${boost_include_dir})
  add_library(Boost::log INTERFACE IMPORTED)
  set_target_properties(Boost::log PROPERTIES
    INTERFACE_LINK_LIBRARIES Boost::headers
    CONNECTOR_HEADERS_ONLY ON)
endif()
set(Boost_FOUND TRUE)
foreach(component ${Boost_FIND_COMPONENTS})
  set(Boost_${component}_FOUND TRUE)
endforeach()
