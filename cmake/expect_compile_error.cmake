# cmake -DCOMPILER=<c++> -DSOURCE=<file> -DROOT=<tree> -P expect_compile_error.cmake
#
# A mistake a user makes must stop the compile with the static assertion that names the fix:
# SOURCE's `// expect: <text>` line is the text its first error must hold. Compiled again with
# QUORVEL_AS_THE_HINT_SAYS defined (the form the text names), it must compile.
file(STRINGS ${SOURCE} expect REGEX "^// expect: " LIMIT_COUNT 1)
if(NOT expect)
  message(FATAL_ERROR "${SOURCE}: no `// expect: <text>` line")
endif()
string(REGEX REPLACE "^// expect: " "" expect "${expect}")
set(flags -std=c++20 -fsyntax-only -I${ROOT}/engine -I${ROOT}/platform -I${ROOT})
execute_process(COMMAND ${COMPILER} ${flags} ${SOURCE} RESULT_VARIABLE failed OUTPUT_VARIABLE out ERROR_VARIABLE out)
if(NOT failed)
  message(FATAL_ERROR "${SOURCE} compiled; it must stop with: ${expect}")
endif()
string(REGEX MATCH "error: [^\n]*" first "${out}")
string(FIND "${first}" "${expect}" at)
if(at EQUAL -1)
  message(FATAL_ERROR "${SOURCE}: the first error is not the one that names the fix (${expect}):\n${out}")
endif()
execute_process(COMMAND ${COMPILER} ${flags} -DQUORVEL_AS_THE_HINT_SAYS ${SOURCE} RESULT_VARIABLE failed
  OUTPUT_VARIABLE out ERROR_VARIABLE out)
if(failed)
  message(FATAL_ERROR "${SOURCE}: the form the error names does not compile:\n${out}")
endif()
