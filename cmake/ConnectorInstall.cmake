# Installs the library, its headers, the plug-in framework when it is the
# embedded one, and a CMake package plus a pkg-config file for consumers.
include(CMakePackageConfigHelpers)

set(CONNECTOR_INSTALL_CMAKEDIR ${CMAKE_INSTALL_LIBDIR}/cmake/ConnectorApi)

set(connector_installed_targets connector_api connector_platform connector_threading)
if(CONNECTOR_EMBEDDED_FRAMEWORK)
  list(APPEND connector_installed_targets CppMicroServices)
endif()

install(TARGETS ${connector_installed_targets}
  EXPORT ConnectorApiTargets
  LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR}
  ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR}
  RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})

install(DIRECTORY ${PROJECT_SOURCE_DIR}/connector_api/include/connector
  ${PROJECT_SOURCE_DIR}/threading/include/connector
  DESTINATION ${CMAKE_INSTALL_INCLUDEDIR})
install(FILES ${PROJECT_BINARY_DIR}/include/connector/Export.hpp ${PROJECT_BINARY_DIR}/include/connector/Version.hpp
  DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}/connector)
# The platform layer's headers, for programs that configure diagnostics or
# the plug-in host themselves (ConnectorApi::connector_platform).
install(DIRECTORY ${PROJECT_SOURCE_DIR}/platform/include/platform
  DESTINATION ${CMAKE_INSTALL_INCLUDEDIR})
install(FILES ${PROJECT_BINARY_DIR}/include/platform/Export.hpp
  DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}/platform)

if(CONNECTOR_EMBEDDED_FRAMEWORK)
  install(DIRECTORY ${PROJECT_SOURCE_DIR}/framework/include/cppmicroservices
    DESTINATION ${CONNECTOR_EMBEDDED_FRAMEWORK_INCLUDEDIR})
  install(FILES ${PROJECT_BINARY_DIR}/include/cppmicroservices/FrameworkExport.h
    DESTINATION ${CONNECTOR_EMBEDDED_FRAMEWORK_INCLUDEDIR}/cppmicroservices)
endif()

install(EXPORT ConnectorApiTargets
  NAMESPACE ConnectorApi::
  DESTINATION ${CONNECTOR_INSTALL_CMAKEDIR})

configure_package_config_file(${PROJECT_SOURCE_DIR}/cmake/ConnectorApiConfig.cmake.in
  ${PROJECT_BINARY_DIR}/ConnectorApiConfig.cmake
  INSTALL_DESTINATION ${CONNECTOR_INSTALL_CMAKEDIR})
write_basic_package_version_file(${PROJECT_BINARY_DIR}/ConnectorApiConfigVersion.cmake
  COMPATIBILITY SameMajorVersion)
install(FILES
  ${PROJECT_BINARY_DIR}/ConnectorApiConfig.cmake
  ${PROJECT_BINARY_DIR}/ConnectorApiConfigVersion.cmake
  ${PROJECT_SOURCE_DIR}/cmake/ConnectorBundle.cmake
  DESTINATION ${CONNECTOR_INSTALL_CMAKEDIR})

# pkg-config users build bundles and set up logging too: they need the
# platform library, the framework's headers and library, and Boost.Log, which
# the platform's headers use. Neither Boost nor CppMicroServices installs a
# pkg-config file, so they are named as libraries rather than in Requires.
file(RELATIVE_PATH CONNECTOR_PC_TO_PREFIX /prefix/${CMAKE_INSTALL_LIBDIR}/pkgconfig /prefix)
string(REGEX REPLACE "/$" "" CONNECTOR_PC_TO_PREFIX "${CONNECTOR_PC_TO_PREFIX}")
if(CONNECTOR_EMBEDDED_FRAMEWORK)
  set(CONNECTOR_PC_FRAMEWORK_CFLAGS "-I\${includedir}/connector_framework")
  set(CONNECTOR_PC_FRAMEWORK_LIBS "-l${CONNECTOR_EMBEDDED_FRAMEWORK_OUTPUT_NAME}")
else()
  get_target_property(framework_include_dirs CppMicroServices INTERFACE_INCLUDE_DIRECTORIES)
  list(TRANSFORM framework_include_dirs PREPEND "-I")
  list(JOIN framework_include_dirs " " CONNECTOR_PC_FRAMEWORK_CFLAGS)
  # The library file itself: a -l would find whatever the search folders
  # hold under that name first, such as another build in the same prefix.
  get_target_property(CONNECTOR_PC_FRAMEWORK_LIBS CppMicroServices LOCATION)
endif()
set(CONNECTOR_PC_LIBS_PRIVATE "")
foreach(library IN LISTS CMAKE_DL_LIBS)
  string(APPEND CONNECTOR_PC_LIBS_PRIVATE " -l${library}")
endforeach()
configure_file(${PROJECT_SOURCE_DIR}/cmake/connector_api.pc.in ${PROJECT_BINARY_DIR}/connector_api.pc @ONLY)
install(FILES ${PROJECT_BINARY_DIR}/connector_api.pc DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig)
