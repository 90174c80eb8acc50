# Checks that every ```cpp and ```cmake block of the README appears, line by
# line (indentation aside), in one of the example sources, so that the README
# shows only code that the build compiles.
#   cmake -DREADME=<README.md> -DEXAMPLES=<examples dir> -P CheckReadmeExamples.cmake
file(READ ${README} readme)
string(REPLACE ";" "<semicolon>" readme "${readme}")
file(GLOB_RECURSE example_files ${EXAMPLES}/*.cpp ${EXAMPLES}/*CMakeLists.txt)

# Semicolons would split CMake lists; compare with a stand-in.
function(normalize text out)
  string(REPLACE ";" "<semicolon>" text "${text}")
  string(REGEX REPLACE "\n[ \t]+" "\n" text "\n${text}")
  string(REGEX REPLACE "[ \t]+\n" "\n" text "${text}")
  set(${out} "${text}" PARENT_SCOPE)
endfunction()

set(examples "")
foreach(file ${example_files})
  file(READ ${file} content)
  normalize("${content}" content)
  string(APPEND examples "${content}\n")
endforeach()

string(REGEX MATCHALL "```(cpp|cmake)\n[^`]*```" blocks "${readme}")
list(LENGTH blocks block_count)
if(block_count EQUAL 0)
  message(FATAL_ERROR "no code blocks found in ${README}")
endif()
set(failures 0)
foreach(block IN LISTS blocks)
  string(REGEX REPLACE "^```(cpp|cmake)\n" "" code "${block}")
  string(REGEX REPLACE "```$" "" code "${code}")
  normalize("${code}" code)
  string(FIND "${examples}" "${code}" position)
  if(position EQUAL -1)
    message(SEND_ERROR "README block not found in ${EXAMPLES}:\n${code}")
    math(EXPR failures "${failures} + 1")
  endif()
endforeach()
if(failures GREATER 0)
  message(FATAL_ERROR "${failures} README code block(s) are not in the compiled examples")
endif()
message(STATUS "all ${block_count} README code blocks are in the compiled examples")
