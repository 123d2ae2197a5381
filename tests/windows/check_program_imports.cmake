# Checks that test programs of the Windows build import nothing but system
# DLLs and dbwire.dll: a program that needed, say, libstdc++-6.dll would run
# here only because the cross compiler's folder happens to be reachable.
#
#   cmake -DOBJDUMP=... -DPROGRAM=a.exe [-DPROGRAM2=b.exe ...] -P check_program_imports.cmake
cmake_minimum_required(VERSION 3.25)

set(problems)
foreach(var PROGRAM PROGRAM2 PROGRAM3 PROGRAM4)
  if(NOT DEFINED ${var})
    continue()
  endif()
  set(file "${${var}}")
  execute_process(COMMAND "${OBJDUMP}" -p "${file}"
    OUTPUT_VARIABLE dump ERROR_VARIABLE err RESULT_VARIABLE rc)
  if(NOT rc EQUAL 0)
    list(APPEND problems "${OBJDUMP} -p ${file} failed: ${err}")
    continue()
  endif()
  string(REGEX MATCHALL "DLL Name: [^\n]+" names "${dump}")
  set(seen)
  foreach(entry IN LISTS names)
    string(REPLACE "DLL Name: " "" dll "${entry}")
    string(STRIP "${dll}" dll)
    list(APPEND seen "${dll}")
    string(TOLOWER "${dll}" low)
    if(NOT low MATCHES "^(kernel32|ws2_32|version|msvcrt|ucrtbase|dbwire)\\.dll$"
       AND NOT low MATCHES "^api-ms-win-crt-[a-z0-9-]+\\.dll$")
      list(APPEND problems "${file} imports ${dll}")
    endif()
  endforeach()
  list(JOIN seen ", " text)
  message(STATUS "${file}: imports ${text}")
endforeach()
if(problems)
  list(JOIN problems "\n  " text)
  message(FATAL_ERROR "\n  ${text}")
endif()
