# Install rules of the Linux desktop client, and the Debian package that CPack makes of them
# (tools/package-deb.sh). Destinations are relative, so the package installs under /usr.
include(GNUInstallDirs)

set(KOLRA_LINUX_PACKAGING ${CMAKE_CURRENT_LIST_DIR})
set(KOLRA_ICON_THEME ${CMAKE_BINARY_DIR}/hicolor)

# The desktop icons, drawn by the artwork generator at every size of the icon theme.
add_custom_command(OUTPUT ${KOLRA_ICON_THEME}/512x512/apps/kolra.png
                   COMMAND kolra-artwork --icons ${KOLRA_ICON_THEME}
                   DEPENDS kolra-artwork VERBATIM)
add_custom_target(kolra-icons ALL DEPENDS ${KOLRA_ICON_THEME}/512x512/apps/kolra.png)
# Everything the package holds; tools/package-deb.sh builds this and nothing more.
add_custom_target(kolra-package-files)
add_dependencies(kolra-package-files kolra kolra-icons)

configure_file(${KOLRA_LINUX_PACKAGING}/org.kolra.Kolra.metainfo.xml.in
               ${CMAKE_BINARY_DIR}/org.kolra.Kolra.metainfo.xml @ONLY)
configure_file(${KOLRA_LINUX_PACKAGING}/changelog.in ${CMAKE_BINARY_DIR}/changelog @ONLY)
foreach(page ${CMAKE_BINARY_DIR}/changelog ${KOLRA_LINUX_PACKAGING}/kolra.1
             ${KOLRA_LINUX_PACKAGING}/kolra-tunneld.8)
  get_filename_component(name ${page} NAME)
  set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${page})
  execute_process(COMMAND gzip -9 -n -c INPUT_FILE ${page} OUTPUT_FILE ${CMAKE_BINARY_DIR}/${name}.gz
                  COMMAND_ERROR_IS_FATAL ANY)
endforeach()

install(TARGETS kolra RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
install(FILES ${KOLRA_LINUX_PACKAGING}/kolra.desktop
        DESTINATION ${CMAKE_INSTALL_DATADIR}/applications)
install(FILES ${CMAKE_BINARY_DIR}/kolra.1.gz DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
install(FILES ${CMAKE_BINARY_DIR}/org.kolra.Kolra.metainfo.xml
        DESTINATION ${CMAKE_INSTALL_DATADIR}/metainfo)
install(DIRECTORY ${KOLRA_ICON_THEME}/ DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor)
install(FILES ${KOLRA_LINUX_PACKAGING}/copyright ${CMAKE_BINARY_DIR}/changelog.gz
        DESTINATION ${CMAKE_INSTALL_DOCDIR})

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME kolra)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_CONTACT "Kolra developers <dev@kolra.example>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "client for a decentralised VPN service")
set(CPACK_DEBIAN_PACKAGE_DESCRIPTION
    "Kolra signs the user in to the service, lists the exit nodes that independent\n"
    "providers run and connects through the one picked, over WireGuard. kolra://\n"
    "links opened in a browser go to the user's running client.")
string(JOIN "" CPACK_DEBIAN_PACKAGE_DESCRIPTION ${CPACK_DEBIAN_PACKAGE_DESCRIPTION})
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION net)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
# Shared libraries (libcurl among them) are found by dpkg-shlibdeps; the tools that the client
# runs (WireGuard's, a resolvconf provider, nft for the kill switch and the tunnels' guards), the
# Qt platform plugins it loads, the system's root certificates, which libcurl reads without
# linking anything, and libsecret, which QtKeychain opens at run time for the Secret Service, are
# named here.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# wg-quick sets a tunnel's DNS servers through resolvconf.
set(CPACK_DEBIAN_PACKAGE_DEPENDS
    "wireguard-tools, openresolv | resolvconf, nftables, qt6-qpa-plugins, ca-certificates, libsecret-1-0")
set(CPACK_STRIP_FILES ON)
set(CPACK_INSTALL_DEFAULT_DIRECTORY_PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ
    GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)
# The desktop, MIME and icon caches are refreshed by the triggers of desktop-file-utils,
# shared-mime-info and the icon theme, so the client alone needs no maintainer scripts. The
# tunnel service, where this build has it, installs its own files; its maintainer scripts do
# what dh_installsysusers and dh_installsystemd would write (group, enable, daemon-reload).
if(TARGET kolra-tunneld)
  add_dependencies(kolra-package-files kolra-tunneld)
  install(FILES ${CMAKE_BINARY_DIR}/kolra-tunneld.8.gz DESTINATION ${CMAKE_INSTALL_MANDIR}/man8)
  # deb-systemd-helper comes from init-system-helpers, which is essential.
  string(APPEND CPACK_DEBIAN_PACKAGE_DEPENDS
         ", systemd | systemd-standalone-sysusers | systemd-sysusers")
  foreach(script postinst prerm postrm)
    list(APPEND CPACK_DEBIAN_PACKAGE_CONTROL_EXTRA ${KOLRA_LINUX_PACKAGING}/tunneld/${script})
  endforeach()
  set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
endif()
include(CPack)
