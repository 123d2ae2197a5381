// `dbwire raw OPCODE`: one request by its number, through the export that
// sends it. The library has no export that sends an arbitrary opcode, so raw
// reaches only the requests that carry no data (the header's integers from
// --param1..3 at most), each through its own export; the reply is shown as
// that export hands it back. Requests with data have their own subcommands
// or need a program of their own.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace dbwire::cli {

struct RawArgs {
  int32_t param1 = 0, param2 = 0, param3 = 0;
};

struct RawResult {
  int32_t result = 0;                                   // the export's result
  std::vector<std::pair<std::string, int64_t>> values;  // integers the export hands back
  std::optional<std::vector<uint8_t>> data;             // reply data, when the export reports its length
  std::optional<std::string> text;                      // SqlGetResult's text
  bool resultIsValue = false;                           // GetMaxuser: the status is the answer
};

struct RawOp {
  int32_t opcode;
  const char* name;  // the opcode's name
  const char* exportName;
  const char* params;  // which of --param1..3 it sends, for the help
  // null: the request cannot be sent through raw; why is in refusal.
  RawResult (*call)(int32_t handle, const RawArgs& args);
  const char* refusal;
};

// The entry of an opcode, or null for a number no export sends.
const RawOp* FindRawOp(int32_t opcode);
// Every entry, in opcode order.
const std::vector<RawOp>& RawOps();

}  // namespace dbwire::cli
