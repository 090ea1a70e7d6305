# Kolra Windows SDK v2: x86_64-w64-mingw32 cross toolchain (relocatable).
# The SDK root is the folder holding this file; no absolute SDK path is stored.
# Use either
#   <sdk>/qt6-mingw/bin/qt-cmake ...            (Qt's toolchain chain-loads this file)
# or
#   cmake -DCMAKE_TOOLCHAIN_FILE=<sdk>/mingw-toolchain.cmake ...
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)
set(CMAKE_C_COMPILER x86_64-w64-mingw32-gcc-posix)
set(CMAKE_CXX_COMPILER x86_64-w64-mingw32-g++-posix)
set(CMAKE_RC_COMPILER x86_64-w64-mingw32-windres)

get_filename_component(KOLRA_WIN_SDK_ROOT "${CMAKE_CURRENT_LIST_DIR}" ABSOLUTE)

# Search only the MinGW sysroot and this SDK for target libraries, headers and packages.
set(CMAKE_FIND_ROOT_PATH
    /usr/x86_64-w64-mingw32
    "${KOLRA_WIN_SDK_ROOT}/mingw64"
    "${KOLRA_WIN_SDK_ROOT}/qt6-mingw")
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# Package config dirs of this SDK (Qt6, CURL, nlohmann_json); lib/cmake and share/cmake
# entries avoid CMake's re-rooting of a prefix equal to a root path.
list(APPEND CMAKE_PREFIX_PATH
    "${KOLRA_WIN_SDK_ROOT}/qt6-mingw/lib/cmake"
    "${KOLRA_WIN_SDK_ROOT}/mingw64/lib/cmake"
    "${KOLRA_WIN_SDK_ROOT}/mingw64/share/cmake")
list(REMOVE_DUPLICATES CMAKE_PREFIX_PATH)
