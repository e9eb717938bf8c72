# Runs a program in a fresh working folder and checks that its output holds
# every line of a file of expected lines (UTF-8, one per line, each looked for
# as a part of the output). A line that begins with "!" names a text that the
# output must not hold (such as a word that reads like a failure).
#   cmake -DPROGRAM=<exe> -DEXPECTED=<file> -DWORKDIR=<dir> -P CheckOutput.cmake
file(REMOVE_RECURSE "${WORKDIR}")
file(MAKE_DIRECTORY "${WORKDIR}")
execute_process(COMMAND "${PROGRAM}" WORKING_DIRECTORY "${WORKDIR}"
                RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "${PROGRAM} ended with ${rc}\n${out}\n${err}")
endif()
file(STRINGS "${EXPECTED}" lines ENCODING UTF-8)
foreach(line IN LISTS lines)
  if(line MATCHES "^!(.+)$")
    string(FIND "${out}${err}" "${CMAKE_MATCH_1}" at)
    if(NOT at EQUAL -1)
      message(FATAL_ERROR "in the output of ${PROGRAM}, which must not hold it: '${CMAKE_MATCH_1}'\n--- output:\n${out}\n${err}")
    endif()
    continue()
  endif()
  string(FIND "${out}" "${line}" at)
  if(at EQUAL -1)
    message(FATAL_ERROR "missing from the output of ${PROGRAM}: '${line}'\n--- output:\n${out}\n${err}")
  endif()
endforeach()
file(REMOVE_RECURSE "${WORKDIR}")
