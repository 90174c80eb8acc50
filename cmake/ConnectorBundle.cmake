# connector_add_bundle(<target> NAME <symbolic name> SOURCES ...
#                      [LIBRARIES ...] [OUTPUT_DIRECTORY <dir>])
#
# Builds a plug-in bundle (a shared library) for whichever framework is in
# use. NAME is the bundle's symbolic name and must be a C identifier: it is
# also US_BUNDLE_NAME, which names the bundle's exported entry points. The
# bundle must export an activator (CPPMICROSERVICES_EXPORT_BUNDLE_ACTIVATOR).
# The library lands in the bootstrap directory that the plug-in host scans,
# unless OUTPUT_DIRECTORY names another one (see CONNECTOR_BOOTSTRAP_DIR
# below). Installed in CONNECTOR_BOOTSTRAP_INSTALL_DIR, it finds the
# libraries of the prefix's library folder and those it was linked from.

if(CMAKE_SIZEOF_VOID_P EQUAL 8)
  if(WIN32)
    set(CONNECTOR_PLATFORM_COMPONENT "win64")
  else()
    set(CONNECTOR_PLATFORM_COMPONENT "linux64")
  endif()
else()
  message(FATAL_ERROR "Only 64-bit targets are supported")
endif()

include(GNUInstallDirs)
# Where the plug-in host looks, relative to the install root (the prefix the
# library is installed into): install bundles of a package to this destination.
set(CONNECTOR_BOOTSTRAP_INSTALL_DIR
  ${CMAKE_INSTALL_BINDIR}/${CONNECTOR_PLATFORM_COMPONENT}/connector_bootstrap_plugins)
# A bundle lands by default in the bootstrap directory of the build tree that
# builds the library, where that tree's hosts find it, or, for a project using
# the installed package, in that project's own build tree.
get_property(connector_library_build_dir GLOBAL PROPERTY CONNECTOR_LIBRARY_BUILD_DIR)
if(connector_library_build_dir)
  set(CONNECTOR_BOOTSTRAP_DIR ${connector_library_build_dir}/${CONNECTOR_BOOTSTRAP_INSTALL_DIR})
else()
  set(CONNECTOR_BOOTSTRAP_DIR ${PROJECT_BINARY_DIR}/${CONNECTOR_BOOTSTRAP_INSTALL_DIR})
endif()
# From the bootstrap directory to the prefix's library folder.
file(RELATIVE_PATH CONNECTOR_BOOTSTRAP_TO_LIBDIR
  /prefix/${CONNECTOR_BOOTSTRAP_INSTALL_DIR} /prefix/${CMAKE_INSTALL_LIBDIR})
# What the function needs, kept where every directory scope sees it: the
# including project may have been added with add_subdirectory.
set_property(GLOBAL PROPERTY CONNECTOR_BOOTSTRAP_DIR ${CONNECTOR_BOOTSTRAP_DIR})
set_property(GLOBAL PROPERTY CONNECTOR_BOOTSTRAP_TO_LIBDIR ${CONNECTOR_BOOTSTRAP_TO_LIBDIR})

