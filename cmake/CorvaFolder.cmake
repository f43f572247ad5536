# One library per source folder, and the folder rules made real: a library's
# code can include only the headers of its own folder and of the libraries it
# names in USES (and what those use in turn). Each library publishes its
# folder's headers, and nothing else, through an include root of its own in the
# build tree; there is no include path to the whole source tree, so an include
# of a folder the library may not use does not compile.
#
#   corva_folder_library(NAME FOLDER [SOURCES file...] [USES target...] [PRIVATE_USES target...])
#
# Without SOURCES the library is headers only.
function(corva_folder_library name folder)
  cmake_parse_arguments(ARG "" "" "SOURCES;USES;PRIVATE_USES" ${ARGN})
  set(root ${CMAKE_BINARY_DIR}/include-roots/${name})
  file(GLOB headers RELATIVE ${PROJECT_SOURCE_DIR}/${folder} CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/${folder}/*.h)
  file(REMOVE_RECURSE ${root})
  file(MAKE_DIRECTORY ${root}/${folder})
  foreach(header IN LISTS headers)
    file(CREATE_LINK ${PROJECT_SOURCE_DIR}/${folder}/${header} ${root}/${folder}/${header} SYMBOLIC)
  endforeach()
  if(ARG_SOURCES)
    add_library(${name} STATIC ${ARG_SOURCES})
    target_include_directories(${name} PUBLIC ${root})
    target_link_libraries(${name} PUBLIC ${ARG_USES} PRIVATE ${ARG_PRIVATE_USES})
  else()
    add_library(${name} INTERFACE)
    target_include_directories(${name} INTERFACE ${root})
    target_link_libraries(${name} INTERFACE ${ARG_USES})
  endif()
endfunction()
