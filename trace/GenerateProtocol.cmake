# Generates, from the model of the two tables of protocol/
# (cmake/ProtocolModel.cmake, which checks them against each other), the C++
# table of dbwire-trace and the Wireshark dissector (its code from
# dbwire.lua.in with the decoding table written into it as a Lua table).
#
# The dissector also names the library's result codes in the status field:
# their names come from the table dbwire_result_library_ of
# include/dbwire_result.h, the one place that lists them.
#
# Runs at configure time, with the model loaded by the caller.

set(_dbwire_item_types i32 u32 u8 text bytes half layout skip)

# C++ initialisers of an encoded payload item list; declares the array in
# the variable named by decls_var and gives its name in out_var.
function(_dbwire_items_to_cpp items array_name decls_var out_var)
  if(NOT items)
    set(${out_var} "{}" PARENT_SCOPE)
    return()
  endif()
  set(rows "")
  foreach(item IN LISTS items)
    dbwire_item_fields("${item}" it)
    set(width "${it_WIDTH}")
    if(width STREQUAL "")
      set(width 0)
    endif()
    set(secret false)
    if(it_SECRET)
      set(secret true)
    endif()
    set(repeat false)
    if(it_REPEAT)
      set(repeat true)
    endif()
    string(TOUPPER "${it_TYPE}" t)
    string(APPEND rows "    {\"${it_NAME}\", ItemType::k${t}, ${width}, ${secret}, \"${it_LAYOUT}\", ${repeat}},\n")
  endforeach()
  set(decls "${${decls_var}}inline constexpr Item ${array_name}[] = {\n${rows}};\n")
  set(${decls_var} "${decls}" PARENT_SCOPE)
  set(${out_var} "${array_name}" PARENT_SCOPE)
endfunction()

# The C++ initialiser of one side (REQUEST or REPLY) of message m.
function(_dbwire_side_to_cpp m side prefix decls_var out_var)
  set(p DBWIRE_MESSAGE_${m}_${side})
  set(args "")
  foreach(field status clientId param1 param2 param3 payloadLength)
    set(value "nullptr")
    foreach(a IN LISTS ${p}_ARGS)
      if(a MATCHES "^${field}=(.*)$")
        set(value "\"${CMAKE_MATCH_1}\"")
      endif()
    endforeach()
    string(APPEND args "${value}, ")
  endforeach()
  set(decls "${${decls_var}}")
  _dbwire_items_to_cpp("${${p}_PAYLOAD}" "${prefix}" decls items)
  if(${p}_ALT_FIELD STREQUAL "")
    set(alt "nullptr, 0, {}")
  else()
    _dbwire_items_to_cpp("${${p}_ALT_PAYLOAD}" "${prefix}Alt" decls alt_items)
    set(alt "\"${${p}_ALT_FIELD}\", ${${p}_ALT_VALUE}, ${alt_items}")
  endif()
  set(${decls_var} "${decls}" PARENT_SCOPE)
  set(${out_var} "{{${args}}, ${items}, ${alt}}" PARENT_SCOPE)
endfunction()

# The Lua table of the library's result codes (code = name) from the rows
# {code, "name", "text"} of dbwire_result_library_ in the header.
function(_dbwire_result_names_lua header_file out_var)
  file(READ "${header_file}" text)
  set(start "dbwire_result_library_[] = {")
  string(FIND "${text}" "${start}" at)
  if(at LESS 0)
    message(FATAL_ERROR "${header_file}: no table dbwire_result_library_")
  endif()
  string(SUBSTRING "${text}" ${at} -1 text)
  string(FIND "${text}" "\n};" end)
  string(SUBSTRING "${text}" 0 ${end} table)
  string(REGEX MATCHALL "{(-?[0-9]+), \"([A-Za-z_][A-Za-z0-9_]*)\"" rows "${table}")
  set(lua "{\n")
  foreach(row IN LISTS rows)
    string(REGEX MATCH "{(-?[0-9]+), \"([A-Za-z0-9_]+)\"" _ "${row}")
    string(APPEND lua "  [${CMAKE_MATCH_1}] = \"${CMAKE_MATCH_2}\",\n")
  endforeach()
  # Every row must be read: a row in another form would leave its code unnamed.
  string(REGEX MATCHALL "\n[ \t]*{" all "${table}")
  list(LENGTH rows n)
  list(LENGTH all n_all)
  if(n EQUAL 0 OR NOT n EQUAL n_all)
    message(FATAL_ERROR "${header_file}: ${n} of the ${n_all} rows of dbwire_result_library_ read {code, \"name\", ...}")
  endif()
  set(${out_var} "${lua}}" PARENT_SCOPE)
endfunction()

