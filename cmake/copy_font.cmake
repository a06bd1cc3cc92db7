# Copies the icon font when the npm package is installed; without it the interface still
# works, only its icons are missing.
if(EXISTS "${FONT}")
  execute_process(COMMAND ${CMAKE_COMMAND} -E copy_if_different "${FONT}" "${DEST}")
endif()
