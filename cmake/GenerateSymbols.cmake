# Writes the Debian symbols file of libdbwire1 from the export table (the
# model of cmake/ProtocolModel.cmake): every export with the version that
# added it, its "since" as major.minor.0, so that a new export needs its row
# in the table and nothing here. dpkg-gensymbols compares the built library
# with it at check level 4 (debian/rules): an export the library has and the
# table not, or the reverse, fails the package build.
#
#   dbwire_generate_symbols(OUT [VERSION])   in the build (VERSION: the
#       product version, which no export's since may pass)
#   cmake -DROOT=<source tree> -DOUT=<file> -P cmake/GenerateSymbols.cmake
#       the same at package build time (debian/rules)
function(dbwire_generate_symbols out)
  set(rows "")
  foreach(e IN LISTS DBWIRE_EXPORTS)
    set(since "${DBWIRE_EXPORT_${e}_SINCE}")
    if(ARGC GREATER 1 AND since VERSION_GREATER "${ARGV1}")
      message(FATAL_ERROR "protocol/exports.json: ${e} is since ${since}, later than the product version ${ARGV1}")
    endif()
    list(APPEND rows " ${e}@Base ${since}.0")
  endforeach()
  list(SORT rows)
  list(JOIN rows "\n" rows)
  file(CONFIGURE OUTPUT "${out}"
       CONTENT "libdbwire.so.1 libdbwire1 #MINVER#\n* Build-Depends-Package: libdbwire-dev\n${rows}\n" @ONLY)
endfunction()

if(CMAKE_SCRIPT_MODE_FILE STREQUAL CMAKE_CURRENT_LIST_FILE)
  if(NOT ROOT OR NOT OUT)
    message(FATAL_ERROR "usage: cmake -DROOT=<source tree> -DOUT=<file> -P cmake/GenerateSymbols.cmake")
  endif()
  include("${CMAKE_CURRENT_LIST_DIR}/ProtocolModel.cmake")
  dbwire_protocol_model("${ROOT}")
  dbwire_generate_symbols("${OUT}")
endif()
