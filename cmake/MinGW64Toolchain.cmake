# Cross build for 64-bit Windows with Debian's MinGW-w64 toolchain (POSIX
# threads). Programs built here run under Wine, which CTest uses as the
# emulator. Header-only dependencies come from cmake/mingw/, which offers the
# cross compiler Debian's headers of those packages alone, never the build
# machine's whole include folder.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

set(CMAKE_C_COMPILER x86_64-w64-mingw32-gcc-posix)
set(CMAKE_CXX_COMPILER x86_64-w64-mingw32-g++-posix)
set(CMAKE_RC_COMPILER x86_64-w64-mingw32-windres)

set(CMAKE_FIND_ROOT_PATH /usr/x86_64-w64-mingw32)
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# The packages of cmake/mingw/ are found by their folder, outside the root path.
foreach(package Boost utf8cpp nlohmann_json CLI11 GTest)
  set(${package}_DIR ${CMAKE_CURRENT_LIST_DIR}/mingw CACHE PATH "")
endforeach()

find_program(CONNECTOR_WINE NAMES wine64 wine PATHS /usr/lib/wine NO_CMAKE_FIND_ROOT_PATH)
if(CONNECTOR_WINE)
  set(CMAKE_CROSSCOMPILING_EMULATOR ${CONNECTOR_WINE})
endif()
