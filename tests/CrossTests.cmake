# Tests of a cross build run in the emulator CTest is given (Wine for the
# Windows build), one process per test program: each start of the emulator
# costs much more than a test. Programs that are compile-only in this build
# are not run.

# The folders of the compiler's runtime libraries, for the emulator's search path.
set(cross_runtime_path "")
foreach(runtime libstdc++-6.dll libwinpthread-1.dll)
  execute_process(COMMAND ${CMAKE_CXX_COMPILER} -print-file-name=${runtime}
    OUTPUT_VARIABLE runtime_file OUTPUT_STRIP_TRAILING_WHITESPACE)
  if(NOT IS_ABSOLUTE "${runtime_file}")
    message(FATAL_ERROR "${CMAKE_CXX_COMPILER} does not know where its ${runtime} is")
  endif()
  get_filename_component(runtime_folder ${runtime_file} DIRECTORY)
  list(APPEND cross_runtime_path Z:${runtime_folder})
endforeach()
list(REMOVE_DUPLICATES cross_runtime_path)
string(REPLACE ";" "\\;" CONNECTOR_CROSS_RUNTIME_PATH "${cross_runtime_path}")

function(connector_add_cross_test name)
  connector_is_compile_only(${name} compile_only)
  if(compile_only)
    return()
  endif()
  add_test(NAME ${name} COMMAND ${name})
  set_tests_properties(${name} PROPERTIES ENVIRONMENT "WINEPATH=${CONNECTOR_CROSS_RUNTIME_PATH}")
endfunction()
