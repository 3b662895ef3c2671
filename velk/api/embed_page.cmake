# Turns a file into a C++ source holding its bytes: cmake -DIN=page.html -DOUT=page.cpp -DNAME=SYMBOL -P this.
file(READ "${IN}" content HEX)
string(LENGTH "${content}" hex_length)
math(EXPR size "${hex_length} / 2")
string(REGEX REPLACE "([0-9a-f][0-9a-f])" "0x\\1," bytes "${content}")
string(REGEX REPLACE "(0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,)" "\\1\n" bytes "${bytes}")
file(WRITE "${OUT}.tmp" "// Generated from ${IN} at build time; do not edit.\n#include <cstddef>\n\nnamespace velk::api {\nextern const unsigned char ${NAME}[];\nextern const std::size_t ${NAME}_SIZE;\nconst unsigned char ${NAME}[] = {\n${bytes}0x00};\nconst std::size_t ${NAME}_SIZE = ${size};\n}  // namespace velk::api\n")
file(RENAME "${OUT}.tmp" "${OUT}")
