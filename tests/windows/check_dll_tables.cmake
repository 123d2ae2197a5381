# Checks a built dbwire.dll from the outside, as a loader sees it:
#  - its import table names only system DLLs (the C++ runtime and the thread
#    support are linked in, so an application needs nothing else beside it);
#  - its export table is exactly the export list, plain names only (no
#    Name@bytes decoration, no stray C++ or runtime symbols).
#
#   cmake -DOBJDUMP=... -DDLL=... -DEXPORTS=exports.txt -P check_dll_tables.cmake
cmake_minimum_required(VERSION 3.25)

foreach(v OBJDUMP DLL EXPORTS)
  if(NOT DEFINED ${v})
    message(FATAL_ERROR "${v} not given")
  endif()
endforeach()

execute_process(COMMAND "${OBJDUMP}" -p "${DLL}"
  OUTPUT_VARIABLE dump ERROR_VARIABLE err RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "${OBJDUMP} -p ${DLL} failed: ${err}")
endif()
string(REPLACE ";" "\\;" dump "${dump}")
string(REPLACE "\n" ";" lines "${dump}")

set(imports)
set(exports)
set(in_names FALSE)
foreach(line IN LISTS lines)
  if(line MATCHES "^[ \t]*DLL Name: (.+)$")
    string(STRIP "${CMAKE_MATCH_1}" dll)
    list(APPEND imports "${dll}")
  endif()
  if(line MATCHES "^\\[Ordinal/Name Pointer\\] Table")
    set(in_names TRUE)
    continue()
  endif()
  if(in_names)
    string(STRIP "${line}" stripped)
    if(stripped STREQUAL "")
      set(in_names FALSE)
      continue()
    endif()
    # "[   0] Name", newer binutils "[   0] +base[   1] 0000 Name": the name
    # is the last field.
    string(REGEX REPLACE "^.*[ \t]" "" name "${stripped}")
    list(APPEND exports "${name}")
  endif()
endforeach()

set(problems)

# ---- imports ----
if(NOT imports)
  list(APPEND problems "no import table found")
endif()
foreach(dll IN LISTS imports)
  string(TOLOWER "${dll}" low)
  if(NOT low MATCHES "^(kernel32|ws2_32|version|msvcrt|ucrtbase)\\.dll$"
     AND NOT low MATCHES "^api-ms-win-crt-[a-z0-9-]+\\.dll$")
    list(APPEND problems "imports ${dll}, which is not a system DLL")
  endif()
endforeach()

# ---- exports ----
file(STRINGS "${EXPORTS}" expected)
list(SORT expected)
list(REMOVE_DUPLICATES exports)
list(SORT exports)
foreach(name IN LISTS exports)
  if(NOT name IN_LIST expected)
    list(APPEND problems "exports ${name}, which is not in the export list")
  endif()
endforeach()
foreach(name IN LISTS expected)
  if(NOT name IN_LIST exports)
    list(APPEND problems "does not export ${name}")
  endif()
endforeach()

list(LENGTH imports n_imports)
list(LENGTH exports n_exports)
list(LENGTH expected n_expected)
list(JOIN imports ", " import_text)
message(STATUS "${DLL}: imports ${import_text}; ${n_exports} exports, ${n_expected} in the list")
if(problems)
  list(JOIN problems "\n  " text)
  message(FATAL_ERROR "${DLL}:\n  ${text}")
endif()
