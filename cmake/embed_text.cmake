# Writes OUTPUT, a header that holds the file INPUT as the char array constant NAME, so
# that a page is served from the program itself. Run as `cmake -P` at build time.
file(READ "${INPUT}" content)
string(FIND "${content}" ")embedded\"" clash)
if(NOT clash EQUAL -1)
  message(FATAL_ERROR "${INPUT} holds the raw string's end marker")
endif()
file(WRITE "${OUTPUT}.new" "#pragma once\n\n// Made from ${FILE_NAME} by cmake/embed_text.cmake.\nnamespace brantholm {\n\ninline constexpr char ${NAME}[] = R\"embedded(${content})embedded\";\n\n}  // namespace brantholm\n")
# Left untouched when the same, so that what includes it is not rebuilt.
file(COPY_FILE "${OUTPUT}.new" "${OUTPUT}" ONLY_IF_DIFFERENT)
file(REMOVE "${OUTPUT}.new")
