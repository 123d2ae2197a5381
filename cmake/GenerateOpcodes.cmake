# Writes the opcode of every message of the decoding table (the model of
# cmake/ProtocolModel.cmake) as a constant of the operations' layer, so that
# an opcode is written once, in protocol/protocol.json:
#
#   generated/ops/opcodes.h   inline constexpr std::int32_t OpName = n;
#                             in dbwire::ops, in the table's order
#
# The header sits in the ops layer's folder of the generated tree: the api
# and ops sources include it as "ops/opcodes.h", the transport may not.
#
# dbwire_generate_opcodes(OUT)
function(dbwire_generate_opcodes out)
  set(rows "")
  foreach(m IN LISTS DBWIRE_MESSAGES)
    set(senders "${DBWIRE_MESSAGE_${m}_EXPORTS}")
    list(JOIN senders ", " senders)
    string(APPEND rows "inline constexpr std::int32_t ${m} = ${DBWIRE_MESSAGE_${m}_OPCODE};  // ${senders}\n")
  endforeach()
  string(CONCAT text
    "// Generated from protocol/protocol.json by cmake/GenerateOpcodes.cmake: edit the table, not this.\n"
    "#pragma once\n\n#include <cstdint>\n\nnamespace dbwire::ops {\n\n"
    "// Every message's opcode, named as in the table, with the exports that send it.\n"
    "${rows}\n}  // namespace dbwire::ops\n")
  file(CONFIGURE OUTPUT "${out}" CONTENT "${text}" @ONLY)
endfunction()
