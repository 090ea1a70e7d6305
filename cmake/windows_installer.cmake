# The NSIS installer build-windows/Kolra-<version>-setup.exe: kolra.exe, the tunnel service
# kolra-tunneld.exe, the DLLs and Qt plugins they load (KOLRA_WIN_DLLS, KOLRA_WIN_PLUGINS of
# windows_runtime.cmake) and kolra.ico, staged stripped in build-windows/payload/ (both programs
# signed there when a certificate is given, see tools/win/sign.sh). The installer is packed again
# only when a staged file, the script or the certificate changed.
find_program(KOLRA_MAKENSIS makensis REQUIRED)
set(payload_dir ${CMAKE_BINARY_DIR}/payload)
set(sign_script ${CMAKE_SOURCE_DIR}/tools/win/sign.sh)

# The certificate in use, as a file that changes only when it does: what was signed with
# another one is signed again.
if(DEFINED ENV{KOLRA_SIGN_PFX} AND NOT "$ENV{KOLRA_SIGN_PFX}" STREQUAL "")
  file(SHA256 "$ENV{KOLRA_SIGN_PFX}" pfx_hash)
  set(KOLRA_SIGNING "signed with $ENV{KOLRA_SIGN_PFX} (sha256 ${pfx_hash})")
else()
  set(KOLRA_SIGNING "unsigned")
endif()
set(signing_stamp ${CMAKE_BINARY_DIR}/signing.txt)
file(CONFIGURE OUTPUT ${signing_stamp} CONTENT "@KOLRA_SIGNING@\n" @ONLY)

# Stages one file under payload/: stripped of symbols and debug information.
function(kolra_stage source relative)
  set(dest ${payload_dir}/${relative})
  get_filename_component(folder ${dest} DIRECTORY)
  add_custom_command(OUTPUT ${dest}
                     COMMAND ${CMAKE_COMMAND} -E make_directory ${folder}
                     COMMAND ${CMAKE_STRIP} --strip-unneeded -o ${dest} ${source}
                     DEPENDS ${source} VERBATIM)
  set(staged ${staged} ${dest} PARENT_SCOPE)
endfunction()

# Stages one of Kolra's programs under payload/: stripped whole, and signed.
function(kolra_stage_program target)
  set(dest ${payload_dir}/${target}.exe)
  add_custom_command(OUTPUT ${dest}
                     COMMAND ${CMAKE_COMMAND} -E make_directory ${payload_dir}
                     COMMAND ${CMAKE_STRIP} --strip-all -o ${dest} $<TARGET_FILE:${target}>
                     COMMAND bash ${sign_script} ${dest}
                     DEPENDS ${target} ${sign_script} ${signing_stamp} VERBATIM)
  set(staged ${staged} ${dest} PARENT_SCOPE)
endfunction()

set(staged)
kolra_stage_program(kolra)
kolra_stage_program(kolra-tunneld)
add_custom_command(OUTPUT ${payload_dir}/kolra.ico
                   COMMAND ${CMAKE_COMMAND} -E copy ${CMAKE_BINARY_DIR}/kolra.ico ${payload_dir}/
                   DEPENDS ${CMAKE_BINARY_DIR}/kolra.ico VERBATIM)
list(APPEND staged ${payload_dir}/kolra.ico)

string(CONCAT install_lines "!macro INSTALL_FILES\n  SetOutPath \"$INSTDIR\"\n"
       "  File \"${payload_dir}/kolra.exe\"\n  File \"${payload_dir}/kolra-tunneld.exe\"\n"
       "  File \"${payload_dir}/kolra.ico\"\n")
string(CONCAT remove_lines "!macro REMOVE_FILES\n  Delete \"$INSTDIR\\kolra.exe\"\n"
       "  Delete \"$INSTDIR\\kolra-tunneld.exe\"\n  Delete \"$INSTDIR\\kolra.ico\"\n")
foreach(dll ${KOLRA_WIN_DLLS})
  get_filename_component(name ${dll} NAME)
  kolra_stage(${dll} ${name})
  string(APPEND install_lines "  File \"${payload_dir}/${name}\"\n")
  string(APPEND remove_lines "  Delete \"$INSTDIR\\${name}\"\n")
endforeach()
set(folders)
foreach(plugin ${KOLRA_WIN_PLUGINS})
  get_filename_component(folder ${plugin} DIRECTORY)
  get_filename_component(name ${plugin} NAME)
  kolra_stage(${KOLRA_WIN_PLUGIN_DIR}/${plugin} ${plugin})
  string(APPEND install_lines "  SetOutPath \"$INSTDIR\\${folder}\"\n"
                              "  File \"${payload_dir}/${plugin}\"\n")
  string(APPEND remove_lines "  Delete \"$INSTDIR\\${folder}\\${name}\"\n")
  list(APPEND folders ${folder})
endforeach()
list(REMOVE_DUPLICATES folders)
foreach(folder ${folders})
  string(APPEND remove_lines "  RMDir \"$INSTDIR\\${folder}\"\n")
endforeach()
string(CONCAT KOLRA_INSTALLER_FILES "${install_lines}  SetOutPath \"$INSTDIR\"\n!macroend\n"
       "${remove_lines}!macroend\n")
set(files_nsh ${CMAKE_BINARY_DIR}/installer_files.nsh)
file(CONFIGURE OUTPUT ${files_nsh} CONTENT "@KOLRA_INSTALLER_FILES@" @ONLY)

set(KOLRA_INSTALLER ${CMAKE_BINARY_DIR}/Kolra-${PROJECT_VERSION}-setup.exe)
set(pack_script ${CMAKE_SOURCE_DIR}/tools/win/pack-installer.sh)
add_custom_command(
  OUTPUT ${KOLRA_INSTALLER}
  COMMAND bash ${pack_script} ${PROJECT_VERSION} ${files_nsh} ${payload_dir}/kolra.ico
          ${KOLRA_INSTALLER}
  DEPENDS ${staged} ${files_nsh} ${signing_stamp} ${pack_script} ${sign_script}
          ${CMAKE_SOURCE_DIR}/packaging/windows/kolra.nsi
          ${CMAKE_SOURCE_DIR}/packaging/windows/stop_client.nsh
          ${CMAKE_SOURCE_DIR}/packaging/windows/service.nsh
  COMMENT "Packing the installer Kolra-${PROJECT_VERSION}-setup.exe"
  VERBATIM)
add_custom_target(installer ALL DEPENDS ${KOLRA_INSTALLER})

add_test(NAME installer_under_wine
         COMMAND xvfb-run -a bash ${CMAKE_SOURCE_DIR}/tools/win/test-installer.sh ${KOLRA_INSTALLER}
                 ${CMAKE_BINARY_DIR})
set_tests_properties(installer_under_wine PROPERTIES TIMEOUT 240 LABELS installer)

add_test(NAME release_under_wine
         COMMAND xvfb-run -a bash ${CMAKE_SOURCE_DIR}/tools/win/test-release.sh ${CMAKE_BINARY_DIR}
                 ${PROJECT_VERSION})
set_tests_properties(release_under_wine PROPERTIES TIMEOUT 240 LABELS installer)
