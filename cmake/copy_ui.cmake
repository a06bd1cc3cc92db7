# Puts the interface beside the program. The icon font comes from the npm package that the
# set-up script installs; without it the interface still works, only its icons are missing.
file(MAKE_DIRECTORY "${DEST}")
if(EXISTS "${SOURCE}")
  file(COPY "${SOURCE}/" DESTINATION "${DEST}")
endif()
if(EXISTS "${FONT}")
  execute_process(COMMAND ${CMAKE_COMMAND} -E copy_if_different "${FONT}" "${DEST}/fontawesome.ttf")
endif()
