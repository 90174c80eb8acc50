# connector_add_library(<target> NAMESPACE <ns> BASE_NAME <base> EXPORT_MACRO <macro>
#                       EXPORT_HEADER <path under include/> VERSION <v> SOVERSION <s>
#                       [INSTALL_INCLUDEDIR <dir>])
#
# A shared library of this project from the sources in src/, with its public
# headers in include/, a namespaced alias <ns>::<target> and an export-macro
# header generated into the build tree's include/ directory. Users of the
# installed library find its headers in INSTALL_INCLUDEDIR (by default the
# prefix's include directory). It is built with its install RUNPATH.
include(GenerateExportHeader)

function(connector_add_library target)
  cmake_parse_arguments(ARG "" "NAMESPACE;BASE_NAME;EXPORT_MACRO;EXPORT_HEADER;VERSION;SOVERSION;INSTALL_INCLUDEDIR" "" ${ARGN})
  if(NOT ARG_INSTALL_INCLUDEDIR)
    set(ARG_INSTALL_INCLUDEDIR ${CMAKE_INSTALL_INCLUDEDIR})
  endif()
  file(GLOB sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/src/*.cpp)
  add_library(${target} SHARED ${sources})
  add_library(${ARG_NAMESPACE}::${target} ALIAS ${target})
  generate_export_header(${target}
    BASE_NAME ${ARG_BASE_NAME}
    EXPORT_MACRO_NAME ${ARG_EXPORT_MACRO}
    EXPORT_FILE_NAME ${PROJECT_BINARY_DIR}/include/${ARG_EXPORT_HEADER})
  target_include_directories(${target}
    PUBLIC
      $<BUILD_INTERFACE:${CMAKE_CURRENT_SOURCE_DIR}/include>
      $<BUILD_INTERFACE:${PROJECT_BINARY_DIR}/include>
      $<INSTALL_INTERFACE:${ARG_INSTALL_INCLUDEDIR}>
    PRIVATE
      ${CMAKE_CURRENT_SOURCE_DIR}/src)
  target_compile_features(${target} PUBLIC cxx_std_17)
  set_target_properties(${target} PROPERTIES
    VERSION ${ARG_VERSION}
    SOVERSION ${ARG_SOVERSION}
    BUILD_WITH_INSTALL_RPATH ON)
  # The definition that empties the export macro, for code compiled into another target.
  string(TOUPPER ${ARG_BASE_NAME}_STATIC_DEFINE static_define)
  set_property(TARGET ${target} PROPERTY CONNECTOR_STATIC_DEFINE ${static_define})
endfunction()
