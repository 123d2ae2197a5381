# The decoding table names the opcodes the library sends, and no other. The
# operations' constants are generated from the table (generated/ops/opcodes.h),
# so this checks the two ends: every constant still written in the library's
# sources (the transport's own, Op... = N) is in the table with that number,
# and every message of the table is named by a source of the library outside
# the generated header, or given to a macro that pastes Op##Name (an opcode
# nothing sends has no place in the table).
file(READ "${JSON}" json)
file(GLOB_RECURSE sources "${SOURCES}/*.h" "${SOURCES}/*.cpp")
set(written "")
set(code "")
foreach(f IN LISTS sources)
  file(READ "${f}" text)
  string(APPEND code "${text}\n")
  file(STRINGS "${f}" lines REGEX "constexpr[^=]* Op[A-Z][A-Za-z0-9]* = -?[0-9]+")
  foreach(l IN LISTS lines)
    string(REGEX MATCH "(Op[A-Z][A-Za-z0-9]*) = (-?[0-9]+)" _ "${l}")
    list(APPEND written "${CMAKE_MATCH_1}=${CMAKE_MATCH_2}")
  endforeach()
endforeach()
set(table "")
set(unsent "")
string(JSON n LENGTH "${json}" messages)
math(EXPR last "${n} - 1")
foreach(i RANGE ${last})
  string(JSON name GET "${json}" messages ${i} name)
  string(JSON opcode GET "${json}" messages ${i} opcode)
  list(APPEND table "${name}=${opcode}")
  # Named in full, or built by a macro that pastes Op##Name, with Name given.
  string(REGEX REPLACE "^Op" "" bare "${name}")
  if(NOT code MATCHES "(^|[^A-Za-z0-9_])${name}([^A-Za-z0-9_]|$)" AND
     NOT (code MATCHES "Op##" AND code MATCHES "[A-Z_]+\\(${bare}[,)]"))
    list(APPEND unsent "${name}")
  endif()
endforeach()
set(only_library ${written})
if(table)
  list(REMOVE_ITEM only_library ${table})
endif()
if(only_library OR unsent)
  message(FATAL_ERROR "the decoding table and the library differ:\n  written in the library, not so in the table: "
                      "${only_library}\n  in the table, sent by no source of the library: ${unsent}")
endif()
list(LENGTH table count)
list(LENGTH written own)
message(STATUS "${count} opcodes in the table, each sent by the library; the ${own} it writes itself agree")
