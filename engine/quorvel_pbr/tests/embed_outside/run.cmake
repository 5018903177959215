# cmake -DTREE=<tree> -DWORK=<empty folder> -DGENERATOR=<generator> -P run.cmake
# Copies the project beside this script, with the README's shader, to WORK (outside the tree's
# own build), configures and builds it there and checks the program prints the shader's text.
set(here ${CMAKE_CURRENT_LIST_DIR})
file(REMOVE_RECURSE ${WORK})
file(MAKE_DIRECTORY ${WORK}/src)
file(COPY ${here}/CMakeLists.txt ${here}/main.cpp DESTINATION ${WORK}/src)
file(COPY ${TREE}/engine/quorvel_pbr/tests/data/flat_material.wgsl DESTINATION ${WORK}/src)
execute_process(COMMAND ${CMAKE_COMMAND} -S ${WORK}/src -B ${WORK}/build -G ${GENERATOR} -DQUORVEL_TREE=${TREE}
  RESULT_VARIABLE configured OUTPUT_VARIABLE out ERROR_VARIABLE out)
if(NOT configured EQUAL 0)
  message(FATAL_ERROR "the project outside the tree does not configure:\n${out}")
endif()
execute_process(COMMAND ${CMAKE_COMMAND} --build ${WORK}/build RESULT_VARIABLE built OUTPUT_VARIABLE out ERROR_VARIABLE out)
if(NOT built EQUAL 0)
  message(FATAL_ERROR "the project outside the tree does not build:\n${out}")
endif()
execute_process(COMMAND ${WORK}/build/game RESULT_VARIABLE ran OUTPUT_VARIABLE printed)
file(READ ${WORK}/src/flat_material.wgsl shader)
if(NOT ran EQUAL 0 OR NOT printed STREQUAL shader)
  message(FATAL_ERROR "the program printed (exit ${ran}):\n${printed}\ninstead of the shader:\n${shader}")
endif()
file(REMOVE_RECURSE ${WORK})
