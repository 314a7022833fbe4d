# The Debian package (make package, or cpack -G DEB in a build tree): the
# program's install component "fernhollow" under /usr (the program and its
# window program in bin/) with its desktop entry,
# hicolor icons (the scalable SVG and 48/128 px PNGs rendered from it here),
# AppStream metainfo, copyright and changelog. Runtime dependencies come from
# the binary through dpkg-shlibdeps.

# The folders' mode (0755) with the install rules; CPack's own folders too.
include(DesktopInstall)
set(CPACK_INSTALL_DEFAULT_DIRECTORY_PERMISSIONS ${CMAKE_INSTALL_DEFAULT_DIRECTORY_PERMISSIONS})

set(_src ${PROJECT_SOURCE_DIR}/packaging)
set(_out ${CMAKE_BINARY_DIR}/packaging)
set(_svg ${PROJECT_SOURCE_DIR}/apps/desktop/shell/data/fernhollow.svg)
include(GNUInstallDirs)

find_program(FH_RSVG_CONVERT rsvg-convert REQUIRED)
set(_generated "")
foreach(size 48 128)
  set(png ${_out}/icons/${size}x${size}/fernhollow.png)
  add_custom_command(
    OUTPUT ${png}
    COMMAND ${CMAKE_COMMAND} -E make_directory ${_out}/icons/${size}x${size}
    COMMAND ${FH_RSVG_CONVERT} -w ${size} -h ${size} -o ${png} ${_svg}
    DEPENDS ${_svg}
    COMMENT "Rendering the ${size} px icon"
    VERBATIM)
  list(APPEND _generated ${png})
  install(FILES ${png} DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/${size}x${size}/apps COMPONENT fernhollow)
endforeach()

configure_file(${_src}/org.fernhollow.Desktop.metainfo.xml.in ${_out}/org.fernhollow.Desktop.metainfo.xml @ONLY)
configure_file(${_src}/changelog.in ${_out}/changelog @ONLY)
# Debian wants the changelog compressed with no name or time stamp inside.
add_custom_command(
  OUTPUT ${_out}/changelog.gz
  COMMAND sh -c "gzip -9n -c \"$0\" > \"$1\"" ${_out}/changelog ${_out}/changelog.gz
  DEPENDS ${_src}/changelog.in
  VERBATIM)
list(APPEND _generated ${_out}/changelog.gz)
add_custom_target(fh_package_files ALL DEPENDS ${_generated})

# The window program, beside the program that starts it from its own folder.
if(TARGET fernhollow-window)
  install(TARGETS fernhollow-window RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT fernhollow)
endif()

install(FILES ${_out}/org.fernhollow.Desktop.metainfo.xml DESTINATION ${CMAKE_INSTALL_DATADIR}/metainfo COMPONENT fernhollow)
install(FILES ${_src}/copyright ${_out}/changelog.gz DESTINATION ${CMAKE_INSTALL_DATADIR}/doc/fernhollow
        COMPONENT fernhollow)

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME fernhollow)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_CONTACT "Fernhollow Desktop Team <desktop@fernhollow.example>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "Start and stop your Fernhollow machines")
set(CPACK_PACKAGE_DESCRIPTION
    "A tray application that lists the machines of a Fernhollow account, starts\nand stops them, and keeps idle ones running on request. It warns with a\ndesktop notification before the platform stops an idle machine.")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
# Only the program's own component.
set(CPACK_INSTALL_CMAKE_PROJECTS "${CMAKE_BINARY_DIR};${PROJECT_NAME};fernhollow;/")
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_SECTION utils)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_HOMEPAGE https://fernhollow.example/desktop)
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
set(CPACK_PACKAGE_DIRECTORY ${CMAKE_BINARY_DIR}/package)
include(CPack)

add_test(NAME package_test COMMAND bash ${_src}/package_test.sh ${CMAKE_BINARY_DIR} ${PROJECT_VERSION}
                                    $<IF:$<TARGET_EXISTS:fernhollow-window>,with-window,without-window>)
set_tests_properties(package_test PROPERTIES LABELS package TIMEOUT 300 COST 15)
