# dbwire_parse_server_version(TEXT PREFIX [ERROR_VARIABLE var]): splits a
# server version "major.minor.build.revision" into PREFIX_MAJOR, _MINOR,
# _BUILD and _REVISION (plain decimal numbers, leading zeros dropped) and
# PREFIX (the four joined by dots again). Each part must fit the 16 bits that
# a version record's part has in the library's file (the Windows FILEVERSION
# words, the Linux stamp). Without ERROR_VARIABLE a bad text stops the
# configure with the reason; with it, the reason (empty for a good text) goes
# there and nothing else is set.
include_guard(GLOBAL)

function(dbwire_parse_server_version text prefix)
  cmake_parse_arguments(PARSE_ARGV 2 _arg "" "ERROR_VARIABLE" "")
  set(_why "")
  if(NOT text MATCHES "^([0-9]+)\\.([0-9]+)\\.([0-9]+)\\.([0-9]+)$")
    set(_why "'${text}' is not major.minor.build.revision (four decimal numbers joined by dots)")
  else()
    set(_parts "${CMAKE_MATCH_1}" "${CMAKE_MATCH_2}" "${CMAKE_MATCH_3}" "${CMAKE_MATCH_4}")
    set(_values "")
    foreach(_part IN LISTS _parts)
      # Leading zeros go first, so that only the digits that count are measured.
      string(REGEX REPLACE "^0+([0-9])" "\\1" _part "${_part}")
      string(LENGTH "${_part}" _digits)
      if(_digits GREATER 5)
        set(_why "'${text}': ${_part} is more than 65535")
        break()
      endif()
      math(EXPR _value "${_part}")
      if(_value GREATER 65535)
        set(_why "'${text}': ${_part} is more than 65535")
        break()
      endif()
      list(APPEND _values "${_value}")
    endforeach()
  endif()

  if(NOT _why STREQUAL "")
    if(_arg_ERROR_VARIABLE)
      set(${_arg_ERROR_VARIABLE} "${_why}" PARENT_SCOPE)
      return()
    endif()
    message(FATAL_ERROR "DBWIRE_SERVER_VERSION: ${_why}")
  endif()
  if(_arg_ERROR_VARIABLE)
    set(${_arg_ERROR_VARIABLE} "" PARENT_SCOPE)
  endif()
  list(GET _values 0 _major)
  list(GET _values 1 _minor)
  list(GET _values 2 _build)
  list(GET _values 3 _revision)
  set(${prefix}_MAJOR ${_major} PARENT_SCOPE)
  set(${prefix}_MINOR ${_minor} PARENT_SCOPE)
  set(${prefix}_BUILD ${_build} PARENT_SCOPE)
  set(${prefix}_REVISION ${_revision} PARENT_SCOPE)
  set(${prefix} "${_major}.${_minor}.${_build}.${_revision}" PARENT_SCOPE)
endfunction()

# dbwire_server_version_definitions(VAR PREFIX): the compile definitions
# DBWIRE_SERVER_VERSION_MAJOR ... _REVISION from PREFIX_MAJOR etc., for the
# source that stamps a library file.
function(dbwire_server_version_definitions var prefix)
  set(${var}
      DBWIRE_SERVER_VERSION_MAJOR=${${prefix}_MAJOR} DBWIRE_SERVER_VERSION_MINOR=${${prefix}_MINOR}
      DBWIRE_SERVER_VERSION_BUILD=${${prefix}_BUILD} DBWIRE_SERVER_VERSION_REVISION=${${prefix}_REVISION}
      PARENT_SCOPE)
endfunction()
