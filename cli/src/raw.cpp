#include "raw.h"

#include <algorithm>
#include <cstring>

#include "dbwire.h"

namespace dbwire::cli {

namespace {

// Hands over a result block of known length and frees it.
std::vector<uint8_t> Take(void* block, uint32_t length) {
  std::vector<uint8_t> out;
  if (block) {
    const auto* p = static_cast<const uint8_t*>(block);
    out.assign(p, p + length);
    FreePtr(block);
  }
  return out;
}

RawResult Status(int32_t rc) { return RawResult{rc, {}, {}, {}, false}; }

RawResult WithValue(int32_t rc, const char* name, int64_t value) {
  RawResult r = Status(rc);
  if (rc == 0) r.values.emplace_back(name, value);
  return r;
}

RawResult WithData(int32_t rc, void* block, uint32_t length) {
  RawResult r = Status(rc);
  std::vector<uint8_t> data = Take(block, length);
  if (rc == 0) r.data = std::move(data);
  return r;
}

// A fixed-size buffer that the export fills without reporting a count: all of
// it is shown (bytes the reply did not reach stay zero).
template <size_t N>
RawResult WithBuffer(int32_t rc, const uint8_t (&buffer)[N]) {
  RawResult r = Status(rc);
  if (rc == 0) r.data = std::vector<uint8_t>(buffer, buffer + N);
  return r;
}

constexpr const char* kNeedsData =
    "it sends data; raw sends only requests without data (use its subcommand, or the library from a program)";
constexpr const char* kNoLength =
    "its export hands the reply data over without its length, so the client cannot show it safely";
constexpr const char* kConnection =
    "the library sends it itself while connecting (dbwire ping and dbwire version show its outcome)";

#define RAW_CALL(body) [](int32_t h, const RawArgs& a) -> RawResult { (void)h; (void)a; body }

const std::vector<RawOp> kOps = {
    {1, "OpNewRec", "NewRec", "", nullptr, kNeedsData},
    {2, "OpDelRec", "DelRec", "", nullptr, kNeedsData},
    {3, "OpModRec", "ModRec", "", nullptr, kNeedsData},
    {4, "OpFindRec", "FindRec", "", nullptr, kNeedsData},
    {5, "OpFirstRec", "FirstRec", "", nullptr, kNoLength},
    {6, "OpLastRec", "LastRec", "", nullptr, kNoLength},
    {7, "OpNextRec", "NextRec", "", nullptr, kNoLength},
    {8, "OpPrevRec", "PrevRec", "", nullptr, kNoLength},
    {9, "OpFindList", "FindList", "", nullptr, kNeedsData},
    {10, "OpFindGreater", "FindGreater", "", nullptr, kNeedsData},
    {11, "OpFindLess", "FindLess", "", nullptr, kNeedsData},
    {12, "OpDefineKey", "DefineKey", "1 2 3", RAW_CALL(return Status(DefineKey(h, a.param1, a.param2, a.param3));), nullptr},
    {15, "OpOpenDbExA", "OpenDbExA", "", nullptr, kNeedsData},
    {16, "OpCloseDb", "CloseDb", "1", RAW_CALL(return Status(CloseDb(h, a.param1));), nullptr},
    {17, "OpInitUser", "InitUser", "", nullptr, "it is the logon, which every subcommand but ping and version makes"},
    {18, "OpLogoffUser", "FreeDbHandler", "", RAW_CALL(return Status(FreeDbHandler(h));), nullptr},
    {19, "OpNewRelationGroup", "NewRelationGroup", "1 2", RAW_CALL(return Status(NewRelationGroup(h, a.param1, a.param2));), nullptr},
    {20, "OpAddRelationGroup", "AddRelationGroup", "1 2", RAW_CALL(return Status(AddRelationGroup(h, a.param1, a.param2));), nullptr},
    {21, "OpAddParent", "AddParent", "", nullptr, kNeedsData},
    {22, "OpAddChild", "AddChild", "", nullptr, kNeedsData},
    {23, "OpSetRelationGroup", "SetRelationGroup", "1 2 3", RAW_CALL(return Status(SetRelationGroup(h, a.param1, a.param2, a.param3));), nullptr},
    {24, "OpBeginTransaction", "BeginTransaction", "", nullptr, kNeedsData},
    {25, "OpEndTransaction", "EndTransaction", "1", RAW_CALL(return Status(EndTransaction(h, a.param1));), nullptr},
    {26, "OpIncFld", "IncFld", "", nullptr, kNeedsData},
    {27, "OpLockRecord", "LockRecord", "1 2 3", RAW_CALL(return Status(LockRecord(h, a.param1, a.param2, a.param3));), nullptr},
    {28, "OpUnlockRecord", "UnlockRecord", "1 2 3", RAW_CALL(return Status(UnlockRecord(h, a.param1, a.param2, a.param3));), nullptr},
    {29, "OpWhoMadeLock", "WhoMadeLock", "1 2 3", RAW_CALL(uint8_t b[DBWIRE_WHO_MADE_LOCK_MAX] = {}; return WithBuffer(WhoMadeLock(h, a.param1, a.param2, a.param3, b), b);), nullptr},
    {31, "OpGetList", "GetList", "1 2", RAW_CALL(void* r = nullptr; uint32_t n = 0; int32_t rc = GetList(h, a.param1, a.param2, &n, &r); return WithData(rc, r, n);), nullptr},
    {32, "OpIsFalse", "isFalse", "", RAW_CALL(return Status(isFalse(h));), nullptr},
    {33, "OpFindRecEx", "FindRecEx", "", nullptr, kNeedsData},
    {34, "OpFirstRecEx", "FirstRecEx", "", nullptr, kNoLength},
    {35, "OpLastRecEx", "LastRecEx", "", nullptr, kNoLength},
    {36, "OpNextRecEx", "NextRecEx", "", nullptr, kNoLength},
    {37, "OpPrevRecEx", "PrevRecEx", "", nullptr, kNoLength},
    {38, "OpGetAllRec", "GetAllRec", "1 2", RAW_CALL(void* r = nullptr; uint32_t n = 0; int32_t rc = GetAllRec(h, a.param1, a.param2, &n, &r); return WithData(rc, r, n);), nullptr},
    {40, "OpFindRecNext", "FindRecNext", "", nullptr, kNeedsData},
    {41, "OpFindRecPrev", "FindRecPrev", "", nullptr, kNeedsData},
    {42, "OpGetCount", "GetCount", "1 2", RAW_CALL(int32_t v = 0; int32_t rc = GetCount(h, a.param1, a.param2, &v); return WithValue(rc, "count", v);), nullptr},
    {43, "OpFindByKey", "FindByKey", "", nullptr, kNeedsData},
    {44, "OpFindBlobEx", "FindBlobEx", "1 3", RAW_CALL(void* r = nullptr; uint32_t n = 0; int32_t rc = FindBlobEx(h, a.param1, a.param3, &n, &r); return WithData(rc, r, n);), nullptr},
    {45, "OpNewBlobEx", "NewBlobEx", "", nullptr, kNeedsData},
    {46, "OpDelBlobEx", "DelBlobEx", "1 3", RAW_CALL(return Status(DelBlobEx(h, a.param1, a.param3));), nullptr},
    {47, "OpGetConditionedCount", "GetConditionedCount", "", nullptr, kNeedsData},
    {48, "OpStepToRelative", "StepToRelative", "1 2 3", RAW_CALL(return Status(StepToRelative(h, a.param1, a.param2, a.param3));), nullptr},
    {49, "OpReadCurrentRec", "ReadCurrentRec", "", nullptr, kNoLength},
    {50, "OpIncSysFld", "IncSysFld", "1 2 3", RAW_CALL(int32_t v = 0; int32_t rc = IncSysFld(h, a.param1, a.param2, a.param3, &v); return WithValue(rc, "value", v);), nullptr},
    {51, "OpGetRecSize", "GetRecSize", "1 2", RAW_CALL(int32_t v = 0; int32_t rc = GetRecSize(h, a.param1, a.param2, &v); return WithValue(rc, "size", v);), nullptr},
    {52, "OpAddToTransaction", "AddToTransaction", "", nullptr, kNeedsData},
    {53, "OpSetOpenMode", "SetOpenMode", "", nullptr, kNeedsData},
    {54, "OpGetUserInfo", "GetUserInfo", "", RAW_CALL(uint8_t b[DBWIRE_USER_INFO_MAX] = {}; return WithBuffer(GetUserInfo(h, b), b);), nullptr},
    {56, "OpGetMaxuser", "GetMaxuser", "", RAW_CALL(RawResult r = Status(GetMaxuser(h)); r.resultIsValue = true; return r;), nullptr},
    {58, "OpFindData", "FindData", "", nullptr, kNeedsData},
    {59, "OpWriteData", "WriteData", "", nullptr, kNeedsData},
    {60, "OpLogonBlock", "InitUserEx", "", nullptr, "it is the logon, which every subcommand but ping and version makes"},
    {61, "OpRaimaStatistic", "RaimaStatistic", "1", nullptr, kNoLength},
    {62, "OpLockRecords", "LockRecords", "", nullptr, kNeedsData},
    {63, "OpUnlockRecords", "UnlockRecords", "", RAW_CALL(return Status(UnlockRecords(h));), nullptr},
    {65, "OpGetDbDescription", "GetDbDescription", "1", RAW_CALL(void* r = nullptr; uint32_t n = 0; int32_t rc = GetDbDescription(h, a.param1, &r, &n); return WithData(rc, r, n);), nullptr},
    {67, "OpGetCompanyDataFile", "GetCompanyDataFile", "", RAW_CALL(void* r = nullptr; uint32_t n = 0; int32_t rc = GetCompanyDataFile(h, &r, &n); return WithData(rc, r, n);), nullptr},
    {68, "OpSetCode", "SetCode", "", nullptr, kNeedsData},
    {69, "OpArchiveDb", "ArchiveDb", "", RAW_CALL(return Status(ArchiveDb(h));), nullptr},
    {70, "OpRestoreArchive", "RestoreArchive", "", nullptr, kNeedsData},
    {71, "OpSqlOperation", "SqlOperation", "", nullptr, kNeedsData},
    {74, "OpSqlGetResult", "SqlGetResult", "", RAW_CALL(void* r = nullptr; int32_t n = 0; char* t = nullptr; int32_t rc = SqlGetResult(h, 0, 0, &r, &n, &t); RawResult out = WithData(rc, r, static_cast<uint32_t>(n)); if (t) { if (rc == 0) out.text = t; FreePtr(t); } return out;), nullptr},
    {75, "OpCreateDatabase", "CreateDatabase", "", nullptr, kNeedsData},
    {76, "OpDropDatabase", "DropDatabase", "", nullptr, kNeedsData},
    {77, "OpCreateTablespace", "CreateTablespace", "", nullptr, kNeedsData},
    {78, "OpSqlGetResultText", "SqlGetResultText", "", nullptr, kNoLength},
    {79, "OpGetNextId", "GetNextId", "", nullptr, "it sends a name: use dbwire nextid NAME"},
    {80, "OpReindex", "Reindex", "1", RAW_CALL(return Status(Reindex(h, a.param1));), nullptr},
    {81, "OpGetServerParam", "GetServerParam", "", nullptr, "it sends a name: use dbwire param get NAME"},
    {82, "OpOpenBlob", "OpenBlob", "", nullptr, kNeedsData},
    {83, "OpVersionQuery", "Connect", "", nullptr, kConnection},
    {86, "OpGetServiceNames", "GetServiceNames", "", RAW_CALL(void* r = nullptr; uint32_t n = 0; int32_t v = 0; int32_t rc = GetServiceNames(h, &r, &n, &v); RawResult out = WithData(rc, r, n); if (rc == 0) out.values.emplace_back("value", v); return out;), nullptr},
    {87, "OpOpenExtPackage", "OpenExtPackage", "", nullptr, "it sends a name: dbwire call opens the package"},
    {88, "OpCloseExtPackage", "CloseExtPackage", "", nullptr, "it sends a name: dbwire call closes the package"},
    {89, "OpCallExtFnc", "CallExtFnc", "", nullptr, "it sends data: use dbwire call PACKAGE FUNCTION"},
    {90, "OpCursorCreate", "CursorCreate", "1 2 3", RAW_CALL(int32_t v = 0; int32_t rc = CursorCreate(h, a.param1, a.param2, a.param3, &v); return WithValue(rc, "value", v);), nullptr},
    {91, "OpCursorDrop", "CursorDrop", "1", RAW_CALL(return Status(CursorDrop(h, a.param1));), nullptr},
    {92, "OpCursorOperation", "CursorOperation", "", nullptr, kNoLength},
    {93, "OpBookmarkCreate", "BookmarkCreate", "1 2", RAW_CALL(int32_t v = 0; int32_t rc = BookmarkCreate(h, a.param1, a.param2, &v); return WithValue(rc, "value", v);), nullptr},
    {94, "OpBookmarkDrop", "BookmarkDrop", "1", RAW_CALL(return Status(BookmarkDrop(h, a.param1));), nullptr},
    {95, "OpBookmarkOperation", "BookmarkOperation", "1 2", RAW_CALL(return Status(BookmarkOperation(h, a.param1, a.param2));), nullptr},
    {99, "OpGetRecLocks", "GetRecLocks", "", RAW_CALL(void* r = nullptr; uint32_t n = 0; int32_t rc = GetRecLocks(h, &n, &r); return WithData(rc, r, n);), nullptr},
    {101, "OpRestoreTimestamps", "RestoreTimestamps", "", nullptr, kNeedsData},
    {103, "OpGetAllBinaryDescriptor", "GetAllBinaryDescriptor", "", nullptr, kNeedsData},
    {104, "OpRestructure", "Restructure", "", nullptr, kNeedsData},
    {105, "OpHello", "Connect", "", nullptr, kConnection},
    {106, "OpGetStatuses", "GetStatuses", "", RAW_CALL(void* r = nullptr; uint32_t n = 0; int32_t rc = GetStatuses(h, &r, &n); return WithData(rc, r, n);), nullptr},
    {107, "OpKillUser", "KillUser", "", nullptr, "it sends a connection number: use dbwire kill ID"},
    {108, "OpSetUserInfo", "SetUserInfo", "", nullptr, kNeedsData},
    {109, "OpSetServerParam", "SetServerParam", "", nullptr, "it sends data: use dbwire param set NAME VALUE"},
    {110, "OpGetServerTime", "GetServerTime", "", RAW_CALL(int32_t v = 0; int32_t rc = GetServerTime(h, &v); return WithValue(rc, "serverTime", v);), nullptr},
    {111, "OpFindBetween", "FindBetween", "", nullptr, kNeedsData},
    {112, "OpTruncateFile", "TruncateFile", "1 2", RAW_CALL(return Status(TruncateFile(h, a.param1, a.param2));), nullptr},
    {113, "OpCreateBlobStream", "CreateBlobStream", "1 2", RAW_CALL(int32_t v = a.param2; int32_t rc = CreateBlobStream(h, a.param1, &v); RawResult out = Status(rc); out.values.emplace_back("value", v); return out;), nullptr},
    {114, "OpWriteBlobStream", "WriteBlobStream", "", nullptr, "it sends data: use dbwire blob put"},
    {115, "OpReadBlobStream", "ReadBlobStream", "1", RAW_CALL(void* r = nullptr; uint32_t n = 0; int32_t rc = ReadBlobStream(h, a.param1, &n, &r); return WithData(rc, r, n);), nullptr},
    {116, "OpCloseBlobStream", "CloseBlobStream", "1 2", RAW_CALL(return Status(CloseBlobStream(h, a.param1, a.param2));), nullptr},
    {117, "OpDestroyBlobStream", "DestroyBlobStream", "1", RAW_CALL(return Status(DestroyBlobStream(h, a.param1));), nullptr},
    {118, "OpWriteDbLog", "WriteDbLog", "", nullptr, "it sends texts: use dbwire log TEXT"},
};

#undef RAW_CALL

}  // namespace

const RawOp* FindRawOp(int32_t opcode) {
  auto it = std::find_if(kOps.begin(), kOps.end(), [&](const RawOp& op) { return op.opcode == opcode; });
  return it == kOps.end() ? nullptr : &*it;
}

const std::vector<RawOp>& RawOps() { return kOps; }

}  // namespace dbwire::cli
