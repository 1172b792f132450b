# The installed package as a game sees it, in a fresh prefix: it holds only
# the public headers, each of which compiles alone at the oldest standard the
# package claims (C++14; the C header also as C99 and C11), and a game that
# asks for an older standard gets the one the headers need from the imported
# target.
#
#   cmake -DBUILD_DIR=... -DWORK_DIR=... -DCONSUMER_DIR=... -DCXX=... -DCC=...
#         -DGENERATOR=... -DPUBLIC_HEADERS=a.h;b.h -P installed_package.cmake

function(run)
  execute_process(COMMAND ${ARGN} RESULT_VARIABLE status OUTPUT_VARIABLE out ERROR_VARIABLE out)
  if(NOT status EQUAL 0)
    list(JOIN ARGN " " command)
    message(FATAL_ERROR "${command}\n${out}")
  endif()
endfunction()

file(REMOVE_RECURSE "${WORK_DIR}")
set(prefix "${WORK_DIR}/prefix")
run("${CMAKE_COMMAND}" --install "${BUILD_DIR}" --prefix "${prefix}")

file(GLOB_RECURSE installed RELATIVE "${prefix}/include" "${prefix}/include/*")
list(SORT installed)
set(expected ${PUBLIC_HEADERS})
list(TRANSFORM expected PREPEND "kavisto/")
list(SORT expected)
if(NOT installed STREQUAL expected)
  list(JOIN installed " " installed_text)
  list(JOIN expected " " expected_text)
  message(FATAL_ERROR "installed headers: ${installed_text}\nexpected only: ${expected_text}")
endif()

# Twice, so that a missing include guard shows too.
set(flags -Wall -Wextra -Werror -pedantic -fsyntax-only "-I${prefix}/include")
foreach(header IN LISTS installed)
  string(MAKE_C_IDENTIFIER "${header}" name)
  set(unit "${WORK_DIR}/${name}.cpp")
  file(WRITE "${unit}" "#include <${header}>\n#include <${header}>\n")
  run("${CXX}" -std=c++14 ${flags} "${unit}")
endforeach()
foreach(standard c99 c11)
  set(unit "${WORK_DIR}/flat_api_${standard}.c")
  file(WRITE "${unit}" "#include <kavisto/flat_api.h>\n#include <kavisto/flat_api.h>\n")
  run("${CC}" -std=${standard} ${flags} "${unit}")
endforeach()

run("${CMAKE_COMMAND}" -S "${CONSUMER_DIR}" -B "${WORK_DIR}/consumer" -G "${GENERATOR}"
    "-DCMAKE_PREFIX_PATH=${prefix}" "-DCMAKE_CXX_COMPILER=${CXX}")
run("${CMAKE_COMMAND}" --build "${WORK_DIR}/consumer")
file(REMOVE_RECURSE "${WORK_DIR}")
