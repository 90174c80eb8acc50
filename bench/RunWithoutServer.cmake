# cmake -DBENCH=<connector_bench> -DDIR=<empty folder> -P RunWithoutServer.cmake
# Runs the server rows of a copy of BENCH in DIR, where no connector_server
# is; they must be skipped with a message while the run itself succeeds.
file(REMOVE_RECURSE ${DIR})
file(COPY ${BENCH} DESTINATION ${DIR})
get_filename_component(name ${BENCH} NAME)
execute_process(COMMAND ${DIR}/${name} --benchmark_filter=BM_Server
  RESULT_VARIABLE result OUTPUT_VARIABLE output ERROR_VARIABLE errors)
if(NOT result EQUAL 0)
  message(FATAL_ERROR "connector_bench failed (${result}):\n${output}${errors}")
endif()
foreach(row BM_ServerSpawnToRunning BM_ServerSigtermToExit BM_ServerIdleWakeups)
  if(NOT output MATCHES "${row}[^\n]*connector_server is not built")
    message(FATAL_ERROR "${row} was not skipped for the missing program:\n${output}${errors}")
  endif()
endforeach()
