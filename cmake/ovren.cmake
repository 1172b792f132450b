# Test and benchmark helpers shared by every subsystem.
#
# ovren_gtest(NAME SOURCES ... [LIBS ...] [LABELS ...])
#   A GoogleTest program; each test case becomes one CTest test. Every test
#   gets a time limit of 300 s; a test added by plain add_test sets the same
#   TIMEOUT itself.
# ovren_bench(NAME SOURCES ... [LIBS ...] [SMOKE_ARGS ...])
#   A Google Benchmark program under bench/; in the release configuration CTest
#   runs it once briefly so that it keeps working (no timing is asserted),
#   with SMOKE_ARGS added to its command line.

function(ovren_gtest name)
  cmake_parse_arguments(T "" "" "SOURCES;LIBS;LABELS" ${ARGN})
  # A stray word (such as the former TSAN mark) would otherwise vanish.
  if(T_UNPARSED_ARGUMENTS)
    message(FATAL_ERROR "ovren_gtest(${name}): unknown arguments ${T_UNPARSED_ARGUMENTS}")
  endif()
  add_executable(${name} ${T_SOURCES})
  target_link_libraries(${name} PRIVATE ${T_LIBS} GTest::gmock GTest::gtest GTest::gtest_main Threads::Threads)
  gtest_discover_tests(${name}
    DISCOVERY_MODE PRE_TEST
    DISCOVERY_TIMEOUT 60
    PROPERTIES TIMEOUT 300)
  # The discovery flattens its PROPERTIES into one list, so an empty or
  # multi-valued LABELS there would swallow or split the keys after it; the
  # labels go on through a script CTest reads after the discovered tests.
  if(T_LABELS)
    set(label_script ${CMAKE_CURRENT_BINARY_DIR}/${name}_labels.cmake)
    file(WRITE ${label_script}
      "foreach(t IN LISTS ${name}_TESTS)\n"
      "  set_tests_properties(\"\${t}\" PROPERTIES LABELS \"${T_LABELS}\")\n"
      "endforeach()\n")
    set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES ${label_script})
  endif()
endfunction()

function(ovren_bench name)
  cmake_parse_arguments(B "" "" "SOURCES;LIBS;SMOKE_ARGS" ${ARGN})
  add_executable(${name} ${B_SOURCES})
  target_link_libraries(${name} PRIVATE ${B_LIBS} benchmark::benchmark Threads::Threads)
  if(NOT OVREN_SANITIZE)
    add_test(NAME bench.${name} COMMAND ${name} --benchmark_min_time=0.01 ${B_SMOKE_ARGS})
    set_tests_properties(bench.${name} PROPERTIES LABELS bench TIMEOUT 300)
  endif()
endfunction()

# ovren_add_child_folders()
#   Adds every child folder of the current one that has a CMakeLists.txt, in
#   name order, so that a new program or test group needs no edit here.
macro(ovren_add_child_folders)
  file(GLOB _ovren_children LIST_DIRECTORIES true RELATIVE ${CMAKE_CURRENT_SOURCE_DIR} ${CMAKE_CURRENT_SOURCE_DIR}/*)
  list(SORT _ovren_children)
  foreach(_ovren_child IN LISTS _ovren_children)
    if(EXISTS ${CMAKE_CURRENT_SOURCE_DIR}/${_ovren_child}/CMakeLists.txt)
      add_subdirectory(${_ovren_child})
    endif()
  endforeach()
endmacro()
