# Cross-building for Windows with the MinGW SDK (tools/build-windows.sh): the pieces that differ
# from the native build. cpp-httplib is a header in the SDK, not a pkg-config library.
find_path(KOLRA_HTTPLIB_INCLUDE httplib.h REQUIRED)
foreach(name PkgConfig::HTTPLIB PkgConfig::CPP_HTTPLIB)
  add_library(${name} INTERFACE IMPORTED)
  target_include_directories(${name} INTERFACE ${KOLRA_HTTPLIB_INCLUDE})
  target_link_libraries(${name} INTERFACE ws2_32 crypt32)
endforeach()

# Windows headers must not define min/max or the many short macros that clash with nlohmann-json
# and the standard library.
add_compile_definitions(NOMINMAX WIN32_LEAN_AND_MEAN)

# The development control plane and the tests that need it, network namespaces or root are
# POSIX programs: they stay in the native build.
set(KOLRA_HOST_ONLY_DIRS tools/devplane bench tests/devplane tests/e2e tests/tunnel_e2e)

# CTest runs the test programs under Wine.
configure_file(${CMAKE_SOURCE_DIR}/tools/win/wine-run.sh.in ${CMAKE_BINARY_DIR}/wine-run.sh @ONLY
               FILE_PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE
               WORLD_READ WORLD_EXECUTE)
set(CMAKE_CROSSCOMPILING_EMULATOR ${CMAKE_BINARY_DIR}/wine-run.sh)

include(${CMAKE_CURRENT_LIST_DIR}/windows_runtime.cmake)

# kolra.exe's resources are compiled by windres. They and the installer, which packs the
# targets, are set up once all targets exist.
enable_language(RC)
cmake_language(DEFER DIRECTORY ${CMAKE_SOURCE_DIR} CALL include
               ${CMAKE_SOURCE_DIR}/cmake/windows_resources.cmake)
cmake_language(DEFER DIRECTORY ${CMAKE_SOURCE_DIR} CALL include
               ${CMAKE_SOURCE_DIR}/cmake/windows_installer.cmake)

# The client's flows under Wine against the native build's development control plane (build/,
# made first by tools/test.sh); skipped where that build is missing.
add_test(NAME flows_under_wine
         COMMAND xvfb-run -a bash ${CMAKE_SOURCE_DIR}/tools/win/test-flows.sh ${CMAKE_BINARY_DIR}
                 ${CMAKE_SOURCE_DIR}/build)
set_tests_properties(flows_under_wine PROPERTIES TIMEOUT 180 SKIP_RETURN_CODE 77 LABELS flows)
