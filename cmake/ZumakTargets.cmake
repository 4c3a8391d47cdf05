# One static library per source folder, stacked in a chain without cycles. Sources are globbed so that adding a
# file needs no edit here; shell/main holds the entry point of the executable and is kept out of the library.
#
# A layer sees only its own headers and those of the layers it links: each folder is published through an include
# folder of its own (build/layers/<name>/<name> -> the sources), never through the source root, so an include of a
# folder above or beside a layer is not found and the build fails there.
set(ZM_LAYER_INCLUDE_ROOT ${CMAKE_BINARY_DIR}/layers)
set_property(GLOBAL PROPERTY ZM_LAYERS "")

function(zm_add_layer name)
  file(GLOB_RECURSE _srcs CONFIGURE_DEPENDS
       ${CMAKE_SOURCE_DIR}/${name}/*.cpp ${CMAKE_SOURCE_DIR}/${name}/*.c)
  list(FILTER _srcs EXCLUDE REGEX "/${name}/main/")
  if(NOT _srcs)
    set(_srcs ${CMAKE_SOURCE_DIR}/cmake/empty.cpp)
  endif()
  add_library(zm_${name} STATIC ${_srcs})
  set(_inc ${ZM_LAYER_INCLUDE_ROOT}/${name})
  file(MAKE_DIRECTORY ${_inc})
  if(NOT EXISTS ${_inc}/${name})
    file(CREATE_LINK ${CMAKE_SOURCE_DIR}/${name} ${_inc}/${name} SYMBOLIC)
  endif()
  target_include_directories(zm_${name} PUBLIC ${_inc})
  target_link_libraries(zm_${name} PUBLIC ${ARGN})
  target_compile_definitions(zm_${name} PUBLIC ZM_SOURCE_DIR="${CMAKE_SOURCE_DIR}")
  set_property(GLOBAL APPEND PROPERTY ZM_LAYERS ${name})
endfunction()

# The layers zm_<name> links, itself included, following the links of each.
function(zm_layers_seen name out)
  set(_seen ${name})
  get_target_property(_deps zm_${name} LINK_LIBRARIES)
  foreach(_d ${_deps})
    if(_d MATCHES "^zm_(.+)$" AND TARGET ${_d})
      zm_layers_seen(${CMAKE_MATCH_1} _below)
      list(APPEND _seen ${_below})
    endif()
  endforeach()
  list(REMOVE_DUPLICATES _seen)
  set(${out} ${_seen} PARENT_SCOPE)
endfunction()

# Called once every layer exists: each layer compiles a probe that fails the build when a header of a layer
# it does not link is visible to it, so the chain cannot erode by an include folder added somewhere.
function(zm_check_layers)
  get_property(_layers GLOBAL PROPERTY ZM_LAYERS)
  foreach(_l ${_layers})
    file(GLOB_RECURSE _hdrs RELATIVE ${CMAKE_SOURCE_DIR} ${CMAKE_SOURCE_DIR}/${_l}/*.h)
    list(SORT _hdrs)
    list(GET _hdrs 0 _probe_${_l})
  endforeach()
  foreach(_l ${_layers})
    zm_layers_seen(${_l} _seen)
    set(_text "// Generated: the headers that layer ${_l} must see, and those it must not.\n")
    foreach(_o ${_layers})
      if(_o IN_LIST _seen)
        string(APPEND _text "#if !__has_include(\"${_probe_${_o}}\")\n#error \"layer ${_l} cannot see the headers of ${_o}, which it links or is\"\n#endif\n")
      else()
        string(APPEND _text "#if __has_include(\"${_probe_${_o}}\")\n#error \"layer ${_l} sees the headers of ${_o}, which lies above or beside it\"\n#endif\n")
      endif()
    endforeach()
    set(_file ${CMAKE_BINARY_DIR}/layer-probes/${_l}_layer_probe.cpp)
    file(CONFIGURE OUTPUT ${_file} CONTENT "${_text}")
    target_sources(zm_${_l} PRIVATE ${_file})
  endforeach()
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
