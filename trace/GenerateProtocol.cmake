# Generates, from the one decoding table (trace/protocol.json), the C++ table
# of dbwire-trace and the Wireshark dissector (its code from dbwire.lua.in with
# the table written into it as a Lua table). Before writing anything it ties
# the table to the export list: every export that the table names must be on
# the list, and every export on the list must be in the table, as the sender
# of some opcode or among the exports that send nothing.
#
# The dissector also names the library's result codes in the status field:
# their names come from the table dbwire_result_library_ of
# include/dbwire_result.h, the one place that lists them.
#
# Runs at configure time (the files are configure dependencies) and as a
# script: cmake -DJSON=... -DEXPORTS=... -DRESULTS=... -DTEMPLATE=...
# -DOUT_DIR=... -P GenerateProtocol.cmake.

if(CMAKE_SCRIPT_MODE_FILE)
  cmake_minimum_required(VERSION 3.25)  # the policies of the project (IN_LIST) under -P too
endif()

# ---- JSON to Lua ----------------------------------------------------------------
set(_dbwire_lua_keywords and break do else elseif end false for function goto if in local nil not or
    repeat return then true until while)

# Appends the Lua form of the JSON value at the path (a list of keys and
# indices) to the variable named by out_var.
function(_dbwire_json_to_lua json out_var indent)
  set(path ${ARGN})
  string(JSON type TYPE "${json}" ${path})
  if(type STREQUAL "OBJECT" OR type STREQUAL "ARRAY")
    string(JSON n LENGTH "${json}" ${path})
    if(n EQUAL 0)
      set(text "{}")
    else()
      set(text "{\n")
      math(EXPR last "${n} - 1")
      foreach(i RANGE ${last})
        if(type STREQUAL "OBJECT")
          string(JSON key MEMBER "${json}" ${path} ${i})
          if(key MATCHES "^_")  # comments stay in the JSON
            continue()
          endif()
          if(key IN_LIST _dbwire_lua_keywords)
            set(prefix "${indent}  [\"${key}\"] = ")
          else()
            set(prefix "${indent}  ${key} = ")
          endif()
          set(sub ${path} ${key})
        else()
          set(prefix "${indent}  ")
          set(sub ${path} ${i})
        endif()
        set(value "")
        _dbwire_json_to_lua("${json}" value "${indent}  " ${sub})
        string(APPEND text "${prefix}${value},\n")
      endforeach()
      string(APPEND text "${indent}}")
    endif()
  elseif(type STREQUAL "STRING")
    string(JSON v GET "${json}" ${path})
    set(text "\"${v}\"")
  elseif(type STREQUAL "BOOLEAN")
    string(JSON v GET "${json}" ${path})
    if(v)
      set(text "true")
    else()
      set(text "false")
    endif()
  elseif(type STREQUAL "NULL")
    set(text "nil")
  else()
    string(JSON text GET "${json}" ${path})
  endif()
  set(${out_var} "${text}" PARENT_SCOPE)
endfunction()

# ---- JSON to C++ ----------------------------------------------------------------
set(_dbwire_item_types i32 u32 u8 text bytes half layout skip)

