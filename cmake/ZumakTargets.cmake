# One static library per source folder. Sources are globbed so that adding a file needs no edit here;
# shell/main holds the entry point of the executable and is kept out of the library.
function(zm_add_layer name)
  file(GLOB_RECURSE _srcs CONFIGURE_DEPENDS
       ${CMAKE_SOURCE_DIR}/${name}/*.cpp ${CMAKE_SOURCE_DIR}/${name}/*.c)
  list(FILTER _srcs EXCLUDE REGEX "/${name}/main/")
  if(NOT _srcs)
    set(_srcs ${CMAKE_SOURCE_DIR}/cmake/empty.cpp)
  endif()
  add_library(zm_${name} STATIC ${_srcs})
  target_include_directories(zm_${name} PUBLIC ${CMAKE_SOURCE_DIR})
  target_link_libraries(zm_${name} PUBLIC ${ARGN})
  target_compile_definitions(zm_${name} PUBLIC ZM_SOURCE_DIR="${CMAKE_SOURCE_DIR}")
endfunction()

# Resources (language tables, images, scripts, pages) are installed beside the binary.
function(zm_copy_resources target)
  add_custom_command(TARGET ${target} POST_BUILD
    COMMAND ${CMAKE_COMMAND} -E copy_directory ${CMAKE_SOURCE_DIR}/resources $<TARGET_FILE_DIR:${target}>/resources)
endfunction()