function(dbwire_generate_protocol results_file template_file out_dir)
  set(decls "")
  set(rows "")
  foreach(m IN LISTS DBWIRE_MESSAGES)
    list(JOIN DBWIRE_MESSAGE_${m}_EXPORTS ", " exports)
    _dbwire_side_to_cpp(${m} REQUEST "k${m}Request" decls request)
    _dbwire_side_to_cpp(${m} REPLY "k${m}Reply" decls reply)
    string(APPEND rows "    {${DBWIRE_MESSAGE_${m}_OPCODE}, \"${m}\", \"${exports}\", ${request}, ${reply}},\n")
  endforeach()
  set(layouts "")
  foreach(l IN LISTS DBWIRE_LAYOUTS)
    _dbwire_items_to_cpp("${DBWIRE_LAYOUT_${l}_ITEMS}" "k${l}Items" decls items)
    string(APPEND layouts "    {\"${l}\", ${DBWIRE_LAYOUT_${l}_SIZE}, ${items}},\n")
  endforeach()

  file(MAKE_DIRECTORY "${out_dir}")
  string(CONCAT cpp "// Generated from protocol/protocol.json by trace/GenerateProtocol.cmake: edit the JSON, not this.\n"
          "#pragma once\n#include \"protocol.h\"\n\nnamespace dbwire::trace::generated {\n\n"
          "inline constexpr std::uint16_t kDefaultPort = ${DBWIRE_PORT};\n"
          "inline constexpr std::uint32_t kHeaderSize = ${DBWIRE_HEADER_SIZE};\n\n"
          "${decls}\n"
          "inline constexpr Layout kLayouts[] = {\n${layouts}};\n\n"
          "inline constexpr Message kMessages[] = {\n${rows}};\n\n}  // namespace dbwire::trace::generated\n")
  file(CONFIGURE OUTPUT "${out_dir}/protocol_table.inc" CONTENT "${cpp}" @ONLY)

  set(table "")
  dbwire_json_to_lua("${DBWIRE_PROTOCOL_JSON}" table "")
  file(READ "${template_file}" lua)
  string(REPLACE "@DBWIRE_PROTOCOL_TABLE@" "${table}" lua "${lua}")
  _dbwire_result_names_lua("${results_file}" results)
  string(REPLACE "@DBWIRE_RESULT_NAMES@" "${results}" lua "${lua}")
  file(CONFIGURE OUTPUT "${out_dir}/dbwire.lua" CONTENT "${lua}" @ONLY)
endfunction()

# The opcode list of the tools (dbwire/support/opcodes.h): every opcode of the
# table with its name and the exports that send it, as constants (kOpNewRec)
# and as one array; the test server's demo store dispatches on the constants
# and the client's raw subcommand lists the array, so a new opcode is added
# to the table only. Also the list for the manual pages (opcodes.man), one
# troff paragraph an opcode.
function(dbwire_generate_opcodes out_dir)
  set(constants "")
  set(rows "")
  set(man "")
  foreach(name IN LISTS DBWIRE_MESSAGES)
    set(opcode ${DBWIRE_MESSAGE_${name}_OPCODE})
    set(sent_by ${DBWIRE_MESSAGE_${name}_EXPORTS})
    list(GET sent_by 0 first)
    list(JOIN sent_by ", " exports)
    string(APPEND constants "inline constexpr std::int32_t k${name} = ${opcode};\n")
    string(APPEND rows "    {${opcode}, \"${name}\", \"${first}\", \"${exports}\"},\n")
    string(APPEND man ".TP\n.B ${opcode} ${name}\n${exports}\n")
  endforeach()
  string(CONCAT cpp "// Generated from protocol/protocol.json by trace/GenerateProtocol.cmake: edit the JSON, not this.\n"
          "#pragma once\n#include <cstdint>\n#include <string_view>\n\nnamespace dbwire::support {\n\n"
          "namespace opcodes {\n${constants}}  // namespace opcodes\n\n"
          "struct Opcode {\n  std::int32_t opcode;\n  const char* name;         // OpNewRec\n"
          "  const char* firstExport;  // the export that sends it first of all\n"
          "  const char* exports;      // every export that sends it, comma-separated\n};\n\n"
          "// In opcode order.\ninline constexpr Opcode kOpcodes[] = {\n${rows}};\n\n"
          "constexpr const Opcode* FindOpcode(std::int32_t opcode) {\n"
          "  for (const Opcode& o : kOpcodes)\n    if (o.opcode == opcode) return &o;\n  return nullptr;\n}\n"
          "constexpr const Opcode* FindOpcode(std::string_view name) {\n"
          "  for (const Opcode& o : kOpcodes)\n    if (name == o.name) return &o;\n  return nullptr;\n}\n"
          "// For static_assert: a pointer compared with null is no constant under UBSan.\n"
          "constexpr bool IsOpcodeName(std::string_view name) {\n"
          "  for (const Opcode& o : kOpcodes)\n    if (name == o.name) return true;\n  return false;\n}\n\n"
          "}  // namespace dbwire::support\n")
  file(MAKE_DIRECTORY "${out_dir}/dbwire/support")
  file(CONFIGURE OUTPUT "${out_dir}/dbwire/support/opcodes.h" CONTENT "${cpp}" @ONLY)
  file(CONFIGURE OUTPUT "${out_dir}/opcodes.man" CONTENT "${man}" @ONLY)
endfunction()

