# cmake -DTOOL=<program> -DARGS=<a|b|...> -DEXPECT_CODE=<n> [-DEXPECT_STDERR=<text>]
#       [-DEXPECT_STDOUT=<text|text...>] [-DPREPARE=<sh command>] [-DCHECK=<sh command>] -P run_tool_case.cmake
# One case of a command-line tool's tests (tools/*/CMakeLists.txt): runs TOOL with ARGS (separated
# by '|') and checks its exit code and the texts (separated by '|') its standard error and standard
# output must contain; a literal \n in a text stands for a line break.
string(REPLACE "|" ";" args "${ARGS}")
# Runs a shell command of the case, when given; the case fails with it.
function(run_shell command when)
  if(NOT command STREQUAL "")
    execute_process(COMMAND sh -c "${command}" RESULT_VARIABLE result)
    if(NOT result EQUAL 0)
      message(FATAL_ERROR "'${command}' failed ${when}: ${result}")
    endif()
  endif()
endfunction()
# PREPARE, a shell command, makes what the case reads or writes (a FIFO, a sparse file).
run_shell("${PREPARE}" "before the run")
# A read that blocks fails the case instead of hanging the run.
execute_process(COMMAND ${TOOL} ${args} RESULT_VARIABLE code ERROR_VARIABLE err OUTPUT_VARIABLE out TIMEOUT 20)
if(NOT code STREQUAL EXPECT_CODE)
  message(FATAL_ERROR "exit code ${code}, expected ${EXPECT_CODE}; stderr:\n${err}")
endif()
# Each text (separated by '|') must stand in what the stream received.
function(expect_texts stream received texts)
  string(REPLACE "|" ";" wanted "${texts}")
  foreach(w IN LISTS wanted)
    string(REPLACE "\\n" "\n" expected "${w}")
    string(FIND "${received}" "${expected}" at)
    if(at EQUAL -1)
      message(FATAL_ERROR "${stream} lacks '${expected}':\n${received}")
    endif()
  endforeach()
endfunction()
expect_texts(stderr "${err}" "${EXPECT_STDERR}")
expect_texts(stdout "${out}" "${EXPECT_STDOUT}")
# CHECK, a shell command, must then succeed (what the case wrote, or left alone).
run_shell("${CHECK}" "after the run")
