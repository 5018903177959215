# quorvel_batch(<target>)
#
# Compiles the target's .cpp files QUORVEL_BATCH at a time, through generated files that
# include them: the heavy headers (the world, the app, gtest) are then parsed once a batch
# instead of once a file, which is most of the build's time on two cores. The includes are
# relative to the repository root (an include root), so other clones hit the same ccache
# entries. Names at namespace scope of one package's files meet, so each file's helpers and
# its own namespace's names must differ from the other files' of the package; a file
# including Xlib (global names and macros) compiles alone. -DQUORVEL_BATCH=1 compiles every
# file alone.
set(QUORVEL_BATCH 8 CACHE STRING "Source files compiled together (1: each alone)")
function(quorvel_batch target)
  if(NOT QUORVEL_BATCH GREATER 1)
    return()
  endif()
  get_target_property(srcs ${target} SOURCES)
  list(FILTER srcs INCLUDE REGEX "\\.cpp$")
  list(LENGTH srcs count)
  if(count LESS 2)
    return()
  endif()
  # At the folder's own place below the top of the build, which is where the tree's own build
  # puts it: ninja compiles from the top, so a project adding the tree from a folder beside
  # build/ names these files by the same relative paths and hits the compiler cache.
  file(RELATIVE_PATH here ${PROJECT_SOURCE_DIR} ${CMAKE_CURRENT_SOURCE_DIR})
  set(batch_dir ${CMAKE_BINARY_DIR}/${here}/batches)
  set(batches)
  set(batched)
  set(content "")
  set(in_batch 0)
  set(index 0)
  foreach(src IN LISTS srcs)
    get_filename_component(abs ${src} ABSOLUTE BASE_DIR ${CMAKE_CURRENT_SOURCE_DIR})
    # Xlib's global names and macros (Window, None, Bool) would meet the files after it,
    # whether the file includes it or a test header does (library headers never do).
    get_filename_component(dir ${abs} DIRECTORY)
    file(STRINGS ${abs} includes REGEX "^#include (<X11/|\"[a-z_0-9/]+\\.hpp\")")
    set(xlib OFF)
    foreach(line IN LISTS includes)
      if(line MATCHES "<X11/")
        set(xlib ON)
      elseif(line MATCHES "\"([a-z_0-9]+\\.hpp)\"")
        set(local ${dir}/${CMAKE_MATCH_1})
      elseif(line MATCHES "\"([a-z_0-9]+/tests/[a-z_0-9/]+\\.hpp)\"")
        set(local ${PROJECT_SOURCE_DIR}/engine/${CMAKE_MATCH_1})
        if(NOT EXISTS ${local})
          set(local ${PROJECT_SOURCE_DIR}/platform/${CMAKE_MATCH_1})
        endif()
      else()
        set(local "")
      endif()
      if(local AND EXISTS ${local})
        file(STRINGS ${local} local_xlib REGEX "^#include <X11/" LIMIT_COUNT 1)
        if(local_xlib)
          set(xlib ON)
        endif()
      endif()
      set(local "")
    endforeach()
    if(xlib)
      continue()
    endif()
    list(APPEND batched ${src})
    file(RELATIVE_PATH rel ${PROJECT_SOURCE_DIR} ${abs})
    string(APPEND content "#include \"${rel}\"\n")
    math(EXPR in_batch "${in_batch} + 1")
    if(in_batch EQUAL QUORVEL_BATCH)
      set(out ${batch_dir}/${target}_${index}.cpp)
      file(CONFIGURE OUTPUT ${out} CONTENT "${content}" @ONLY)
      list(APPEND batches ${out})
      math(EXPR index "${index} + 1")
      set(content "")
      set(in_batch 0)
    endif()
  endforeach()
  if(in_batch GREATER 0)
    set(out ${batch_dir}/${target}_${index}.cpp)
    file(CONFIGURE OUTPUT ${out} CONTENT "${content}" @ONLY)
    list(APPEND batches ${out})
  endif()
  set_source_files_properties(${batched} TARGET_DIRECTORY ${target} PROPERTIES HEADER_FILE_ONLY ON)
  target_sources(${target} PRIVATE ${batches})
endfunction()

# quorvel_readme_examples(<test target>)
#
# The README's examples are the source the tests compile: each fenced block of the package's
# README.md that opens with `// compiled in <package>/tests/<file>.cpp` is written, at configure
# time, to readme/<file>_<n>.inc (n counting that file's blocks), which that test source
# includes where the code stands, so a README example that does not compile fails the build
# (the compiler names the README's line). scripts/check-docs holds each block to its include.
find_package(Python3 REQUIRED COMPONENTS Interpreter)
function(quorvel_readme_examples target)
  set(readme ${CMAKE_CURRENT_SOURCE_DIR}/README.md)
  set(out ${CMAKE_CURRENT_BINARY_DIR}/readme_examples)
  set(script ${PROJECT_SOURCE_DIR}/scripts/check-docs)
  set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${script})
  if(EXISTS ${readme})
    set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${readme})
    file(STRINGS ${readme} marked REGEX "^[ \t]*// compiled in " LIMIT_COUNT 1)
  else()
    set(marked "")
  endif()
  if(NOT marked)
    file(REMOVE_RECURSE ${out})
    return()
  endif()
  execute_process(COMMAND ${Python3_EXECUTABLE} ${script} --extract-examples ${CMAKE_CURRENT_SOURCE_DIR} ${out}
    RESULT_VARIABLE failed ERROR_VARIABLE problems)
  if(failed)
    message(FATAL_ERROR "${problems}")
  endif()
  target_include_directories(${target} PRIVATE ${out})
