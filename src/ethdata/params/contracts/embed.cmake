# Turns a one-line hex file into a C++ string constant holding its digits.
# Called as: cmake -DIN=<hex> -DOUT=<inc> -DNAME=<symbol> -P embed.cmake
file(READ "${IN}" digits)
string(STRIP "${digits}" digits)
if(NOT digits MATCHES "^[0-9a-fA-F]*$")
  message(FATAL_ERROR "${IN}: not a single line of hex digits")
endif()
file(WRITE "${OUT}.tmp" "// Generated from ${NAME}.hex; do not edit.\ninline constexpr char k_${NAME}[] =\n    \"${digits}\";\n")
file(COPY_FILE "${OUT}.tmp" "${OUT}" ONLY_IF_DIFFERENT)
file(REMOVE "${OUT}.tmp")
