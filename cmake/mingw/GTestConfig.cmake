# GoogleTest for the cross build, compiled from the sources that Debian's
# googletest package ships.
set(googletest_source_dir /usr/src/googletest)
if(NOT EXISTS ${googletest_source_dir}/CMakeLists.txt)
  message(FATAL_ERROR "${googletest_source_dir} is missing: install Debian's googletest package (scripts/install-deps.sh)")
endif()
if(NOT TARGET gtest)
  set(INSTALL_GTEST OFF CACHE BOOL "" FORCE)
  # Its own CMake project defines the GTest:: targets.
  add_subdirectory(${googletest_source_dir} ${CMAKE_BINARY_DIR}/googletest EXCLUDE_FROM_ALL)
endif()