endfunction()

# quorvel_package(<name> [DEPS <targets>...] [LIBS <libs>...] [TEST_DEPS <targets>...]
#                 [EXCLUDE <regex>...] [UNBATCHED])
#
# UNBATCHED compiles the library's files one by one (see quorvel_batch), for files that are
# large optimisation units: batched, g++ -O1 can take minutes and gigabytes on them.
#
# Declares the package in the current folder: a static library of every .cpp below the
# folder (tests/ excluded), or an interface library when there is none, and one GoogleTest
# binary `<name>_tests` of tests/*.cpp registered with CTest. Include roots are engine/,
# platform/ and the repository root for every package.
function(quorvel_package name)
  cmake_parse_arguments(PKG "UNBATCHED" "" "DEPS;LIBS;TEST_DEPS;TEST_LIBS;EXCLUDE;FOLDERS" ${ARGN})
  file(GLOB_RECURSE srcs CONFIGURE_DEPENDS RELATIVE ${CMAKE_CURRENT_SOURCE_DIR}
    ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp ${CMAKE_CURRENT_SOURCE_DIR}/*.c)
  list(FILTER srcs EXCLUDE REGEX "^(tests|benches|tools)/")
  foreach(rx IN LISTS PKG_EXCLUDE)
    list(FILTER srcs EXCLUDE REGEX "${rx}")
  endforeach()
  set(roots ${PROJECT_SOURCE_DIR}/engine ${PROJECT_SOURCE_DIR}/platform ${PROJECT_SOURCE_DIR})
  if(srcs)
    add_library(${name} STATIC ${srcs})
    if(NOT PKG_UNBATCHED)
      quorvel_batch(${name})
    endif()
    target_include_directories(${name} PUBLIC ${roots})
    target_link_libraries(${name} PUBLIC ${PKG_DEPS} ${PKG_LIBS} Threads::Threads)
  else()
    add_library(${name} INTERFACE)
    target_include_directories(${name} INTERFACE ${roots})
    target_link_libraries(${name} INTERFACE ${PKG_DEPS} ${PKG_LIBS} Threads::Threads)
  endif()

  if(QUORVEL_BUILD_TESTS)
    file(GLOB tests CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/tests/*.cpp)
    if(tests)
      add_executable(${name}_tests ${tests})
      quorvel_batch(${name}_tests)
      target_link_libraries(${name}_tests PRIVATE ${name} ${PKG_TEST_DEPS} ${PKG_TEST_LIBS}
        GTest::gtest GTest::gmock quorvel_test_main)
      target_include_directories(${name}_tests PRIVATE ${CMAKE_CURRENT_SOURCE_DIR}/tests)
      quorvel_readme_examples(${name}_tests)
      # Tests run in the package folder, so fixtures are read as "tests/...": no absolute
      # path enters the flags and ccache hits carry over between clones.
      # Listed when CTest runs, not at build time: the build never executes a test binary.
      # Listing takes well under a second, but a loaded two-core machine can take longer than the
      # default five seconds to start a large binary.
      gtest_discover_tests(${name}_tests DISCOVERY_MODE PRE_TEST DISCOVERY_TIMEOUT 60
        WORKING_DIRECTORY ${CMAKE_CURRENT_SOURCE_DIR}
        PROPERTIES LABELS ${name})
    endif()
    # Mistakes that must not compile, each stopped by the assertion naming what to write
    # (cmake/expect_compile_error.cmake).
    file(GLOB mistakes CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/tests/compile_errors/*.cpp)
    foreach(src IN LISTS mistakes)
      get_filename_component(stem ${src} NAME_WE)
      add_test(NAME ${name}.compile_error.${stem}
        COMMAND ${CMAKE_COMMAND} -DCOMPILER=${CMAKE_CXX_COMPILER} -DSOURCE=${src} -DROOT=${PROJECT_SOURCE_DIR}
                -P ${PROJECT_SOURCE_DIR}/cmake/expect_compile_error.cmake)
      set_tests_properties(${name}.compile_error.${stem} PROPERTIES LABELS ${name})
    endforeach()
  endif()
endfunction()

# quorvel_embed(<target> <symbol> <file> [TEXT])
#
# Puts the bytes of <file> (relative to the current folder) into <target> as
# `const unsigned char <symbol>[]` and `<symbol>_size`, so nothing is read at run time.
# With TEXT, <symbol> is a qualified name defined as a `const std::string_view` of the text.
# A project outside the tree has it after `include(<tree>/cmake/quorvel.cmake)`.
function(quorvel_embed target symbol file)
  cmake_parse_arguments(EMB "TEXT" "" "" ${ARGN})
  set(input ${CMAKE_CURRENT_SOURCE_DIR}/${file})
  string(REPLACE "::" "_" stem "${symbol}")
  set(output ${CMAKE_CURRENT_BINARY_DIR}/embedded/${stem}.cpp)
  set(text_flag)
  if(EMB_TEXT)
    set(text_flag -DTEXT=ON)
  endif()
  # The script beside this file, so a project outside the tree that includes it has it too.
  set(script ${CMAKE_CURRENT_FUNCTION_LIST_DIR}/embed_file.cmake)
  add_custom_command(OUTPUT ${output}
    COMMAND ${CMAKE_COMMAND} -DINPUT=${input} -DOUTPUT=${output} -DSYMBOL=${symbol} ${text_flag}
            -P ${script}
    DEPENDS ${input} ${script}
    VERBATIM)
  target_sources(${target} PRIVATE ${output})
endfunction()
