# Writes a C++ source that holds one file's bytes as a constant, so the program carries the file
# without reading it at run time.
#   cmake -DINPUT=<file> -DOUTPUT=<file.cpp> -DSYMBOL=<name> -DNAMESPACE=<ns> [-DTEXT=ON]
#         -P embed_file.cmake
# By default the source defines `const unsigned char <name>[]` and `const std::size_t
# <name>_size`; with TEXT it defines `const std::string_view <name>` instead. Either way the
# bytes carry one trailing zero beyond the size, so a text can also be read as a C string.
if(NOT INPUT OR NOT OUTPUT OR NOT SYMBOL OR NOT NAMESPACE)
  message(FATAL_ERROR "embed_file.cmake needs INPUT, OUTPUT, SYMBOL and NAMESPACE")
endif()
file(READ "${INPUT}" hex HEX)
string(LENGTH "${hex}" hex_length)
math(EXPR size "${hex_length} / 2")
get_filename_component(input_name "${INPUT}" NAME)
if(TEXT)
  # Character literals: a plain char array cannot take values above 0x7f as numbers.
  string(REGEX REPLACE "([0-9a-f][0-9a-f])" "'\\\\x\\1'," bytes "${hex}")
  string(REPEAT "'....'," 16 row)
  string(REGEX REPLACE "(${row})" "\\1\n  " bytes "${bytes}")
  set(body "#include <string_view>

namespace ${NAMESPACE} {
namespace {
constexpr char kBytes[] = {
  ${bytes}'\\0'};
}  // namespace
extern const std::string_view ${SYMBOL};
const std::string_view ${SYMBOL}(kBytes, ${size});
}  // namespace ${NAMESPACE}
")
else()
  string(REGEX REPLACE "([0-9a-f][0-9a-f])" "0x\\1," bytes "${hex}")
  string(REPEAT "0x..," 16 row)
  string(REGEX REPLACE "(${row})" "\\1\n  " bytes "${bytes}")
  set(body "#include <cstddef>

namespace ${NAMESPACE} {
extern const unsigned char ${SYMBOL}[];
extern const std::size_t ${SYMBOL}_size;
const unsigned char ${SYMBOL}[] = {
  ${bytes}0x00};
const std::size_t ${SYMBOL}_size = ${size};
}  // namespace ${NAMESPACE}
")
endif()
file(WRITE "${OUTPUT}.tmp" "// Generated at build time from ${input_name}; do not edit.\n${body}")
file(COPY_FILE "${OUTPUT}.tmp" "${OUTPUT}" ONLY_IF_DIFFERENT)
file(REMOVE "${OUTPUT}.tmp")
