# Installs the dunmerelib component into a fresh prefix, builds consumer.cpp
# against that prefix only (its headers and libdunmerelib.so), runs it, and
# checks that the library exports nothing of its own beyond the public API.
#
# cmake -DBINARY_DIR=... -DSOURCE=... -DWORK=... -DCXX=... -P RunConsumer.cmake
foreach(var BINARY_DIR SOURCE WORK CXX)
  if(NOT DEFINED ${var})
    message(FATAL_ERROR "RunConsumer: ${var} not set")
  endif()
endforeach()

file(REMOVE_RECURSE "${WORK}")
file(MAKE_DIRECTORY "${WORK}")
set(prefix "${WORK}/prefix")

execute_process(COMMAND "${CMAKE_COMMAND}" --install "${BINARY_DIR}" --component dunmerelib --prefix "${prefix}"
  RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err)
if(rc)
  message(FATAL_ERROR "install failed (${rc}):\n${out}\n${err}")
endif()

file(GLOB_RECURSE headers RELATIVE "${prefix}/include" "${prefix}/include/*")
foreach(header ${headers})
  if(NOT header MATCHES "^dunmerelib/[A-Za-z_]+\\.h$")
    message(FATAL_ERROR "internal header installed: ${header}")
  endif()
endforeach()
file(GLOB_RECURSE libraries "${prefix}/*/libdunmerelib.so")
list(LENGTH libraries count)
if(NOT count EQUAL 1)
  message(FATAL_ERROR "expected one libdunmerelib.so under ${prefix}, found: ${libraries}")
endif()
get_filename_component(libdir "${libraries}" DIRECTORY)

execute_process(COMMAND "${CXX}" -std=c++17 -Wall -Wextra -Werror -I "${prefix}/include" "${SOURCE}"
    -L "${libdir}" -ldunmerelib "-Wl,-rpath,${libdir}" -o "${WORK}/consumer"
  RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err)
if(rc)
  message(FATAL_ERROR "consumer does not build against the installed headers:\n${out}\n${err}")
endif()

execute_process(COMMAND "${WORK}/consumer" "${WORK}" RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err)
if(rc)
  message(FATAL_ERROR "consumer failed (${rc}):\n${out}\n${err}")
endif()
message(STATUS "${out}")

execute_process(COMMAND nm -D -C --defined-only "${libraries}" RESULT_VARIABLE rc OUTPUT_VARIABLE symbols)
if(rc)
  message(FATAL_ERROR "nm failed on ${libraries}")
endif()
string(REPLACE "\n" ";" lines "${symbols}")
set(public "Dunmere::(CFile|FileStream|UserInfo)|Dunmere::(GetLastError|VerifyFile|FileID2RawArray|RawArray2FileID|CreateUploader|ReleaseUploader|CreateDownloader|ReleaseDownloader)\\(")
foreach(line ${lines})
  if(line MATCHES "Dunmere" AND NOT line MATCHES "${public}")
    message(FATAL_ERROR "libdunmerelib.so exports an internal symbol: ${line}")
  endif()
endforeach()
