# Every library's include interface holds its own headers and nothing else.
#
# Headers are included by their path below src/ ("framework/app.hpp"). Rather
# than putting all of src/ on every include path, each library exposes a folder
# of the build tree that holds links to just its own headers, under that same
# path. A file therefore sees the headers of the libraries its own library
# links and no others: an include that goes against the layers does not build.
#
#   telvanor_expose_headers(<target> [BASE <folder>] [FOLDERS <subfolder>...])
#
# The headers of the current source folder are exposed, and those of the given
# subfolders with them; BASE is the folder paths are relative to (src/ unless
# given, the repository for config/).
function(telvanor_expose_headers target)
  cmake_parse_arguments(arg "" "BASE" "FOLDERS" ${ARGN})
  if(NOT arg_BASE)
    set(arg_BASE ${PROJECT_SOURCE_DIR}/src)
  endif()
  set(root ${PROJECT_BINARY_DIR}/include/${target})
  file(REMOVE_RECURSE ${root})
  set(folders ${CMAKE_CURRENT_SOURCE_DIR})
  foreach(folder ${arg_FOLDERS})
    list(APPEND folders ${CMAKE_CURRENT_SOURCE_DIR}/${folder})
  endforeach()
  foreach(folder ${folders})
    file(RELATIVE_PATH relative ${arg_BASE} ${folder})
    file(MAKE_DIRECTORY ${root}/${relative})
    # Re-globbed at build time, so a new header is linked in before it is used.
    file(GLOB headers CONFIGURE_DEPENDS ${folder}/*.hpp ${folder}/*.h)
    foreach(header ${headers})
      get_filename_component(name ${header} NAME)
      file(CREATE_LINK ${header} ${root}/${relative}/${name} SYMBOLIC)
    endforeach()
  endforeach()
  get_target_property(type ${target} TYPE)
  if(type STREQUAL "INTERFACE_LIBRARY")
    target_include_directories(${target} INTERFACE ${root})
  else()
    target_include_directories(${target} PUBLIC ${root})
  endif()
endfunction()
