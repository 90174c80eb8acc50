# cmake -DBUILD_DIR=<build tree> -DPREFIX=<prefix> -P InstallBesideCppMicroServices.cmake
#
# Installs the build tree into a prefix that already holds files where a
# CppMicroServices 3 installs them, and fails when the install overwrote one
# of them or put framework headers where a real CppMicroServices' users would
# find them in place of its own.
set(framework_files
  lib/libCppMicroServices.so
  include/cppmicroservices3/cppmicroservices/Framework.h
  include/cppmicroservices/Framework.h)
set(marker "installed by CppMicroServices 3")
file(REMOVE_RECURSE ${PREFIX})
foreach(file IN LISTS framework_files)
  file(WRITE ${PREFIX}/${file} "${marker}")
endforeach()

execute_process(COMMAND ${CMAKE_COMMAND} --install ${BUILD_DIR} --prefix ${PREFIX} RESULT_VARIABLE status)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "cmake --install ${BUILD_DIR} failed")
endif()

foreach(file IN LISTS framework_files)
  file(READ ${PREFIX}/${file} content)
  if(NOT content STREQUAL marker)
    message(FATAL_ERROR "the install overwrote ${PREFIX}/${file}")
  endif()
endforeach()
file(GLOB stray_headers RELATIVE ${PREFIX}/include/cppmicroservices ${PREFIX}/include/cppmicroservices/*)
list(REMOVE_ITEM stray_headers Framework.h)
if(stray_headers)
  message(FATAL_ERROR "the install put framework headers in ${PREFIX}/include/cppmicroservices: ${stray_headers}")
endif()
