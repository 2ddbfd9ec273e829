# Writes a C++ header holding the given text files as string constants.
#   cmake -DOUT=<header> -DNAMES="kA|kB" -DFILES="a.js|b.js" -P embed_text.cmake
string(REPLACE "|" ";" NAMES "${NAMES}")
string(REPLACE "|" ";" FILES "${FILES}")
file(WRITE "${OUT}.tmp" "// Generated from the host's init scripts; do not edit.\n#pragma once\n")
list(LENGTH NAMES n)
math(EXPR last "${n} - 1")
foreach(i RANGE ${last})
  list(GET NAMES ${i} name)
  list(GET FILES ${i} path)
  file(READ "${path}" text)
  file(APPEND "${OUT}.tmp" "inline constexpr char ${name}[] = R\"velmari_js(${text})velmari_js\";\n")
endforeach()
file(RENAME "${OUT}.tmp" "${OUT}")
