# Debian's hardening flags, as dpkg-buildflags gives them with every hardening feature on: the
# strong stack protector, format checks, fortified libc calls (_FORTIFY_SOURCE), read-only
# relocations and immediate binding (BIND_NOW). Native Linux builds only. dpkg-buildflags' own
# optimisation and debug flags are left to the build type, and _FORTIFY_SOURCE, which needs an
# optimised build, is left out of Debug builds and builds without a type.
option(KOLRA_HARDENING "Build with Debian's hardening flags (dpkg-buildflags)" ON)
if(NOT KOLRA_HARDENING OR WIN32 OR CMAKE_CROSSCOMPILING)
  return()
endif()
find_program(KOLRA_DPKG_BUILDFLAGS dpkg-buildflags)
if(NOT KOLRA_DPKG_BUILDFLAGS)
  message(STATUS "dpkg-buildflags not found: building without Debian's hardening flags")
  return()
endif()

function(kolra_hardening_flags name out)
  execute_process(
    COMMAND ${CMAKE_COMMAND} -E env
            "DEB_BUILD_MAINT_OPTIONS=hardening=+all reproducible=-fixfilepath,-fixdebugpath"
            "DEB_${name}_MAINT_STRIP=-g -O2" ${KOLRA_DPKG_BUILDFLAGS} --get ${name}
    OUTPUT_VARIABLE text OUTPUT_STRIP_TRAILING_WHITESPACE COMMAND_ERROR_IS_FATAL ANY)
  separate_arguments(flags UNIX_COMMAND "${text}")
  set(${out} ${flags} PARENT_SCOPE)
endfunction()

kolra_hardening_flags(CPPFLAGS kolra_cppflags)
kolra_hardening_flags(CXXFLAGS kolra_cxxflags)
kolra_hardening_flags(LDFLAGS kolra_ldflags)
add_compile_options(${kolra_cxxflags} "$<$<CONFIG:Release,RelWithDebInfo,MinSizeRel>:${kolra_cppflags}>")
add_link_options(${kolra_ldflags})
message(STATUS "Hardening: ${kolra_cxxflags} ${kolra_cppflags} ${kolra_ldflags}")
