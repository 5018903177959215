# cmake -DTOOL=<program> -DARGS=<a|b|...> -DEXPECT_CODE=<n> [-DEXPECT_STDERR=<text>]
#       [-DEXPECT_STDOUT=<text|text...>] [-DPREPARE=<sh command>] [-DCHECK=<sh command>] -P run_tool_case.cmake
# One case of a command-line tool's tests (tools/*/CMakeLists.txt): runs TOOL with ARGS (separated
# by '|') and checks its exit code, a text its standard error must contain and texts (separated by
# '|') its standard output must contain; a literal \n in a text stands for a line break.
string(REPLACE "|" ";" args "${ARGS}")
# PREPARE, a shell command, makes what the case reads or writes (a FIFO, a sparse file).
if(DEFINED PREPARE AND NOT PREPARE STREQUAL "")
  execute_process(COMMAND sh -c "${PREPARE}" RESULT_VARIABLE prepared)
  if(NOT prepared EQUAL 0)
    message(FATAL_ERROR "'${PREPARE}' failed: ${prepared}")
  endif()
endif()
# A read that blocks fails the case instead of hanging the run.
execute_process(COMMAND ${TOOL} ${args} RESULT_VARIABLE code ERROR_VARIABLE err OUTPUT_VARIABLE out TIMEOUT 20)
if(NOT code STREQUAL EXPECT_CODE)
  message(FATAL_ERROR "exit code ${code}, expected ${EXPECT_CODE}; stderr:\n${err}")
endif()
if(DEFINED EXPECT_STDERR AND NOT EXPECT_STDERR STREQUAL "")
  string(REPLACE "\\n" "\n" expected "${EXPECT_STDERR}")
  string(FIND "${err}" "${expected}" at)
  if(at EQUAL -1)
    message(FATAL_ERROR "stderr lacks '${expected}':\n${err}")
  endif()
endif()
if(DEFINED EXPECT_STDOUT AND NOT EXPECT_STDOUT STREQUAL "")
  string(REPLACE "|" ";" wanted "${EXPECT_STDOUT}")
  foreach(w IN LISTS wanted)
    string(REPLACE "\\n" "\n" expected "${w}")
    string(FIND "${out}" "${expected}" at)
    if(at EQUAL -1)
      message(FATAL_ERROR "stdout lacks '${expected}':\n${out}")
    endif()
  endforeach()
endif()
# CHECK, a shell command, must then succeed (what the case wrote, or left alone).
if(DEFINED CHECK AND NOT CHECK STREQUAL "")
  execute_process(COMMAND sh -c "${CHECK}" RESULT_VARIABLE checked)
  if(NOT checked EQUAL 0)
    message(FATAL_ERROR "'${CHECK}' failed after the run")
  endif()
endif()