function(connector_add_bundle target)
  cmake_parse_arguments(ARG "" "NAME;OUTPUT_DIRECTORY" "SOURCES;LIBRARIES" ${ARGN})
  if(NOT ARG_NAME)
    message(FATAL_ERROR "connector_add_bundle(${target}): NAME is required")
  endif()
  if(NOT ARG_NAME MATCHES "^[A-Za-z_][A-Za-z0-9_]*$")
    message(FATAL_ERROR "connector_add_bundle(${target}): NAME '${ARG_NAME}' must be a C identifier")
  endif()
  if(NOT ARG_SOURCES)
    message(FATAL_ERROR "connector_add_bundle(${target}): SOURCES is required")
  endif()
  get_property(bootstrap_dir GLOBAL PROPERTY CONNECTOR_BOOTSTRAP_DIR)
  get_property(bootstrap_to_libdir GLOBAL PROPERTY CONNECTOR_BOOTSTRAP_TO_LIBDIR)
  get_property(framework_target GLOBAL PROPERTY CONNECTOR_FRAMEWORK_TARGET)
  get_property(embedded_framework GLOBAL PROPERTY CONNECTOR_EMBEDDED_FRAMEWORK)
  add_library(${target} SHARED ${ARG_SOURCES})
  if(UNIX AND NOT APPLE)
    set_target_properties(${target} PROPERTIES
      INSTALL_RPATH "$ORIGIN/${bootstrap_to_libdir}"
      INSTALL_RPATH_USE_LINK_PATH ON)
  endif()
  if(NOT ARG_OUTPUT_DIRECTORY)
    set(ARG_OUTPUT_DIRECTORY ${bootstrap_dir})
    # The build tree mirrors the install layout here: building with the
    # install RUNPATH spares the rewrite at install time, which would leave
    # empty entries (the current directory) in the build tree's copy.
    set_target_properties(${target} PROPERTIES BUILD_WITH_INSTALL_RPATH ON)
  endif()
  set_property(TARGET ${target} PROPERTY US_BUNDLE_NAME ${ARG_NAME})
  target_compile_definitions(${target} PRIVATE US_BUNDLE_NAME=${ARG_NAME})
  target_link_libraries(${target} PRIVATE ${framework_target} ${ARG_LIBRARIES})
  set_target_properties(${target} PROPERTIES
    LIBRARY_OUTPUT_DIRECTORY ${ARG_OUTPUT_DIRECTORY}
    RUNTIME_OUTPUT_DIRECTORY ${ARG_OUTPUT_DIRECTORY})
  # Multi-config generators append the configuration to the output
  # directory unless each configuration is pinned to it.
  foreach(config ${CMAKE_CONFIGURATION_TYPES})
    string(TOUPPER ${config} config_upper)
    set_target_properties(${target} PROPERTIES
      LIBRARY_OUTPUT_DIRECTORY_${config_upper} ${ARG_OUTPUT_DIRECTORY}
      RUNTIME_OUTPUT_DIRECTORY_${config_upper} ${ARG_OUTPUT_DIRECTORY})
  endforeach()

  if(embedded_framework)
    # The embedded framework recognises a bundle by the initialisation
    # symbols that CPPMICROSERVICES_INITIALIZE_BUNDLE exports.
    set(init_source ${CMAKE_CURRENT_BINARY_DIR}/${target}_bundle_init.cpp)
    file(CONFIGURE OUTPUT ${init_source} CONTENT
"#include <cppmicroservices/BundleInitialization.h>\n\nCPPMICROSERVICES_INITIALIZE_BUNDLE\n")
    target_sources(${target} PRIVATE ${init_source})
  else()
    # CppMicroServices' bundle functions read the variables of its package,
    # which exist only in the scope that found it: find it here too (its
    # targets, once defined in this directory, are not defined again).
    get_property(framework_package_dir GLOBAL PROPERTY CONNECTOR_FRAMEWORK_PACKAGE_DIR)
    find_package(CppMicroServices 3 CONFIG REQUIRED HINTS "${framework_package_dir}")
    usFunctionGenerateBundleInit(TARGET ${target} OUT init_sources)
    target_sources(${target} PRIVATE ${init_sources})

    set(resource_dir ${CMAKE_CURRENT_BINARY_DIR}/${target}_resources)
    file(CONFIGURE OUTPUT ${resource_dir}/manifest.json CONTENT
"{\n  \"bundle.symbolic_name\" : \"${ARG_NAME}\",\n  \"bundle.activator\" : true\n}\n")
    usFunctionAddResources(TARGET ${target}
      BUNDLE_NAME ${ARG_NAME}
      WORKING_DIRECTORY ${resource_dir}
      FILES manifest.json)
    usFunctionEmbedResources(TARGET ${target} BUNDLE_NAME ${ARG_NAME})
    # The source named here is the output of the command that builds the
    # resource zip; without it in the target, the zip is never made.
    usFunctionGetResourceSource(TARGET ${target} OUT resource_sources)
    target_sources(${target} PRIVATE ${resource_sources})
  endif()
endfunction()
