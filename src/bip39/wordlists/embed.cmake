# Turns a word-list text file into a C++ array definition, byte for byte.
# Called as: cmake -DIN=<txt> -DOUT=<inc> -DNAME=<symbol> -P embed.cmake
file(READ "${IN}" hex HEX)
string(LENGTH "${hex}" len)
math(EXPR size "${len} / 2")
string(REGEX REPLACE "([0-9a-f][0-9a-f])" "0x\\1," body "${hex}")
string(REGEX REPLACE "((0x..,){32})" "\\1\n" body "${body}")
file(WRITE "${OUT}.tmp" "// Generated from ${NAME}.txt; do not edit.\nalignas(8) inline constexpr unsigned char k_${NAME}[${size}] = {\n${body}\n};\n")
file(COPY_FILE "${OUT}.tmp" "${OUT}" ONLY_IF_DIFFERENT)
file(REMOVE "${OUT}.tmp")
