# The NSIS installer build-windows/Kolra-<version>-setup.exe: kolra.exe, the DLLs and Qt plugins
# it loads (KOLRA_WIN_DLLS, KOLRA_WIN_PLUGINS of windows_runtime.cmake) and kolra.ico.
find_program(KOLRA_MAKENSIS makensis REQUIRED)

set(install_lines "!macro INSTALL_FILES\n  SetOutPath \"$INSTDIR\"\n")
set(remove_lines "!macro REMOVE_FILES\n")
foreach(file ${CMAKE_BINARY_DIR}/kolra.exe ${CMAKE_BINARY_DIR}/kolra.ico ${KOLRA_WIN_DLLS})
  get_filename_component(name ${file} NAME)
  string(APPEND install_lines "  File \"${CMAKE_BINARY_DIR}/${name}\"\n")
  string(APPEND remove_lines "  Delete \"$INSTDIR\\${name}\"\n")
endforeach()
set(folders)
foreach(plugin ${KOLRA_WIN_PLUGINS})
  get_filename_component(folder ${plugin} DIRECTORY)
  get_filename_component(name ${plugin} NAME)
  string(APPEND install_lines "  SetOutPath \"$INSTDIR\\${folder}\"\n"
                              "  File \"${KOLRA_WIN_PLUGIN_DIR}/${plugin}\"\n")
  string(APPEND remove_lines "  Delete \"$INSTDIR\\${folder}\\${name}\"\n")
  list(APPEND folders ${folder})
endforeach()
list(REMOVE_DUPLICATES folders)
foreach(folder ${folders})
  string(APPEND remove_lines "  RMDir \"$INSTDIR\\${folder}\"\n")
endforeach()
file(WRITE ${CMAKE_BINARY_DIR}/installer_files.nsh
     "${install_lines}  SetOutPath \"$INSTDIR\"\n!macroend\n${remove_lines}!macroend\n")

set(KOLRA_INSTALLER ${CMAKE_BINARY_DIR}/Kolra-${PROJECT_VERSION}-setup.exe)
add_custom_command(
  OUTPUT ${KOLRA_INSTALLER}
  COMMAND ${KOLRA_MAKENSIS} -V2 -DVERSION=${PROJECT_VERSION} -DBUILD_DIR=${CMAKE_BINARY_DIR}
          -DFILES=${CMAKE_BINARY_DIR}/installer_files.nsh
          ${CMAKE_SOURCE_DIR}/packaging/windows/kolra.nsi
  DEPENDS kolra ${CMAKE_SOURCE_DIR}/packaging/windows/kolra.nsi
          ${CMAKE_BINARY_DIR}/installer_files.nsh
  COMMENT "Packing the installer Kolra-${PROJECT_VERSION}-setup.exe")
add_custom_target(installer ALL DEPENDS ${KOLRA_INSTALLER})

add_test(NAME installer_under_wine
         COMMAND xvfb-run -a bash ${CMAKE_SOURCE_DIR}/tools/win/test-installer.sh ${KOLRA_INSTALLER}
                 ${CMAKE_BINARY_DIR})
set_tests_properties(installer_under_wine PROPERTIES TIMEOUT 240 LABELS installer)
