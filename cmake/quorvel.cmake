# quorvel_package(<name> [DEPS <targets>...] [LIBS <libs>...] [TEST_DEPS <targets>...]
#                 [EXCLUDE <regex>...])
#
# Declares the package in the current folder: a static library of every .cpp below the
# folder (tests/ excluded), or an interface library when there is none, and one GoogleTest
# binary `<name>_tests` of tests/*.cpp registered with CTest. Include roots are engine/,
# platform/ and the repository root for every package.
function(quorvel_package name)
  cmake_parse_arguments(PKG "" "" "DEPS;LIBS;TEST_DEPS;TEST_LIBS;EXCLUDE;FOLDERS" ${ARGN})
  file(GLOB_RECURSE srcs CONFIGURE_DEPENDS RELATIVE ${CMAKE_CURRENT_SOURCE_DIR}
    ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp ${CMAKE_CURRENT_SOURCE_DIR}/*.c)
  list(FILTER srcs EXCLUDE REGEX "^(tests|benches|tools)/")
  foreach(rx IN LISTS PKG_EXCLUDE)
    list(FILTER srcs EXCLUDE REGEX "${rx}")
  endforeach()
  set(roots ${PROJECT_SOURCE_DIR}/engine ${PROJECT_SOURCE_DIR}/platform ${PROJECT_SOURCE_DIR})
  if(srcs)
    add_library(${name} STATIC ${srcs})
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
      target_link_libraries(${name}_tests PRIVATE ${name} ${PKG_TEST_DEPS} ${PKG_TEST_LIBS}
        GTest::gtest GTest::gmock GTest::gtest_main)
      target_include_directories(${name}_tests PRIVATE ${CMAKE_CURRENT_SOURCE_DIR}/tests)
      # Tests run in the package folder, so fixtures are read as "tests/...": no absolute
      # path enters the flags and ccache hits carry over between clones.
      # Listed when CTest runs, not at build time: the build never executes a test binary.
      # Listing takes well under a second, but a loaded two-core machine can take longer than the
      # default five seconds to start a large binary.
      gtest_discover_tests(${name}_tests DISCOVERY_MODE PRE_TEST DISCOVERY_TIMEOUT 60
        WORKING_DIRECTORY ${CMAKE_CURRENT_SOURCE_DIR}
        PROPERTIES LABELS ${name})
    endif()
  endif()
endfunction()

# quorvel_embed(<target> <symbol> <file> [TEXT])
#
# Puts the bytes of <file> (relative to the current folder) into <target> as
# `const unsigned char <symbol>[]` and `<symbol>_size`, so nothing is read at run time.
# With TEXT, <symbol> is a qualified name defined as a `const std::string_view` of the text.
function(quorvel_embed target symbol file)
  cmake_parse_arguments(EMB "TEXT" "" "" ${ARGN})
  set(input ${CMAKE_CURRENT_SOURCE_DIR}/${file})
  string(REPLACE "::" "_" stem "${symbol}")
  set(output ${CMAKE_CURRENT_BINARY_DIR}/embedded/${stem}.cpp)
  set(text_flag)
  if(EMB_TEXT)
    set(text_flag -DTEXT=ON)
  endif()
  add_custom_command(OUTPUT ${output}
    COMMAND ${CMAKE_COMMAND} -DINPUT=${input} -DOUTPUT=${output} -DSYMBOL=${symbol} ${text_flag}
            -P ${PROJECT_SOURCE_DIR}/cmake/embed_file.cmake
    DEPENDS ${input} ${PROJECT_SOURCE_DIR}/cmake/embed_file.cmake
    VERBATIM)
  target_sources(${target} PRIVATE ${output})
endfunction()