# C++ initialisers of a payload item list at the path; declares the array in
# the variable named by decls_var and gives its name in out_var.
function(_dbwire_items_to_cpp json array_name decls_var out_var)
  set(path ${ARGN})
  string(JSON n ERROR_VARIABLE err LENGTH "${json}" ${path})
  if(err OR n EQUAL 0)
    set(${out_var} "{}" PARENT_SCOPE)
    return()
  endif()
  set(rows "")
  math(EXPR last "${n} - 1")
  foreach(i RANGE ${last})
    string(JSON type GET "${json}" ${path} ${i} type)
    if(NOT type IN_LIST _dbwire_item_types)
      message(FATAL_ERROR "protocol table: unknown item type '${type}' at ${path} ${i}")
    endif()
    string(JSON name ERROR_VARIABLE e1 GET "${json}" ${path} ${i} name)
    string(JSON width ERROR_VARIABLE e2 GET "${json}" ${path} ${i} width)
    string(JSON secret ERROR_VARIABLE e3 GET "${json}" ${path} ${i} secret)
    string(JSON layout ERROR_VARIABLE e4 GET "${json}" ${path} ${i} layout)
    string(JSON repeat ERROR_VARIABLE e5 GET "${json}" ${path} ${i} repeat)
    if(e1)
      set(name "")
    endif()
    if(e2)
      set(width 0)
    endif()
    if(e3 OR NOT secret)
      set(secret false)
    else()
      set(secret true)
    endif()
    if(e4)
      set(layout "")
    endif()
    if(e5 OR NOT repeat)
      set(repeat false)
    else()
      set(repeat true)
    endif()
    string(TOUPPER "${type}" t)
    string(APPEND rows "    {\"${name}\", ItemType::k${t}, ${width}, ${secret}, \"${layout}\", ${repeat}},\n")
  endforeach()
  set(decls "${${decls_var}}inline constexpr Item ${array_name}[] = {\n${rows}};\n")
  set(${decls_var} "${decls}" PARENT_SCOPE)
  set(${out_var} "${array_name}" PARENT_SCOPE)
endfunction()

# The C++ initialiser of one direction (request or reply) of message i.
function(_dbwire_side_to_cpp json prefix decls_var out_var)
  set(path ${ARGN})
  set(args "")
  foreach(field status clientId param1 param2 param3 payloadLength)
    string(JSON arg ERROR_VARIABLE err GET "${json}" ${path} args ${field})
    if(err)
      string(APPEND args "nullptr, ")
    else()
      string(APPEND args "\"${arg}\", ")
    endif()
  endforeach()
  set(decls "${${decls_var}}")
  _dbwire_items_to_cpp("${json}" "${prefix}" decls items ${path} payload)
  string(JSON alt_field ERROR_VARIABLE err GET "${json}" ${path} alternative field)
  if(err)
    set(alt "nullptr, 0, {}")
  else()
    string(JSON alt_value GET "${json}" ${path} alternative value)
    _dbwire_items_to_cpp("${json}" "${prefix}Alt" decls alt_items ${path} alternative payload)
    set(alt "\"${alt_field}\", ${alt_value}, ${alt_items}")
  endif()
  set(${decls_var} "${decls}" PARENT_SCOPE)
  set(${out_var} "{{${args}}, ${items}, ${alt}}" PARENT_SCOPE)
endfunction()

# The exports of message i, as a list, into the variable named by out_var.
function(_dbwire_message_exports json i out_var)
  string(JSON n LENGTH "${json}" messages ${i} exports)
  set(exports "")
  math(EXPR last "${n} - 1")
  foreach(j RANGE ${last})
    string(JSON e GET "${json}" messages ${i} exports ${j})
    list(APPEND exports "${e}")
  endforeach()
  set(${out_var} "${exports}" PARENT_SCOPE)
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

