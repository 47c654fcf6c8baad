# Writes a C++ source that holds a text file as a character array:
#   cmake -DINPUT=page.html -DOUTPUT=page.cpp -DSYMBOL=report_page_html -P embed_text.cmake
# The array is defined with external linkage; declare it as
#   extern const char SYMBOL[];
cmake_minimum_required(VERSION 3.25)
file(READ "${INPUT}" _text)
set(_delimiter "skylight_text")
string(FIND "${_text}" ")${_delimiter}\"" _clash)
if(NOT _clash EQUAL -1)
    message(FATAL_ERROR "${INPUT} holds the raw-string delimiter ${_delimiter}")
endif()
file(WRITE "${OUTPUT}.tmp" "// Made from ${INPUT} at build time; do not edit.\n"
    "extern const char ${SYMBOL}[];\n"
    "const char ${SYMBOL}[] = R\"${_delimiter}(${_text})${_delimiter}\";\n")
file(RENAME "${OUTPUT}.tmp" "${OUTPUT}")
