# What the Windows cross build (cmake/mingw-w64.cmake) needs beyond the
# compiler: GoogleTest built from Debian's sources, FlatBuffers' headers alone,
# the runtime linked in so that Wine needs no DLL of the tool chain, and Wine
# as the emulator that runs the tests.

add_compile_definitions(_WIN32_WINNT=0x0601 __USE_MINGW_ANSI_STDIO=1)
add_link_options(-static)

# Windows finds a DLL by its own name: no "lib" in front of it.
set(CMAKE_SHARED_LIBRARY_PREFIX "")
set(CMAKE_SHARED_MODULE_PREFIX "")
set(CMAKE_IMPORT_LIBRARY_PREFIX "")

set(OVREN_GOOGLETEST_SOURCE /usr/src/googletest CACHE PATH "GoogleTest sources to build with the cross compiler")
set(INSTALL_GTEST OFF CACHE BOOL "" FORCE)
set(gtest_disable_pthreads ON CACHE BOOL "" FORCE)
add_subdirectory(${OVREN_GOOGLETEST_SOURCE} ${CMAKE_BINARY_DIR}/googletest EXCLUDE_FROM_ALL SYSTEM)

# The schema compiler runs on the build machine; of FlatBuffers only its
# headers go into the cross build, from a folder holding nothing else.
find_path(OVREN_FLATBUFFERS_INCLUDE flatbuffers/flatbuffers.h PATHS /usr/include NO_CMAKE_FIND_ROOT_PATH REQUIRED)
set(OVREN_FLATBUFFERS_ONLY ${CMAKE_BINARY_DIR}/flatbuffers-include)
file(MAKE_DIRECTORY ${OVREN_FLATBUFFERS_ONLY})
file(CREATE_LINK ${OVREN_FLATBUFFERS_INCLUDE}/flatbuffers ${OVREN_FLATBUFFERS_ONLY}/flatbuffers SYMBOLIC)
include_directories(SYSTEM ${OVREN_FLATBUFFERS_ONLY})

# Tests run under Wine in a prefix of this build's own (scripts/build windows
# makes it), so that nothing depends on the user's Wine setup.
find_program(OVREN_WINE wine64 PATHS /usr/lib/wine NO_DEFAULT_PATH NO_CMAKE_FIND_ROOT_PATH)
if(OVREN_WINE)
  set(OVREN_WINEPREFIX ${CMAKE_BINARY_DIR}/wineprefix)
  # Programs that link the game library find it where it is built, beside
  # the gaze-to-object library, as a game finds it on its PATH.
  string(REPLACE "/" "\\" OVREN_WINEPATH "Z:${CMAKE_BINARY_DIR}/lib")
  configure_file(${CMAKE_CURRENT_LIST_DIR}/wine-run.in ${CMAKE_BINARY_DIR}/wine-run @ONLY
    FILE_PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE)
  set(CMAKE_CROSSCOMPILING_EMULATOR ${CMAKE_BINARY_DIR}/wine-run)
endif()

# A DLL is a run-time file on Windows: it goes where the Linux build puts its
# shared object (LIBRARY_OUTPUT_DIRECTORY), and its import library with it, so
# that libraries of one name in different folders stay apart.
set(ovren_library_dir "$<GENEX_EVAL:$<TARGET_PROPERTY:LIBRARY_OUTPUT_DIRECTORY>>")
set(ovren_own_dir "$<TARGET_PROPERTY:BINARY_DIR>")
set(CMAKE_RUNTIME_OUTPUT_DIRECTORY "$<IF:$<BOOL:${ovren_library_dir}>,${ovren_library_dir},${ovren_own_dir}>")
set(CMAKE_ARCHIVE_OUTPUT_DIRECTORY
  "$<IF:$<AND:$<STREQUAL:$<TARGET_PROPERTY:TYPE>,SHARED_LIBRARY>,$<BOOL:${ovren_library_dir}>>,${ovren_library_dir},${ovren_own_dir}>")
