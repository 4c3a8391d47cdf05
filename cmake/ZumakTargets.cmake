# One static library per source folder. Sources are globbed so that adding a file needs no edit here;
# shell/main holds the entry point of the executable and is kept out of the library, and shell/kit (the
# widget kit) is a library of its own, below the players and viewers that draw with it.
function(zm_add_layer name)
  file(GLOB_RECURSE _srcs CONFIGURE_DEPENDS
       ${CMAKE_SOURCE_DIR}/${name}/*.cpp ${CMAKE_SOURCE_DIR}/${name}/*.c)
  list(FILTER _srcs EXCLUDE REGEX "/${name}/main/")
  list(FILTER _srcs EXCLUDE REGEX "/shell/kit/")
  if(NOT _srcs)
    set(_srcs ${CMAKE_SOURCE_DIR}/cmake/empty.cpp)
  endif()
  add_library(zm_${name} STATIC ${_srcs})
  target_include_directories(zm_${name} PUBLIC ${CMAKE_SOURCE_DIR})
  target_link_libraries(zm_${name} PUBLIC ${ARGN})
  target_compile_definitions(zm_${name} PUBLIC ZM_SOURCE_DIR="${CMAKE_SOURCE_DIR}")
endfunction()

# The widget kit: shell/kit as one library that the media and photo layers may use.
function(zm_add_kit)
  file(GLOB _srcs CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/shell/kit/*.cpp)
  add_library(zm_kit STATIC ${_srcs})
  target_include_directories(zm_kit PUBLIC ${CMAKE_SOURCE_DIR})
  target_link_libraries(zm_kit PUBLIC ${ARGN})
  target_compile_definitions(zm_kit PUBLIC ZM_SOURCE_DIR="${CMAKE_SOURCE_DIR}")
endfunction()

# Resources (language tables, images, scripts, pages) are installed beside the binary. All the programs of one
# output folder share one copy step, so that parallel builds never copy into the same folder at once, and it
# runs again only when a resource changes.
function(zm_copy_resources target)
  set(_dir ${CMAKE_CURRENT_BINARY_DIR})
  string(MAKE_C_IDENTIFIER "${_dir}" _id)
  set(_copy zm_resources_${_id})
  if(NOT TARGET ${_copy})
    file(GLOB_RECURSE _res CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/resources/*)
    add_custom_command(OUTPUT ${_dir}/resources.stamp
      COMMAND ${CMAKE_COMMAND} -E copy_directory ${CMAKE_SOURCE_DIR}/resources ${_dir}/resources
      COMMAND ${CMAKE_COMMAND} -E touch ${_dir}/resources.stamp
      DEPENDS ${_res}
      COMMENT "Copying the resources into ${_dir}")
    add_custom_target(${_copy} DEPENDS ${_dir}/resources.stamp)
  endif()
  add_dependencies(${target} ${_copy})
endfunction()
