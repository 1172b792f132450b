# ovren_subsystem(NAME [EXCLUDE_REGEX regex] [LIBS ...])
#   The usual shape of a subsystem folder: a library named NAME from every
#   src/*.cpp below the folder, its include/ folder as the public contract,
#   and its tests/.
#   EXCLUDE_REGEX leaves out sources that belong to targets of their own.
function(ovren_subsystem name)
  cmake_parse_arguments(S "" "EXCLUDE_REGEX" "LIBS" ${ARGN})
  file(GLOB_RECURSE srcs CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/src/*.cpp ${CMAKE_CURRENT_SOURCE_DIR}/src/*.c)
  if(S_EXCLUDE_REGEX)
    list(FILTER srcs EXCLUDE REGEX "${S_EXCLUDE_REGEX}")
  endif()
  add_library(${name} STATIC ${srcs})
  target_include_directories(${name} PUBLIC ${CMAKE_CURRENT_SOURCE_DIR}/include PRIVATE ${CMAKE_CURRENT_SOURCE_DIR}/src)
  target_link_libraries(${name} PUBLIC ${S_LIBS})
  add_subdirectory(tests)
endfunction()
