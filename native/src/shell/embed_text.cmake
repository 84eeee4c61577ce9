# Writes a C++ source that defines `const std::string_view <NAME>` in namespace <NAMESPACE>
# holding the bytes of <INPUT>. Run with: cmake -DINPUT=.. -DOUTPUT=.. -DNAME=.. -DNAMESPACE=..
#   -DHEADER=.. -P embed_text.cmake
file(READ ${INPUT} hex HEX)
string(REGEX REPLACE "([0-9a-f][0-9a-f])" "'\\\\x\\1'," bytes "${hex}")
file(WRITE ${OUTPUT}.tmp
  "// Generated from ${INPUT}; do not edit.\n#include \"${HEADER}\"\n"
  "namespace ${NAMESPACE} {\nnamespace {\nconstexpr char kBytes[] = {${bytes}'\\0'};\n}\n"
  "const std::string_view ${NAME}(kBytes, sizeof(kBytes) - 1);\n}\n")
file(COPY_FILE ${OUTPUT}.tmp ${OUTPUT} ONLY_IF_DIFFERENT)
file(REMOVE ${OUTPUT}.tmp)