function(dbwire_generate_protocol json_file exports_file results_file template_file out_dir)
  file(READ "${json_file}" json)

  # The export list, as the library's build reads it.
  file(STRINGS "${exports_file}" lines)
  set(listed "")
  foreach(line IN LISTS lines)
    if(line MATCHES "^([A-Za-z_][A-Za-z0-9_]*)[ \t]+[0-9]+$")
      list(APPEND listed "${CMAKE_MATCH_1}")
    endif()
  endforeach()

  set(named "")
  set(problems "")
  string(JSON n_silent LENGTH "${json}" silentExports)
  math(EXPR last "${n_silent} - 1")
  foreach(i RANGE ${last})
    string(JSON e GET "${json}" silentExports ${i})
    list(APPEND named "${e}")
  endforeach()

  set(decls "")
  set(rows "")
  set(opcodes "")
  string(JSON n_messages LENGTH "${json}" messages)
  math(EXPR last "${n_messages} - 1")
  foreach(i RANGE ${last})
    string(JSON opcode GET "${json}" messages ${i} opcode)
    string(JSON name GET "${json}" messages ${i} name)
    if(opcode IN_LIST opcodes)
      list(APPEND problems "opcode ${opcode} appears twice")
    endif()
    list(APPEND opcodes ${opcode})
    _dbwire_message_exports("${json}" ${i} sent_by)
    foreach(e IN LISTS sent_by)
      list(APPEND named "${e}")
      if(NOT e IN_LIST listed)
        list(APPEND problems "${name} names ${e}, which is not on the export list")
      endif()
    endforeach()
    list(JOIN sent_by ", " exports)
    _dbwire_side_to_cpp("${json}" "k${name}Request" decls request messages ${i} request)
    _dbwire_side_to_cpp("${json}" "k${name}Reply" decls reply messages ${i} reply)
    string(APPEND rows "    {${opcode}, \"${name}\", \"${exports}\", ${request}, ${reply}},\n")
  endforeach()
  foreach(e IN LISTS listed)
    if(NOT e IN_LIST named)
      list(APPEND problems "export ${e} is on the export list but not in the decoding table")
    endif()
  endforeach()
  if(problems)
    list(JOIN problems "\n  " text)
    message(FATAL_ERROR "${json_file} and ${exports_file} disagree:\n  ${text}")
  endif()

  set(layouts "")
  string(JSON n_layouts LENGTH "${json}" layouts)
  math(EXPR last "${n_layouts} - 1")
  foreach(i RANGE ${last})
    string(JSON lname MEMBER "${json}" layouts ${i})
    string(JSON lsize GET "${json}" layouts ${lname} size)
    _dbwire_items_to_cpp("${json}" "k${lname}Items" decls items layouts ${lname} items)
    string(APPEND layouts "    {\"${lname}\", ${lsize}, ${items}},\n")
  endforeach()
  string(JSON port GET "${json}" port)
  string(JSON header_size GET "${json}" headerSize)

  file(MAKE_DIRECTORY "${out_dir}")
  string(CONCAT cpp "// Generated from trace/protocol.json by trace/GenerateProtocol.cmake: edit the JSON, not this.\n"
          "#pragma once\n#include \"protocol.h\"\n\nnamespace dbwire::trace::generated {\n\n"
          "inline constexpr std::uint16_t kDefaultPort = ${port};\n"
          "inline constexpr std::uint32_t kHeaderSize = ${header_size};\n\n"
          "${decls}\n"
          "inline constexpr Layout kLayouts[] = {\n${layouts}};\n\n"
          "inline constexpr Message kMessages[] = {\n${rows}};\n\n}  // namespace dbwire::trace::generated\n")
  file(CONFIGURE OUTPUT "${out_dir}/protocol_table.inc" CONTENT "${cpp}" @ONLY)

  set(table "")
  _dbwire_json_to_lua("${json}" table "")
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
function(dbwire_generate_opcodes json_file out_dir)
  file(READ "${json_file}" json)
  set(constants "")
  set(rows "")
  set(man "")
  string(JSON n_messages LENGTH "${json}" messages)
  math(EXPR last "${n_messages} - 1")
  foreach(i RANGE ${last})
    string(JSON opcode GET "${json}" messages ${i} opcode)
    string(JSON name GET "${json}" messages ${i} name)
    _dbwire_message_exports("${json}" ${i} sent_by)
    list(GET sent_by 0 first)
    list(JOIN sent_by ", " exports)
    string(APPEND constants "inline constexpr std::int32_t k${name} = ${opcode};\n")
    string(APPEND rows "    {${opcode}, \"${name}\", \"${first}\", \"${exports}\"},\n")
    string(APPEND man ".TP\n.B ${opcode} ${name}\n${exports}\n")
  endforeach()
  string(CONCAT cpp "// Generated from trace/protocol.json by trace/GenerateProtocol.cmake: edit the JSON, not this.\n"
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

if(CMAKE_SCRIPT_MODE_FILE AND JSON)
  dbwire_generate_protocol("${JSON}" "${EXPORTS}" "${RESULTS}" "${TEMPLATE}" "${OUT_DIR}")
endif()
