# cmake -DINPUT=<file> -DOUTPUT=<file.cpp> -DSYMBOL=<name> [-DTEXT=ON] -P embed_file.cmake
# Writes a source defining `const unsigned char SYMBOL[]` and `SYMBOL_size` with the file's bytes.
# With TEXT, SYMBOL is a qualified name (a::b::NAME) and becomes a `const std::string_view` over
# the bytes, constant-initialised so other static tables may refer to it.
file(READ "${INPUT}" hex HEX)
string(LENGTH "${hex}" length)
math(EXPR size "${length} / 2")
string(REGEX REPLACE "([0-9a-f][0-9a-f])" "0x\\1," bytes "${hex}")
string(REGEX REPLACE "((0x..,){24})" "\\1\n" bytes "${bytes}")
if(TEXT)
  # Hex escapes keep bytes above 0x7f (UTF-8 in comments) exact in a plain char array.
  string(REGEX REPLACE "([0-9a-f][0-9a-f])" "\\\\x\\1" escaped "${hex}")
  string(REGEX REPLACE "((\\\\x..){32})" "\\1\"\n\"" escaped "${escaped}")
  string(REGEX MATCH "^(.*)::([A-Za-z_0-9]+)$" matched "${SYMBOL}")
  set(ns "${CMAKE_MATCH_1}")
  set(name "${CMAKE_MATCH_2}")
  file(WRITE "${OUTPUT}.tmp" "// Generated from ${name}'s source file at build time.\n#include <string_view>\n"
    "namespace {\nconst char bytes[] =\n\"${escaped}\";\n}  // namespace\n"
    "namespace ${ns} {\nextern const std::string_view ${name};\n"
    "const std::string_view ${name}{bytes, ${size}};\n}  // namespace ${ns}\n")
else()
  file(WRITE "${OUTPUT}.tmp" "// Generated from ${SYMBOL}'s source file at build time.\n#include <cstddef>\n"
    "extern const unsigned char ${SYMBOL}[];\nextern const std::size_t ${SYMBOL}_size;\n"
    "alignas(4) const unsigned char ${SYMBOL}[] = {\n${bytes}\n};\nconst std::size_t ${SYMBOL}_size = ${size};\n")
endif()
file(COPY_FILE "${OUTPUT}.tmp" "${OUTPUT}" ONLY_IF_DIFFERENT)
file(REMOVE "${OUTPUT}.tmp")
