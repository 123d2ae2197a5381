# DBWIRE_SERVER_VERSION as the configure step takes it: four parts of 0 to
# 65535 (leading zeros dropped), anything else refused with the reason; and
# a configure of the project with a bad value stops with that reason.
#
#   cmake -DROOT=<source> -DWORK=<scratch folder> -P check_server_version.cmake
include("${ROOT}/cmake/ServerVersion.cmake")

set(_failures 0)
# text | what it becomes, or the start of the reason it is refused
set(_cases
  "1.0.0.0|1.0.0.0"
  "7.3.12.4|7.3.12.4"
  "65535.65535.65535.65535|65535.65535.65535.65535"
  "0.0.0.0|0.0.0.0"
  "007.03.0.00|7.3.0.0"
  "000000000001.0.0.0|1.0.0.0"
  "1.0.0|!'1.0.0' is not major.minor.build.revision"
  "1.0.0.0.0|!'1.0.0.0.0' is not major.minor.build.revision"
  "1.0.0.65536|!'1.0.0.65536': 65536 is more than 65535"
  "1.0.0.999999|!'1.0.0.999999': 999999 is more than 65535"
  "1.0.0.99999999999999999999|!'1.0.0.99999999999999999999': 99999999999999999999 is more than 65535"
  "1.0.0.-1|!'1.0.0.-1' is not major.minor.build.revision"
  "1.0.0.x|!'1.0.0.x' is not major.minor.build.revision"
  " 1.0.0.0|!' 1.0.0.0' is not major.minor.build.revision"
  "|!'' is not major.minor.build.revision")
foreach(_case IN LISTS _cases)
  string(FIND "${_case}" "|" _bar)
  string(SUBSTRING "${_case}" 0 ${_bar} _text)
  math(EXPR _rest "${_bar} + 1")
  string(SUBSTRING "${_case}" ${_rest} -1 _expected)
  unset(_v)
  dbwire_parse_server_version("${_text}" _v ERROR_VARIABLE _why)
  if(_expected MATCHES "^!(.*)")
    set(_reason "${CMAKE_MATCH_1}")
    string(FIND "${_why}" "${_reason}" _at)
    if(NOT _at EQUAL 0 OR DEFINED _v)
      message(SEND_ERROR "'${_text}': expected the refusal \"${_reason}\", got \"${_why}\" (${_v})")
      math(EXPR _failures "${_failures} + 1")
    endif()
  elseif(NOT _why STREQUAL "" OR NOT _v STREQUAL _expected)
    message(SEND_ERROR "'${_text}': expected ${_expected}, got '${_v}' (${_why})")
    math(EXPR _failures "${_failures} + 1")
  endif()
endforeach()
dbwire_parse_server_version("7.03.12.4" _parts)
if(NOT "${_parts_MAJOR}.${_parts_MINOR}.${_parts_BUILD}.${_parts_REVISION}" STREQUAL "7.3.12.4")
  message(SEND_ERROR "the parts of 7.03.12.4 are ${_parts_MAJOR}.${_parts_MINOR}.${_parts_BUILD}.${_parts_REVISION}")
  math(EXPR _failures "${_failures} + 1")
endif()

# The configure step refuses a bad value before it builds anything.
file(REMOVE_RECURSE "${WORK}")
execute_process(
  COMMAND "${CMAKE_COMMAND}" -S "${ROOT}" -B "${WORK}" -DDBWIRE_SERVER_VERSION=1.0.0 -DDBWIRE_BUILD_TESTS=OFF
          -DDBWIRE_BUILD_TOOLS=OFF -DBUILD_TESTING=OFF
  RESULT_VARIABLE _rc OUTPUT_VARIABLE _out ERROR_VARIABLE _err TIMEOUT 120)
file(REMOVE_RECURSE "${WORK}")
if(_rc EQUAL 0 OR NOT _err MATCHES "DBWIRE_SERVER_VERSION: '1\\.0\\.0' is not major\\.minor\\.build\\.revision")
  message(SEND_ERROR "a configure with DBWIRE_SERVER_VERSION=1.0.0 gave ${_rc}:\n${_out}\n${_err}")
  math(EXPR _failures "${_failures} + 1")
endif()

if(_failures GREATER 0)
  message(FATAL_ERROR "${_failures} case(s) failed")
endif()
message(STATUS "server version setting: every case as expected")
