# cmake -DFLATC=... -DSCHEMA=... -DMESSAGE=x.json -DPAYLOAD=dir/x.bin -P message_payload.cmake
# Turns one JSON test message into its payload with the schema compiler. A
# text "@repeat COUNT CHARACTER@" stands for the character repeated COUNT
# times, so that long texts need no long fixture.
file(READ ${MESSAGE} json)
string(REGEX MATCHALL "@repeat [0-9]+ .@" runs "${json}")
foreach(run IN LISTS runs)
  string(REGEX REPLACE "^@repeat ([0-9]+) (.)@$" "\\1" count "${run}")
  string(REGEX REPLACE "^@repeat ([0-9]+) (.)@$" "\\2" character "${run}")
  string(REPEAT "${character}" ${count} text)
  string(REPLACE "${run}" "${text}" json "${json}")
endforeach()

# The compiler names its output after its input: x.json gives x.bin.
get_filename_component(directory ${PAYLOAD} DIRECTORY)
get_filename_component(stem ${PAYLOAD} NAME_WE)
file(WRITE ${directory}/${stem}.json "${json}")
execute_process(COMMAND ${FLATC} -b -o ${directory} ${SCHEMA} ${directory}/${stem}.json
  RESULT_VARIABLE result)
if(NOT result EQUAL 0)
  message(FATAL_ERROR "The schema compiler refused the test message ${MESSAGE}")
endif()
