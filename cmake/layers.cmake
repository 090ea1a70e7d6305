# The layers: each folder is one library that sees only its own headers and those of the
# libraries it links. A library's headers are reached through an include root of its own that
# holds just its folder (build/layer_roots/<folder>/<folder> -> the folder), so an include of a
# folder the library does not link is not found. The check (check_layers.cmake) also refuses
# includes that go up a layer, whether quoted, angle-bracketed or relative, and every library
# waits for it.

set(kolra_layer_folders base controlplane tunnel connection tunneld ui desktop app)

set(kolra_layered_globs)
foreach(dir ${kolra_layer_folders})
  list(APPEND kolra_layered_globs ${CMAKE_SOURCE_DIR}/${dir}/*.cpp ${CMAKE_SOURCE_DIR}/${dir}/*.h)
endforeach()
file(GLOB kolra_layered_sources CONFIGURE_DEPENDS ${kolra_layered_globs})
add_custom_command(OUTPUT ${CMAKE_BINARY_DIR}/layers.stamp
  COMMAND ${CMAKE_COMMAND} -DSOURCE_DIR=${CMAKE_SOURCE_DIR} -DSTAMP=${CMAKE_BINARY_DIR}/layers.stamp
          -P ${CMAKE_SOURCE_DIR}/cmake/check_layers.cmake
  DEPENDS ${CMAKE_SOURCE_DIR}/cmake/check_layers.cmake ${kolra_layered_sources}
  COMMENT "Checking that includes go down the layers")
add_custom_target(kolra_layers ALL DEPENDS ${CMAKE_BINARY_DIR}/layers.stamp)

# Makes target the library of folder: its own headers on its public include path (and no other
# folder's), and built only once the layer check has passed.
function(kolra_layer_library target folder)
  set(root ${CMAKE_BINARY_DIR}/layer_roots/${folder})
  if(NOT EXISTS ${root}/${folder})
    file(MAKE_DIRECTORY ${root})
    file(CREATE_LINK ${CMAKE_SOURCE_DIR}/${folder} ${root}/${folder} SYMBOLIC)
  endif()
  target_include_directories(${target} PUBLIC ${root})
  add_dependencies(${target} kolra_layers)
endfunction()
