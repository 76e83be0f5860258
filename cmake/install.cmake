# What `cmake --install` puts under the prefix, and the Debian package cpack makes of it: the
# program, its menu entry, icons and AppStream data, the udev rule that opens the board to the
# logged-in user, the firmware with its upload script, and the self-test vectors.
include(GNUInstallDirs)

set(TAVREL_APP_ID org.tavrel.Tavrel)
set(pkg ${PROJECT_SOURCE_DIR}/packaging/linux)

install(TARGETS tavrel RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
install(FILES ${pkg}/${TAVREL_APP_ID}.desktop DESTINATION ${CMAKE_INSTALL_DATADIR}/applications)
install(FILES ${pkg}/${TAVREL_APP_ID}.metainfo.xml DESTINATION ${CMAKE_INSTALL_DATADIR}/metainfo)
install(FILES ${pkg}/${TAVREL_APP_ID}.svg DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/scalable/apps)
# udev reads lib/udev/rules.d under /usr and /usr/local alike, never a multiarch folder.
install(FILES ${pkg}/60-tavrel.rules DESTINATION lib/udev/rules.d)
install(FILES ${PROJECT_SOURCE_DIR}/protocol/vectors/vectors.txt DESTINATION ${CMAKE_INSTALL_DATADIR}/tavrel)

# Bitmap icons for menus that do not draw SVG, rendered from the one drawing at build time.
find_program(RSVG_CONVERT rsvg-convert)
if(RSVG_CONVERT)
  set(icons)
  foreach(size 48 128 256)
    set(png ${PROJECT_BINARY_DIR}/icons/${size}x${size}/${TAVREL_APP_ID}.png)
    add_custom_command(OUTPUT ${png}
      COMMAND ${CMAKE_COMMAND} -E make_directory ${PROJECT_BINARY_DIR}/icons/${size}x${size}
      COMMAND ${RSVG_CONVERT} -w ${size} -h ${size} -o ${png} ${pkg}/${TAVREL_APP_ID}.svg
      DEPENDS ${pkg}/${TAVREL_APP_ID}.svg
      COMMENT "Rendering the ${size} px icon"
      VERBATIM)
    list(APPEND icons ${png})
    install(FILES ${png} DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/${size}x${size}/apps)
  endforeach()
  add_custom_target(tavrel_icons ALL DEPENDS ${icons})
else()
  message(WARNING "rsvg-convert not found (Debian package librsvg2-bin): the install has no PNG icons")
endif()

if(TARGET tavrel_fw)
  install(FILES ${TAVREL_FW_HEX} ${TAVREL_FW_VERSION_FILE} DESTINATION ${CMAKE_INSTALL_DATADIR}/tavrel/firmware)
  install(PROGRAMS ${PROJECT_SOURCE_DIR}/firmware/upload DESTINATION ${CMAKE_INSTALL_DATADIR}/tavrel/firmware)
endif()

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME tavrel)
set(CPACK_PACKAGE_VENDOR Tavrel)
set(CPACK_PACKAGE_CONTACT "Tavrel developers <tavrel@localhost>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "Arduino Mega 2560 as a USB oscilloscope, signal generator and multimeter")
string(CONCAT CPACK_PACKAGE_DESCRIPTION
    "Tavrel turns an Arduino Mega 2560 running its instrument firmware into a one-to-four channel\n"
    "oscilloscope, a two-output signal generator and a seven-function multimeter. Its udev rule lets\n"
    "the logged-in user open the board without joining a group and keeps ModemManager off it.")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES TRUE)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION electronics)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# firmware/upload flashes the board with avrdude; the program runs without it.
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS avrdude)
set(CPACK_DEBIAN_PACKAGE_CONTROL_EXTRA ${pkg}/postinst ${pkg}/postrm)
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION TRUE)
include(CPack)
