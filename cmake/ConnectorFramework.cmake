# Chooses the plug-in framework: the real CppMicroServices 3 when it is
# installed (or required by CONNECTOR_FRAMEWORK=SYSTEM), the embedded one
# otherwise. Either way the target `CppMicroServices` is what code links.
if(NOT CONNECTOR_FRAMEWORK MATCHES "^(AUTO|SYSTEM|EMBEDDED)$")
  message(FATAL_ERROR "CONNECTOR_FRAMEWORK is '${CONNECTOR_FRAMEWORK}': expected AUTO, SYSTEM or EMBEDDED")
endif()
if(NOT CONNECTOR_FRAMEWORK STREQUAL "EMBEDDED")
  if(CONNECTOR_FRAMEWORK STREQUAL "SYSTEM")
    find_package(CppMicroServices 3 CONFIG REQUIRED)
  else()
    find_package(CppMicroServices 3 CONFIG QUIET)
  endif()
endif()

# The embedded framework's library and installed header folder.
set(CONNECTOR_EMBEDDED_FRAMEWORK_OUTPUT_NAME connector_framework)
set(CONNECTOR_EMBEDDED_FRAMEWORK_INCLUDEDIR ${CMAKE_INSTALL_INCLUDEDIR}/connector_framework)

if(CppMicroServices_FOUND)
  set(CONNECTOR_EMBEDDED_FRAMEWORK OFF)
  message(STATUS "Plug-in framework: CppMicroServices ${CppMicroServices_VERSION}")
else()
  set(CONNECTOR_EMBEDDED_FRAMEWORK ON)
  message(STATUS "Plug-in framework: embedded")
  add_subdirectory(${PROJECT_SOURCE_DIR}/framework ${PROJECT_BINARY_DIR}/framework)
endif()
# For connector_add_bundle, which may be called from any directory scope.
set_property(GLOBAL PROPERTY CONNECTOR_EMBEDDED_FRAMEWORK ${CONNECTOR_EMBEDDED_FRAMEWORK})
set_property(GLOBAL PROPERTY CONNECTOR_FRAMEWORK_TARGET CppMicroServices)
set_property(GLOBAL PROPERTY CONNECTOR_FRAMEWORK_PACKAGE_DIR "${CppMicroServices_DIR}")
