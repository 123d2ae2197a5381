/*
 * Decides for each opcode whether the client can send it raw, and wraps the library's differing
 * exports so that they all take a handle and the same arguments and return a RawResult. The
 * hand-written rows of kWays are joined by name with the library's opcode table once, at program
 * start, into the list kOps. Callers look up an entry by number or walk the whole list, then run
 * its call or show its refusal. Blocks the library allocates are copied and freed before a call
 * returns, so no caller has to release anything.
 */
#include "raw.h"

#include <algorithm>
#include <cstring>
#include <iterator>
#include <string_view>

#include "dbwire.h"
#include "dbwire/support/opcodes.h"

namespace dbwire::cli {

namespace {

// Hands over a result block of known length and frees it.
std::vector<uint8_t> Take(void* block, uint32_t length) {
  // The bytes are copied before FreePtr, so the vector is independent of the library's memory. A
  // null block gives an empty vector whatever length says; a non-null one must really hold length
  // bytes, because nothing here can check that.
  std::vector<uint8_t> out;
  if (block) {
    const auto* p = static_cast<const uint8_t*>(block);
    out.assign(p, p + length);
    FreePtr(block);
  }
  return out;
}

// The starting point of the other helpers: a return code with nothing else filled in. The
// initializers are positional, so a change to the order of RawResult's fields must be followed
// here.
RawResult Status(int32_t rc) { return RawResult{rc, {}, {}, {}, false}; }

// The value is kept only when rc is 0. After a failure the caller's variable may still hold the 0
// it was set to, and that would look like an answer: a failed GetCount must not read as a count of
// 0.
RawResult WithValue(int32_t rc, const char* name, int64_t value) {
  RawResult r = Status(rc);
  if (rc == 0) r.values.emplace_back(name, value);
  return r;
}

RawResult WithData(int32_t rc, void* block, uint32_t length) {
  RawResult r = Status(rc);
  // Taken before rc is looked at, so that a block delivered together with an error is freed too;
  // its bytes are then dropped and only the code is returned.
  std::vector<uint8_t> data = Take(block, length);
  if (rc == 0) r.data = std::move(data);
  return r;
}

// A fixed-size buffer that the export fills without reporting a count: all of
// it is shown (bytes the reply did not reach stay zero).
template <size_t N>
RawResult WithBuffer(int32_t rc, const uint8_t (&buffer)[N]) {
  // Callers pass the export call and its buffer in one argument list. That works because the
  // buffer is bound by reference and read only here, after the export has filled it. N comes from
  // the array's type, so a plain pointer would not compile.
  RawResult r = Status(rc);
  if (rc == 0) r.data = std::vector<uint8_t>(buffer, buffer + N);
  return r;
}

// Refusals shared by many rows of kWays. Each one stands in for a call, so a row that uses it has
// a null function.
constexpr const char* kNeedsData =
    "it sends data; raw sends only requests without data (use its subcommand, or the library from a program)";
// Take can copy a block only when it is told how many bytes to read, so these replies have no way
// into a RawResult.
constexpr const char* kNoLength =
    "its export hands the reply data over without its length, so the client cannot show it safely";
constexpr const char* kConnection =
    "the library sends it itself while connecting (dbwire ping and dbwire version show its outcome)";

// Wraps statements in a lambda without captures, which converts to the plain function pointer of
// RawWay::call and can therefore stand in a constexpr table. The macro has one parameter, so a
// comma in the body must be inside parentheses: write two declarations rather than "int a, b;".
// The void casts keep bodies that ignore the handle or the arguments free of warnings.
#define RAW_CALL(body)                           \
  [](int32_t h, const RawArgs& a) -> RawResult { \
    (void)h;                                     \
    (void)a;                                     \
    body                                         \
  }

// How raw sends each opcode, by its name in the decoding table; the number
// and the export come from the table itself (dbwire/support/opcodes.h).
struct RawWay {
  // Must match the table's spelling exactly, since it is the key that Ops joins on.
  const char* name;
  // The numbers of the parameters the call reads: "1 3" means that param1 and param3 are passed on
  // and param2 is ignored. Keep it in step with the body of the call.
  const char* params;
  // Null when the request is refused; test it before calling.
  RawResult (*call)(int32_t handle, const RawArgs& args);
  // The reason shown instead of a call. In kWays exactly one of call and refusal is set.
  const char* refusal;
};

// Row order does not matter, since Ops finds rows by name and sorts by number. Where an export
// fills variables, rc is stored in a statement of its own first: in WithData(GetList(...), r, n)
// the arguments r and n could be read before the call set them. Exports differ in whether the
// length or the block comes first. Two rows stand apart: OpGetMaxuser flags the return code itself
// as the value, and OpCreateBlobStream passes param2 in through v and reports v even when the call
// fails.
constexpr RawWay kWays[] = {
    {"OpNewRec", "", nullptr, kNeedsData},
    {"OpDelRec", "", nullptr, kNeedsData},
    {"OpModRec", "", nullptr, kNeedsData},
    {"OpFindRec", "", nullptr, kNeedsData},
    {"OpFirstRec", "", nullptr, kNoLength},
    {"OpLastRec", "", nullptr, kNoLength},
    {"OpNextRec", "", nullptr, kNoLength},
    {"OpPrevRec", "", nullptr, kNoLength},
    {"OpFindList", "", nullptr, kNeedsData},
    {"OpFindGreater", "", nullptr, kNeedsData},
    {"OpFindLess", "", nullptr, kNeedsData},
    {"OpDefineKey", "1 2 3", RAW_CALL(return Status(DefineKey(h, a.param1, a.param2, a.param3));), nullptr},
    {"OpOpenDbExA", "", nullptr, kNeedsData},
    {"OpCloseDb", "1", RAW_CALL(return Status(CloseDb(h, a.param1));), nullptr},
    {"OpInitUser", "", nullptr, "it is the logon, which every subcommand but ping and version makes"},
    {"OpLogoffUser", "", RAW_CALL(return Status(FreeDbHandler(h));), nullptr},
    {"OpNewRelationGroup", "1 2", RAW_CALL(return Status(NewRelationGroup(h, a.param1, a.param2));), nullptr},
    {"OpAddRelationGroup", "1 2", RAW_CALL(return Status(AddRelationGroup(h, a.param1, a.param2));), nullptr},
    {"OpAddParent", "", nullptr, kNeedsData},
    {"OpAddChild", "", nullptr, kNeedsData},
    {"OpSetRelationGroup", "1 2 3", RAW_CALL(return Status(SetRelationGroup(h, a.param1, a.param2, a.param3));),
     nullptr},
    {"OpBeginTransaction", "", nullptr, kNeedsData},
    {"OpEndTransaction", "1", RAW_CALL(return Status(EndTransaction(h, a.param1));), nullptr},
    {"OpIncFld", "", nullptr, kNeedsData},
    {"OpLockRecord", "1 2 3", RAW_CALL(return Status(LockRecord(h, a.param1, a.param2, a.param3));), nullptr},
    {"OpUnlockRecord", "1 2 3", RAW_CALL(return Status(UnlockRecord(h, a.param1, a.param2, a.param3));), nullptr},
    {"OpWhoMadeLock", "1 2 3",
     RAW_CALL(uint8_t b[DBWIRE_WHO_MADE_LOCK_MAX] = {};
              return WithBuffer(WhoMadeLock(h, a.param1, a.param2, a.param3, b), b);),
     nullptr},
    {"OpGetList", "1 2",
     RAW_CALL(void* r = nullptr; uint32_t n = 0; int32_t rc = GetList(h, a.param1, a.param2, &n, &r);
              return WithData(rc, r, n);),
     nullptr},
    {"OpIsFalse", "", RAW_CALL(return Status(isFalse(h));), nullptr},
    {"OpFindRecEx", "", nullptr, kNeedsData},
    {"OpFirstRecEx", "", nullptr, kNoLength},
    {"OpLastRecEx", "", nullptr, kNoLength},
    {"OpNextRecEx", "", nullptr, kNoLength},
    {"OpPrevRecEx", "", nullptr, kNoLength},
    {"OpGetAllRec", "1 2",
     RAW_CALL(void* r = nullptr; uint32_t n = 0; int32_t rc = GetAllRec(h, a.param1, a.param2, &n, &r);
              return WithData(rc, r, n);),
     nullptr},
    {"OpFindRecNext", "", nullptr, kNeedsData},
    {"OpFindRecPrev", "", nullptr, kNeedsData},
    {"OpGetCount", "1 2",
     RAW_CALL(int32_t v = 0; int32_t rc = GetCount(h, a.param1, a.param2, &v); return WithValue(rc, "count", v);),
     nullptr},
    {"OpFindByKey", "", nullptr, kNeedsData},
    {"OpFindBlobEx", "1 3",
     RAW_CALL(void* r = nullptr; uint32_t n = 0; int32_t rc = FindBlobEx(h, a.param1, a.param3, &n, &r);
              return WithData(rc, r, n);),
     nullptr},
    {"OpNewBlobEx", "", nullptr, kNeedsData},
    {"OpDelBlobEx", "1 3", RAW_CALL(return Status(DelBlobEx(h, a.param1, a.param3));), nullptr},
    {"OpGetConditionedCount", "", nullptr, kNeedsData},
    {"OpStepToRelative", "1 2 3", RAW_CALL(return Status(StepToRelative(h, a.param1, a.param2, a.param3));),
     nullptr},
    {"OpReadCurrentRec", "", nullptr, kNoLength},
    {"OpIncSysFld", "1 2 3",
     RAW_CALL(int32_t v = 0; int32_t rc = IncSysFld(h, a.param1, a.param2, a.param3, &v);
              return WithValue(rc, "value", v);),
     nullptr},
    {"OpGetRecSize", "1 2",
     RAW_CALL(int32_t v = 0; int32_t rc = GetRecSize(h, a.param1, a.param2, &v);
              return WithValue(rc, "size", v);),
     nullptr},
    {"OpAddToTransaction", "", nullptr, kNeedsData},
    {"OpSetOpenMode", "", nullptr, kNeedsData},
    {"OpGetUserInfo", "",
     RAW_CALL(uint8_t b[DBWIRE_USER_INFO_MAX] = {}; return WithBuffer(GetUserInfo(h, b), b);), nullptr},
    {"OpGetMaxuser", "", RAW_CALL(RawResult r = Status(GetMaxuser(h)); r.resultIsValue = true; return r;),
     nullptr},
    {"OpFindData", "", nullptr, kNeedsData},
    {"OpWriteData", "", nullptr, kNeedsData},
    {"OpLogonBlock", "", nullptr, "it is the logon, which every subcommand but ping and version makes"},
    {"OpRaimaStatistic", "1", nullptr, kNoLength},
    {"OpLockRecords", "", nullptr, kNeedsData},
    {"OpUnlockRecords", "", RAW_CALL(return Status(UnlockRecords(h));), nullptr},
    {"OpGetDbDescription", "1",
     RAW_CALL(void* r = nullptr; uint32_t n = 0; int32_t rc = GetDbDescription(h, a.param1, &r, &n);
              return WithData(rc, r, n);),
     nullptr},
    {"OpGetCompanyDataFile", "",
     RAW_CALL(void* r = nullptr; uint32_t n = 0; int32_t rc = GetCompanyDataFile(h, &r, &n);
              return WithData(rc, r, n);),
     nullptr},
    {"OpSetCode", "", nullptr, kNeedsData},
    {"OpArchiveDb", "", RAW_CALL(return Status(ArchiveDb(h));), nullptr},
    {"OpRestoreArchive", "", nullptr, kNeedsData},
    {"OpSqlOperation", "", nullptr, kNeedsData},
    {"OpSqlGetResult", "",
     RAW_CALL(void* r = nullptr; int32_t n = 0; char* t = nullptr; int32_t rc = SqlGetResult(h, 0, 0, &r, &n, &t);
              RawResult out = WithData(rc, r, static_cast<uint32_t>(n)); if (t) {
                // The text is a second block beside the data, so WithData does not free it. It is
                // taken over before FreePtr, and the free runs for a failing rc as well.
                if (rc == 0) out.text = t;
                FreePtr(t);
              } return out;),
     nullptr},
    {"OpCreateDatabase", "", nullptr, kNeedsData},
    {"OpDropDatabase", "", nullptr, kNeedsData},
    {"OpCreateTablespace", "", nullptr, kNeedsData},
    {"OpSqlGetResultText", "", nullptr, kNoLength},
    {"OpGetNextId", "", nullptr, "it sends a name: use dbwire nextid NAME"},
    {"OpReindex", "1", RAW_CALL(return Status(Reindex(h, a.param1));), nullptr},
    {"OpGetServerParam", "", nullptr, "it sends a name: use dbwire param get NAME"},
    {"OpOpenBlob", "", nullptr, kNeedsData},
    {"OpVersionQuery", "", nullptr, kConnection},
    {"OpGetServiceNames", "",
     RAW_CALL(void* r = nullptr; uint32_t n = 0; int32_t v = 0; int32_t rc = GetServiceNames(h, &r, &n, &v);
              RawResult out = WithData(rc, r, n); if (rc == 0) out.values.emplace_back("value", v); return out;),
     nullptr},
    {"OpOpenExtPackage", "", nullptr, "it sends a name: dbwire call opens the package"},
    {"OpCloseExtPackage", "", nullptr, "it sends a name: dbwire call closes the package"},
    {"OpCallExtFnc", "", nullptr, "it sends data: use dbwire call PACKAGE FUNCTION"},
    {"OpCursorCreate", "1 2 3",
     RAW_CALL(int32_t v = 0; int32_t rc = CursorCreate(h, a.param1, a.param2, a.param3, &v);
              return WithValue(rc, "value", v);),
     nullptr},
    {"OpCursorDrop", "1", RAW_CALL(return Status(CursorDrop(h, a.param1));), nullptr},
    {"OpCursorOperation", "", nullptr, kNoLength},
    {"OpBookmarkCreate", "1 2",
     RAW_CALL(int32_t v = 0; int32_t rc = BookmarkCreate(h, a.param1, a.param2, &v);
              return WithValue(rc, "value", v);),
     nullptr},
    {"OpBookmarkDrop", "1", RAW_CALL(return Status(BookmarkDrop(h, a.param1));), nullptr},
    {"OpBookmarkOperation", "1 2", RAW_CALL(return Status(BookmarkOperation(h, a.param1, a.param2));), nullptr},
    {"OpGetRecLocks", "",
     RAW_CALL(void* r = nullptr; uint32_t n = 0; int32_t rc = GetRecLocks(h, &n, &r); return WithData(rc, r, n);),
     nullptr},
    {"OpRestoreTimestamps", "", nullptr, kNeedsData},
    {"OpGetV3FileInfo", "", nullptr, kNeedsData},
    {"OpGetAllBinaryDescriptor", "", nullptr, kNeedsData},
    {"OpRestructure", "", nullptr, kNeedsData},
    {"OpHello", "", nullptr, kConnection},
    {"OpGetStatuses", "",
     RAW_CALL(void* r = nullptr; uint32_t n = 0; int32_t rc = GetStatuses(h, &r, &n); return WithData(rc, r, n);),
     nullptr},
    {"OpKillUser", "", nullptr, "it sends a connection number: use dbwire kill ID"},
    {"OpSetUserInfo", "", nullptr, kNeedsData},
    {"OpSetServerParam", "", nullptr, "it sends data: use dbwire param set NAME VALUE"},
    {"OpGetServerTime", "",
     RAW_CALL(int32_t v = 0; int32_t rc = GetServerTime(h, &v); return WithValue(rc, "serverTime", v);), nullptr},
    {"OpFindBetween", "", nullptr, kNeedsData},
    {"OpTruncateFile", "1 2", RAW_CALL(return Status(TruncateFile(h, a.param1, a.param2));), nullptr},
    {"OpCreateBlobStream", "1 2",
     RAW_CALL(int32_t v = a.param2; int32_t rc = CreateBlobStream(h, a.param1, &v); RawResult out = Status(rc);
              out.values.emplace_back("value", v); return out;),
     nullptr},
    {"OpWriteBlobStream", "", nullptr, "it sends data: use dbwire blob put"},
    {"OpReadBlobStream", "1",
     RAW_CALL(void* r = nullptr; uint32_t n = 0; int32_t rc = ReadBlobStream(h, a.param1, &n, &r);
              return WithData(rc, r, n);),
     nullptr},
    {"OpCloseBlobStream", "1 2", RAW_CALL(return Status(CloseBlobStream(h, a.param1, a.param2));), nullptr},
    {"OpDestroyBlobStream", "1", RAW_CALL(return Status(DestroyBlobStream(h, a.param1));), nullptr},
    {"OpWriteDbLog", "", nullptr, "it sends texts: use dbwire log TEXT"},
};

#undef RAW_CALL

// Every way names an opcode of the table.
static_assert(std::all_of(std::begin(kWays), std::end(kWays),
                          [](const RawWay& w) { return support::IsOpcodeName(w.name); }));

// Walks the library's table rather than kWays, so every opcode in it gets an entry. One without a
// row in kWays is still listed, with no call and a general refusal, while the static_assert above
// catches the opposite case, a row whose name the table lacks.
std::vector<RawOp> Ops() {
  std::vector<RawOp> out;
  for (const support::Opcode& o : support::kOpcodes) {
    // The string_view makes this a comparison of characters, not of pointers. If a name had two
    // rows, the first would win.
    const auto way = std::find_if(std::begin(kWays), std::end(kWays),
                                  [&](const RawWay& w) { return std::string_view(w.name) == o.name; });
    if (way == std::end(kWays))
      out.push_back({o.opcode, o.name, o.firstExport, "", nullptr, "raw does not know how to call its export"});
    else
      out.push_back({o.opcode, o.name, o.firstExport, way->params, way->call, way->refusal});
  }
  // Puts the list in number order for those who print it; FindRawOp does not depend on it.
  std::sort(out.begin(), out.end(), [](const RawOp& a, const RawOp& b) { return a.opcode < b.opcode; });
  return out;
}

// Built while the program's static objects are initialized and constant from then on, so pointers
// and references into it stay good while the program runs. Static initializers in other source
// files must not use it, as they may run earlier.
const std::vector<RawOp> kOps = Ops();

}  // namespace

// Returns null for a number the table does not have. A non-null result only means the opcode is
// known: its call may still be null, with the reason in refusal. The pointer belongs to kOps and
// must not be freed.
const RawOp* FindRawOp(int32_t opcode) {
  auto it = std::find_if(kOps.begin(), kOps.end(), [&](const RawOp& op) { return op.opcode == opcode; });
  return it == kOps.end() ? nullptr : &*it;
}

// Includes the refused opcodes, so a caller listing what can be sent has to look at each entry's
// call.
const std::vector<RawOp>& RawOps() { return kOps; }

}  // namespace dbwire::cli
