# Writes, from the export table (protocol/exports.json, through the model of
# cmake/ProtocolModel.cmake), the ELF version script, the Windows .def files
# (undecorated for x64; for i686 the __stdcall byte count, 4 for each
# parameter, that --kill-at maps to the plain name), a plain name list that
# the tests compare against the header and the binary, and the library's
# export constants (export_table.h): Export::Name for every export, its
# name and its frame, which the frames check each definition against.
function(dbwire_generate_exports out_dir)
  set(names "")
  set(map "{\n  global:\n")
  set(def "LIBRARY dbwire.dll\nEXPORTS\n")
  set(def32 "LIBRARY dbwire.dll\nEXPORTS\n")
  set(enum "")
  set(rows "")
  foreach(name IN LISTS DBWIRE_EXPORTS)
    set(p DBWIRE_EXPORT_${name})
    math(EXPR bytes "${${p}_ARGC} * 4")
    string(APPEND names "${name}\n")
    string(APPEND map "    ${name};\n")
    string(APPEND def "    ${name}\n")
    string(APPEND def32 "    ${name}@${bytes}\n")
    string(APPEND enum "  ${name},\n")
    if(${p}_TARGET STREQUAL "")
      set(target "Export::kNone")
    else()
      set(target "Export::${${p}_TARGET}")
    endif()
    string(APPEND rows "    {\"${name}\", Frame::${${p}_FRAME}, ${target}},\n")
  endforeach()
  string(APPEND map "  local: *;\n};\n")
  string(CONCAT table
    "// Generated from protocol/exports.json by cmake/GenerateExports.cmake: edit the table, not this.\n"
    "#pragma once\n\nnamespace dbwire {\n\n"
    "// The frames an export may be built on (src/api/frame.h).\n"
    "enum class Frame { LockedFull, LockedInUse, LockedOnly, UnlockedFull, UnlockedInUse, Direct, DirectOn, Forwarding };\n\n"
    "// Every export, in the table's order.\nenum class Export : int {\n${enum}  kNone\n};\n\n"
    "struct ExportEntry {\n  const char* name;\n  Frame frame;\n"
    "  Export target;  // Forwarding: the export whose frame and operation it shares\n};\n\n"
    "inline constexpr ExportEntry kExportTable[] = {\n${rows}};\n\n"
    "constexpr const ExportEntry& EntryOf(Export e) { return kExportTable[static_cast<int>(e)]; }\n\n"
    "}  // namespace dbwire\n")
  file(MAKE_DIRECTORY "${out_dir}")
  foreach(pair "dbwire.map;map" "dbwire.def;def" "dbwire-i686.def;def32" "exports.txt;names" "export_table.h;table")
    list(GET pair 0 file)
    list(GET pair 1 var)
    file(CONFIGURE OUTPUT "${out_dir}/${file}" CONTENT "${${var}}" @ONLY)
  endforeach()
endfunction()
