# fh_install_desktop_program(TARGET target ID id NAME name COMMENT text ICON svg
#                            [CATEGORIES "A;B"] [COMPONENT c] [EXCLUDE_FROM_ALL])
#
# Installs a desktop program the freedesktop way: the executable to bin/, a
# desktop entry <id>.desktop to share/applications/ and the scalable icon
# <id>.svg to share/icons/hicolor/scalable/apps/. The entry starts the program
# by its name, so it works for any install prefix on the PATH; the window
# shell sets its program name to <id>, which matches StartupWMClass.

set(FH_DESKTOP_ENTRY_TEMPLATE "${CMAKE_CURRENT_LIST_DIR}/desktop-entry.in")

# Folders the install makes are 0755 whatever the builder's umask (a Debian
# package's folders must be).
set(CMAKE_INSTALL_DEFAULT_DIRECTORY_PERMISSIONS
    OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)

function(fh_install_desktop_program)
  cmake_parse_arguments(D "EXCLUDE_FROM_ALL" "TARGET;ID;NAME;COMMENT;ICON;COMPONENT" "CATEGORIES" ${ARGN})
  foreach(required TARGET ID NAME COMMENT ICON)
    if(NOT D_${required})
      message(FATAL_ERROR "fh_install_desktop_program: ${required} is required")
    endif()
  endforeach()
  if(NOT D_CATEGORIES)
    set(D_CATEGORIES "Utility")
  endif()
  if(NOT D_COMPONENT)
    set(D_COMPONENT "${D_ID}")
  endif()
  set(extra "")
  if(D_EXCLUDE_FROM_ALL)
    set(extra EXCLUDE_FROM_ALL)
  endif()

  include(GNUInstallDirs)
  set(FH_DESKTOP_ID "${D_ID}")
  set(FH_DESKTOP_NAME "${D_NAME}")
  set(FH_DESKTOP_COMMENT "${D_COMMENT}")
  get_target_property(FH_DESKTOP_EXEC ${D_TARGET} OUTPUT_NAME)
  if(NOT FH_DESKTOP_EXEC)
    set(FH_DESKTOP_EXEC "${D_TARGET}")
  endif()
  list(JOIN D_CATEGORIES ";" FH_DESKTOP_CATEGORIES)
  set(entry "${CMAKE_CURRENT_BINARY_DIR}/${D_ID}.desktop")
  configure_file("${FH_DESKTOP_ENTRY_TEMPLATE}" "${entry}" @ONLY)

  get_filename_component(icon "${D_ICON}" ABSOLUTE BASE_DIR "${CMAKE_CURRENT_SOURCE_DIR}")
  install(TARGETS ${D_TARGET} RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT ${D_COMPONENT} ${extra})
  install(FILES "${entry}" DESTINATION ${CMAKE_INSTALL_DATADIR}/applications COMPONENT ${D_COMPONENT} ${extra})
  install(FILES "${icon}" DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/scalable/apps
          RENAME "${D_ID}.svg" COMPONENT ${D_COMPONENT} ${extra})
endfunction()
