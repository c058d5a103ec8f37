# Writes OUTPUT, the page INPUT with each stylesheet and script it links from its own
# folder (`<link rel="stylesheet" href="NAME.css">`, `<script src="NAME.js"></script>`)
# put inline, so that the page works alone: served, or opened as a file. Run as
# `cmake -P` at build time.
file(READ "${INPUT}" page)
get_filename_component(folder "${INPUT}" DIRECTORY)
string(REGEX MATCHALL "<link rel=\"stylesheet\" href=\"[a-z_-]+\\.css\">|<script src=\"[a-z_-]+\\.js\"></script>" links
       "${page}")
foreach(link IN LISTS links)
  string(REGEX REPLACE ".*(href|src)=\"([a-z_-]+\\.[a-z]+)\".*" "\\2" name "${link}")
  file(READ "${folder}/${name}" content)
  if(name MATCHES "\\.css$")
    set(inline "<style>\n${content}</style>")
  else()
    set(inline "<script>\n${content}</script>")
  endif()
  string(REPLACE "${link}" "${inline}" page "${page}")
endforeach()
file(WRITE "${OUTPUT}.new" "${page}")
# Left untouched when the same, so that what depends on it is not rebuilt.
file(COPY_FILE "${OUTPUT}.new" "${OUTPUT}" ONLY_IF_DIFFERENT)
file(REMOVE "${OUTPUT}.new")
