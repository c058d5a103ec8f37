# The icon, application manifest and version resource of each Windows executable, all
# from this project's version and the copyright line of LICENSE.
file(STRINGS ${PROJECT_SOURCE_DIR}/LICENSE BRANTHOLM_COPYRIGHT REGEX "^Copyright " LIMIT_COUNT 1)

# Gives `target` its resources; `description` is the file description Windows shows.
function(add_windows_resources target description)
  set(BRANTHOLM_RC_FILE ${target})
  set(BRANTHOLM_RC_DESCRIPTION "${description}")
  set(BRANTHOLM_RC_ICON ${PROJECT_SOURCE_DIR}/resources/brantholm.ico)
  # The manifest names the program and its version.
  set(BRANTHOLM_RC_MANIFEST ${CMAKE_CURRENT_BINARY_DIR}/${target}.manifest)
  configure_file(${PROJECT_SOURCE_DIR}/resources/app.manifest ${BRANTHOLM_RC_MANIFEST} @ONLY)
  set(rc ${CMAKE_CURRENT_BINARY_DIR}/${target}_resources.rc)
  configure_file(${PROJECT_SOURCE_DIR}/resources/version.rc.in ${rc} @ONLY)
  target_sources(${target} PRIVATE ${rc})
  # The .rc names these files rather than including them, so CMake cannot see them.
  set_source_files_properties(${rc} PROPERTIES OBJECT_DEPENDS "${BRANTHOLM_RC_ICON};${BRANTHOLM_RC_MANIFEST}")
endfunction()
