# kolra.exe's resources (packaging/windows/kolra.rc.in): icon, version information and manifest.
# Set up once the target exists.
set(KOLRA_ICON ${CMAKE_SOURCE_DIR}/assets/kolra.ico)
set(KOLRA_MANIFEST ${CMAKE_BINARY_DIR}/kolra.exe.manifest)
configure_file(${CMAKE_SOURCE_DIR}/packaging/windows/kolra.exe.manifest.in ${KOLRA_MANIFEST} @ONLY)
configure_file(${CMAKE_SOURCE_DIR}/packaging/windows/kolra.rc.in ${CMAKE_BINARY_DIR}/kolra.rc @ONLY)
set_source_files_properties(${CMAKE_BINARY_DIR}/kolra.rc PROPERTIES
                            OBJECT_DEPENDS "${KOLRA_ICON};${KOLRA_MANIFEST}")
target_sources(kolra PRIVATE ${CMAKE_BINARY_DIR}/kolra.rc)
