# Writes OUTPUT, a C++ source defining the bytes of INPUT as
#   extern const char SYMBOL[]  (NUL-terminated) and
#   extern const std::size_t SYMBOL_SIZE  (without the NUL)
# in namespace NAMESPACE. Run as: cmake -DINPUT=.. -DOUTPUT=.. -DSYMBOL=..
# -DNAMESPACE=.. -DHEADER=.. -P embed_text.cmake
file(READ "${INPUT}" hex HEX)
string(LENGTH "${hex}" hex_length)
math(EXPR size "${hex_length} / 2")
string(REGEX REPLACE "([0-9a-f][0-9a-f])" "0x\\1," bytes "${hex}")
string(REGEX REPLACE "(0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,)" "\\1\n" bytes "${bytes}")
get_filename_component(name "${INPUT}" NAME)
file(WRITE "${OUTPUT}.tmp"
"// Generated from ${name} by embed_text.cmake; edit ${name} instead.
#include \"${HEADER}\"

namespace ${NAMESPACE} {

extern const char ${SYMBOL}[] = {
${bytes}0x00};
extern const std::size_t ${SYMBOL}_SIZE = ${size};

}  // namespace ${NAMESPACE}
")
file(COPY_FILE "${OUTPUT}.tmp" "${OUTPUT}" ONLY_IF_DIFFERENT)
file(REMOVE "${OUTPUT}.tmp")
