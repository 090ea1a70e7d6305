# Copies the DLLs and Qt plugins the programs load into the build folder, so that kolra.exe and
# every test program run from there (under Wine or on Windows) with nothing on PATH.
get_filename_component(kolra_qt_root "${Qt6_DIR}/../../.." ABSOLUTE)
set(kolra_sdk_root "${KOLRA_WIN_SDK_ROOT}")

set(KOLRA_WIN_DLLS
  ${kolra_qt_root}/bin/Qt6Core.dll
  ${kolra_qt_root}/bin/Qt6Gui.dll
  ${kolra_qt_root}/bin/Qt6Widgets.dll
  ${kolra_qt_root}/bin/Qt6Network.dll
  ${kolra_sdk_root}/mingw64/bin/libcurl.dll
  ${kolra_sdk_root}/mingw64/bin/libqt6keychain.dll
  ${kolra_sdk_root}/mingw64/runtime/libgcc_s_seh-1.dll
  ${kolra_sdk_root}/mingw64/runtime/libstdc++-6.dll
  ${kolra_sdk_root}/mingw64/runtime/libwinpthread-1.dll
  CACHE INTERNAL "DLLs kolra.exe needs")
set(KOLRA_WIN_PLUGINS platforms/qwindows.dll styles/qwindowsvistastyle.dll imageformats/qico.dll
  CACHE INTERNAL "Qt plugins kolra.exe needs, relative to the plugin folder")
set(KOLRA_WIN_PLUGIN_DIR ${kolra_qt_root}/plugins CACHE INTERNAL "")

# The test programs need a few more: Qt Test, the offscreen platform, OpenSSL for the HTTPS
# test servers.
set(test_dlls ${kolra_qt_root}/bin/Qt6Test.dll ${kolra_sdk_root}/mingw64/bin/libssl-3-x64.dll
  ${kolra_sdk_root}/mingw64/bin/libcrypto-3-x64.dll)
file(COPY ${KOLRA_WIN_DLLS} ${test_dlls} DESTINATION ${CMAKE_BINARY_DIR})
foreach(plugin ${KOLRA_WIN_PLUGINS} platforms/qoffscreen.dll)
  get_filename_component(folder ${plugin} DIRECTORY)
  file(COPY ${KOLRA_WIN_PLUGIN_DIR}/${plugin} DESTINATION ${CMAKE_BINARY_DIR}/${folder})
endforeach()
