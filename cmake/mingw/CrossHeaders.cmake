# connector_cross_headers(<folder under /usr/include> ... OUT <variable>)
#
# Links the named folders of the build machine's /usr/include into one include
# folder of the build tree and sets <variable> to that folder, so the cross
# compiler sees those headers and nothing else of the build machine's.
function(connector_cross_headers)
  cmake_parse_arguments(ARG "" "OUT" "" ${ARGN})
  set(folder ${CMAKE_BINARY_DIR}/cross-include)
  file(MAKE_DIRECTORY ${folder})
  foreach(name ${ARG_UNPARSED_ARGUMENTS})
    if(NOT EXISTS /usr/include/${name})
      message(FATAL_ERROR "/usr/include/${name} is missing: install the Debian package that holds it (scripts/install-deps.sh)")
    endif()
    file(CREATE_LINK /usr/include/${name} ${folder}/${name} SYMBOLIC)
  endforeach()
  set(${ARG_OUT} ${folder} PARENT_SCOPE)
endfunction()

# connector_cross_header_target(<target> <folder under /usr/include> [<include subfolder>])
#
# An imported target for a header-only package whose headers are that folder.
function(connector_cross_header_target target folder)
  connector_cross_headers(${folder} OUT include_dir)
  if(ARGC GREATER 2)
    string(APPEND include_dir /${ARGV2})
  endif()
  if(NOT TARGET ${target})
    add_library(${target} INTERFACE IMPORTED)
    set_target_properties(${target} PROPERTIES INTERFACE_INCLUDE_DIRECTORIES ${include_dir})
  endif()
endfunction()
