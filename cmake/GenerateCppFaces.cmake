# The throwing forms of include/dbwire.hpp's calls, from the export table's
# C++ faces (cmake/ProtocolModel.cmake): each "Scope: signature" becomes a
# function or method that calls the error_code form with the same arguments
# and a std::error_code, and throws Error naming the export when it fails.
# dbwire.hpp writes every call once, in its error_code form, and includes the
# generated header (installed beside it) once in each scope.
#
# dbwire_generate_cpp_faces(OUT)

set(DBWIRE_CPP_SCOPES dbwire Client BlobStream)

function(dbwire_generate_cpp_faces out_file)
  foreach(scope IN LISTS DBWIRE_CPP_SCOPES)
    set(text_${scope} "")
  endforeach()
  foreach(e IN LISTS DBWIRE_EXPORTS)
    set(guard "${DBWIRE_EXPORT_${e}_CPP_IF}")
    foreach(entry IN LISTS DBWIRE_EXPORT_${e}_CPP)
      if(NOT entry MATCHES "^([A-Za-z]+): (.*)$")
        message(FATAL_ERROR "protocol/exports.json: ${e}: the C++ face '${entry}' is not \"Scope: signature\"")
      endif()
      set(scope "${CMAKE_MATCH_1}")
      set(sig "${CMAKE_MATCH_2}")
      if(NOT scope IN_LIST DBWIRE_CPP_SCOPES)
        message(FATAL_ERROR "protocol/exports.json: ${e}: '${scope}' is none of ${DBWIRE_CPP_SCOPES}")
      endif()
      if(NOT sig MATCHES "^(.*[^A-Za-z0-9_])?([A-Za-z_][A-Za-z0-9_]*)\\((.*)\\)$")
        message(FATAL_ERROR "protocol/exports.json: ${e}: cannot read the signature '${sig}'")
      endif()
      set(name "${CMAKE_MATCH_2}")
      set(params "${CMAKE_MATCH_3}")
      if(name STREQUAL scope)
        continue()  # a constructor: written in dbwire.hpp
      endif()
      set(args "")
      if(NOT params STREQUAL "")
        string(REPLACE "," ";" plist "${params}")
        foreach(param IN LISTS plist)
          string(REGEX REPLACE "=.*$" "" param "${param}")
          string(STRIP "${param}" param)
          if(NOT param MATCHES "([A-Za-z_][A-Za-z0-9_]*)$")
            message(FATAL_ERROR "protocol/exports.json: ${e}: a parameter of '${sig}' has no name")
          endif()
          string(APPEND args "${CMAKE_MATCH_1}, ")
        endforeach()
      endif()
      set(indent "  ")
      set(prefix "")
      if(scope STREQUAL "dbwire")
        set(indent "")
        set(prefix "inline ")
      endif()
      set(form "${indent}/** ${name}() with a std::error_code, throwing Error where that sets it. */\n${indent}${prefix}${sig} {\n")
      string(APPEND form "${indent}  return detail::or_throw(\"${e}\", [&](std::error_code& ec) { return ${name}(${args}ec); });\n")
      string(APPEND form "${indent}}\n")
      if(NOT guard STREQUAL "")
        set(form "#ifdef ${guard}\n${form}#endif\n")
      endif()
      string(APPEND text_${scope} "${form}")
    endforeach()
  endforeach()
  string(CONCAT text
    "// Generated from protocol/exports.json by cmake/GenerateCppFaces.cmake: edit the table, not this.\n"
    "// Part of dbwire.hpp, which includes it in each scope (no include guard):\n"
    "// the throwing form of every call that dbwire.hpp writes in its error_code\n"
    "// form.\n"
    "#if defined(DBWIRE_THROWING_IN_NAMESPACE)\n${text_dbwire}"
    "#elif defined(DBWIRE_THROWING_IN_CLIENT)\n${text_Client}"
    "#elif defined(DBWIRE_THROWING_IN_BLOBSTREAM)\n${text_BlobStream}"
    "#else\n#error \"dbwire_throwing.hpp is part of dbwire.hpp: include dbwire.hpp\"\n#endif\n")
  file(CONFIGURE OUTPUT "${out_file}" CONTENT "${text}" @ONLY)
endfunction()
