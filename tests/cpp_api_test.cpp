// The C++ face (include/dbwire.hpp) against the test server: every method's
// main path and its error in both forms, the outputs of each reply pattern,
// the error category, ownership of handlers and blocks (counted), moves.
#include "dbwire.hpp"

#include <gtest/gtest.h>

#include <array>
#include <cstdlib>
#include <functional>
#include <span>
#include <string>
#include <thread>
#include <vector>

#include "api/handler_table.h"
#include "dbwire/testserver.h"
#include "support/fixture.h"
#include "transport/alloc.h"

// ---- counting the blocks of the heap ----------------------------------------------
// Where the C library is glibc and no sanitizer owns malloc, this program's
// malloc counts the blocks that each thread holds, so a test can see that a
// stretch of calls hands back every block it got (the test server's threads
// count apart).
#if defined(__GLIBC__) && !defined(__SANITIZE_ADDRESS__) && !defined(__SANITIZE_THREAD__)
#if defined(__has_feature)
#if !__has_feature(address_sanitizer) && !__has_feature(thread_sanitizer) && !__has_feature(memory_sanitizer)
#define CPP_API_COUNTS_BLOCKS 1
#endif
#else
// Compilers without __has_feature announce their sanitizers through the __SANITIZE_ macros tested
// above, so nothing more needs checking in this branch. The others are asked feature by feature,
// because a sanitizer brings its own malloc and two replacements would clash.
#define CPP_API_COUNTS_BLOCKS 1
#endif
#endif

#ifdef CPP_API_COUNTS_BLOCKS
extern "C" {
// glibc's own entry points. The replacements below forward to them, because calling malloc by its
// usual name from inside malloc would recurse without end.
void* __libc_malloc(size_t);
void* __libc_calloc(size_t, size_t);
void* __libc_realloc(void*, size_t);
void __libc_free(void*);
}
namespace {
// Net count for this thread: up for a block it gets, down for one it frees. A block that crosses
// threads moves the count of both, so the value can even be negative. Compare a reading before and
// one after on the same thread; the absolute number means nothing. The constant initialiser
// matters too, as no set-up code may run inside malloc.
thread_local long tLiveBlocks = 0;
// Only ever rises. It catches a block that is taken and given back at once, which leaves
// tLiveBlocks unchanged.
thread_local long tAllocations = 0;
}  // namespace
// A failed allocation returns null and is not counted, as no free will follow that could balance
// it.
extern "C" void* malloc(size_t n) {
  void* p = __libc_malloc(n);
  if (p) ++tLiveBlocks, ++tAllocations;
  return p;
}
extern "C" void* calloc(size_t n, size_t size) {
  void* p = __libc_calloc(n, size);
  if (p) ++tLiveBlocks, ++tAllocations;
  return p;
}
// Four outcomes. A null old block that yields memory is a new block, counted like malloc. A
// non-null block that is resized or moved is still one block, so nothing changes. A size of 0 with
// a null result means that glibc freed the old block, so the count drops. A null result with any
// other size is a failure that leaves the old block alive, so the count stays.
extern "C" void* realloc(void* old, size_t n) {
  void* p = __libc_realloc(old, n);
  if (old == nullptr && p != nullptr) ++tLiveBlocks, ++tAllocations;
  if (old != nullptr && p == nullptr && n == 0) --tLiveBlocks;
  return p;
}
// Freeing null is legal and gives nothing back, so it must not lower the count.
extern "C" void free(void* p) {
  if (p) --tLiveBlocks;
  __libc_free(p);
}
#endif

namespace dbwire::test {
namespace {

using dbwire::Client;

// Reads the library's count for the whole process, so it includes handlers taken by any Client and
// the default handler, not just the fixture's.
long LiveHandlers() { return dbwire::State().liveHandlerCount; }

constexpr std::int32_t kStatus = 42;  // a server status the tests script

// Sets the status and leaves the other fields at their defaults, so a test sees the effect of the
// status alone.
ts::Reply Status(std::int32_t s) {
  ts::Reply r;
  r.status = s;
  return r;
}
// The status keeps its default, so these bytes arrive as part of a successful answer.
ts::Reply WithData(std::vector<std::uint8_t> bytes) {
  ts::Reply r;
  r.payload = std::move(bytes);
  return r;
}
// Ends at the first zero byte, so it also works on a block that does not know its size. Use it for
// records such as those of first_rec.
std::string Text(const Block& b) { return std::string(b.text()); }
// Copies b.size() bytes, zero bytes included, so it is meant for blocks that carry a size. For a
// block holding 'b', 'l', 0, 'b' it gives four characters where Text gives two.
std::string Str(const Block& b) { return std::string(reinterpret_cast<const char*>(b.data()), b.size()); }

class CppApiTest : public ::testing::Test {
 protected:
  // The server has to run first, since Address() reads the port it was given. The requests are
  // cleared last, so that a test which expects an empty list, or counts entries, sees its own
  // calls and nothing that connecting may have left there.
  void SetUp() override {
    ASSERT_TRUE(server.Start());
    client = Client();
    client.connect(Address());
    server.ClearRequests();
  }
  void TearDown() override {
    // Assigning an empty Client frees the fixture's handler now. Left to the member's destructor
    // it would still be alive at the check below. Clients local to a test body are already gone at
    // this point, so the count must be 0. The server stops last, so the client still has its peer
    // while it closes.
    client = Client::adopt(-1);
    EXPECT_EQ(LiveHandlers(), 0) << "a handler outlived its Client";
    server.Stop();
  }
  std::string Address() const { return "127.0.0.1:" + std::to_string(server.port()); }
  // Works on a copy of the list. With no request recorded it returns a default Request, so that a
  // test fails on a comparison instead of reading the back of an empty vector.
  ts::Request Last() const {
    auto all = server.Requests();
    return all.empty() ? ts::Request{} : all.back();
  }

  // Declared before the client and therefore destroyed after it.
  ts::Server server;
  // adopt(-1) yields a Client that owns no handler, so constructing the fixture takes none. SetUp
  // replaces it with a real one.
  Client client = Client::adopt(-1);
};

// ---- every method: its main path and its error, both forms --------------------

struct Row {
  // The name that Error::export_name() must return and that what() must begin with. Rows may share
  // a name when several C++ methods lead to the same export.
  const char* exportName;
  // A negative value marks a call that sends nothing. The tests then skip scripting and the checks
  // that need a reply; a reply scripted for such a row would wait in the queue and answer the next
  // row's call.
  std::int32_t opcode;  // of the request the call ends with
  std::function<void(Client&)> call;
  // Makes the same call as the member above with the same arguments, but through the overload that
  // reports in an error_code.
  std::function<void(Client&, std::error_code&)> callEc;
  // The default reply is enough for most rows. Override it where the method must find something in
  // the data: FindRecEx gets 20 bytes for a 16-byte record, and SqlGetResult gets a text that ends
  // in a zero byte.
  ts::Reply success = {};  // a reply the call takes as success
};

// Shared by the rows that work in place, which send it and let the reply overwrite it. No row
// checks its contents, so what one leaves for the next does not matter.
std::array<std::byte, 16> gRecord{};
// Has the full DBWIRE_STATISTIC_MAX bytes, because server_statistic refuses a buffer that is too
// small before it sends anything.
std::array<std::byte, DBWIRE_STATISTIC_MAX> gStatistic{};
// Stands in for any read-only bytes a call takes. Rows that need a lower and an upper bound pass
// it twice, which also gives both the same length; bounds of different lengths are refused.
const std::vector<std::byte> gKey(4, std::byte{7});
UserInfo gInfo;

// A fresh view on each call, always over the same 16 bytes of gRecord.
MutableByteView Rec() { return {gRecord.data(), gRecord.size()}; }

// A stream that sends nothing when it goes (the table checks one request).
struct Kept : BlobStream {
  explicit Kept(BlobStream s) : BlobStream(std::move(s)) {}
  // This body runs before the base destructor, which then finds no stream left to destroy.
  // Otherwise the last request seen would be opcode 117 instead of the 114 or 115 the row expects.
  // It also holds when write or read throws, since the temporary is destroyed during unwinding.
  ~Kept() { release(); }
};

// The lambdas capture nothing and use only their Client argument and the globals above. The same
// rows therefore serve the fixture's client, a closed one and the short-lived ones of the
// block-counting test.
std::vector<Row> Rows() {
  using E = std::error_code;
  // Each entry gives the export name, the opcode, the throwing call, the error_code call and, if
  // needed, the success reply. Several methods can end in one opcode: open_db_ex_a, open_db_ex and
  // open_db all send 15, and find, find_list and find_list_or all send 9. Keep the arguments of
  // both calls alike, or the two forms no longer test the same thing.
  return {
      {"GetEvents", -1, [](Client& c) { c.get_events(); }, [](Client& c, E& e) { c.get_events(e); }},
      {"OpenDbExA", 15, [](Client& c) { c.open_db_ex_a(3, "ARTICLE", 2); },
       [](Client& c, E& e) { c.open_db_ex_a(3, "ARTICLE", 2, e); }},
      {"OpenDbEx", 15, [](Client& c) { c.open_db_ex(3, "ARTICLE"); },
       [](Client& c, E& e) { c.open_db_ex(3, "ARTICLE", e); }},
      {"OpenDb", 15, [](Client& c) { c.open_db(13); }, [](Client& c, E& e) { c.open_db(13, e); }},
      {"CloseDb", 16, [](Client& c) { c.close_db(3); }, [](Client& c, E& e) { c.close_db(3, e); }},
      {"NewRec", 1, [](Client& c) { c.new_rec(1, 2, Rec()); },
       [](Client& c, E& e) { c.new_rec(1, 2, Rec(), e); }},
      {"DelRec", 2, [](Client& c) { c.del_rec(1, 2, Rec()); },
       [](Client& c, E& e) { c.del_rec(1, 2, Rec(), e); }},
      {"ModRec", 3, [](Client& c) { c.mod_rec(1, 2, Rec()); },
       [](Client& c, E& e) { c.mod_rec(1, 2, Rec(), e); }},
      {"FindRec", 4, [](Client& c) { c.find_rec(1, 2, Rec()); },
       [](Client& c, E& e) { c.find_rec(1, 2, Rec(), e); }},
      {"FindRecNext", 40, [](Client& c) { c.find_rec_next(1, 2, Rec()); },
       [](Client& c, E& e) { c.find_rec_next(1, 2, Rec(), e); }},
      {"FindRecPrev", 41, [](Client& c) { c.find_rec_prev(1, 2, Rec()); },
       [](Client& c, E& e) { c.find_rec_prev(1, 2, Rec(), e); }},
      {"New", 1, [](Client& c) { c.new_record(1, 2, Rec()); },
       [](Client& c, E& e) { c.new_record(1, 2, Rec(), e); }},
      {"Modify", 3, [](Client& c) { c.modify_record(1, 2, Rec()); },
       [](Client& c, E& e) { c.modify_record(1, 2, Rec(), e); }},
      {"Delete", 2, [](Client& c) { c.delete_record(1, 2, Rec()); },
       [](Client& c, E& e) { c.delete_record(1, 2, Rec(), e); }},
      {"FirstRec", 5, [](Client& c) { c.first_rec(1, 2, 16); },
       [](Client& c, E& e) { c.first_rec(1, 2, 16, e); }},
      {"LastRec", 6, [](Client& c) { c.last_rec(1, 2, 16); }, [](Client& c, E& e) { c.last_rec(1, 2, 16, e); }},
      {"NextRec", 7, [](Client& c) { c.next_rec(1, 2, 16); }, [](Client& c, E& e) { c.next_rec(1, 2, 16, e); }},
      {"PrevRec", 8, [](Client& c) { c.prev_rec(1, 2, 16); }, [](Client& c, E& e) { c.prev_rec(1, 2, 16, e); }},
      {"ReadCurrentRec", 49, [](Client& c) { c.read_current_rec(1, 2, 16); },
       [](Client& c, E& e) { c.read_current_rec(1, 2, 16, e); }},
      {"FirstRecEx", 34, [](Client& c) { c.first_rec_ex(1, 2, 0); },
       [](Client& c, E& e) { c.first_rec_ex(1, 2, 0, e); }},
      {"LastRecEx", 35, [](Client& c) { c.last_rec_ex(1, 2, 0); },
       [](Client& c, E& e) { c.last_rec_ex(1, 2, 0, e); }},
      {"NextRecEx", 36, [](Client& c) { c.next_rec_ex(1, 2, 0); },
       [](Client& c, E& e) { c.next_rec_ex(1, 2, 0, e); }},
      {"PrevRecEx", 37, [](Client& c) { c.prev_rec_ex(1, 2, 0); },
       [](Client& c, E& e) { c.prev_rec_ex(1, 2, 0, e); }},
      {"FindRecEx", 33, [](Client& c) { c.find_rec_ex(1, 2, Rec()); },
       [](Client& c, E& e) { c.find_rec_ex(1, 2, Rec(), e); }, WithData(std::vector<std::uint8_t>(20, 'x'))},
      {"GetAllRec", 38, [](Client& c) { c.get_all_rec(1, 2, 100); },
       [](Client& c, E& e) { c.get_all_rec(1, 2, 100, e); }},
      {"FindByKey", 43, [](Client& c) { c.find_by_key(1, 2, gKey, 3); },
       [](Client& c, E& e) { c.find_by_key(1, 2, gKey, 3, e); }},
      {"GetCount", 42, [](Client& c) { c.get_count(1, 2); }, [](Client& c, E& e) { c.get_count(1, 2, e); }},
      {"GetRecSize", 51, [](Client& c) { c.get_rec_size(1, 2); },
       [](Client& c, E& e) { c.get_rec_size(1, 2, e); }},
      {"GetConditionedCount", 47, [](Client& c) { c.get_conditioned_count(1, 2, gKey, gKey, 3); },
       [](Client& c, E& e) { c.get_conditioned_count(1, 2, gKey, gKey, 3, e); }},
      {"StepToRelative", 48, [](Client& c) { c.step_to_relative(1, 2, 3); },
       [](Client& c, E& e) { c.step_to_relative(1, 2, 3, e); }},
      {"FindList", 9, [](Client& c) { c.find_list(gKey, 1, 2, 3); },
       [](Client& c, E& e) { c.find_list(gKey, 1, 2, 3, e); }},
      {"FindListOr", 9, [](Client& c) { c.find_list_or(gKey, 1, 2, 3); },
       [](Client& c, E& e) { c.find_list_or(gKey, 1, 2, 3, e); }},
      {"Find", 9, [](Client& c) { c.find(gKey, 1, 2, 3); }, [](Client& c, E& e) { c.find(gKey, 1, 2, 3, e); }},
      {"FindGreater", 10, [](Client& c) { c.find_greater(gKey, 1, 2, 3); },
       [](Client& c, E& e) { c.find_greater(gKey, 1, 2, 3, e); }},
      {"FindLess", 11, [](Client& c) { c.find_less(gKey, 1, 2, 3); },
       [](Client& c, E& e) { c.find_less(gKey, 1, 2, 3, e); }},
      {"FindBetween", 111, [](Client& c) { c.find_between(1, 2, gKey, gKey, 3); },
       [](Client& c, E& e) { c.find_between(1, 2, gKey, gKey, 3, e); }},
      {"GetList", 31, [](Client& c) { c.get_list(1, 2); }, [](Client& c, E& e) { c.get_list(1, 2, e); }},
      {"DefineKey", 12, [](Client& c) { c.define_key(1, 2, 3); },
       [](Client& c, E& e) { c.define_key(1, 2, 3, e); }},
      {"FindData", 58, [](Client& c) { c.find_data(10, 3, 1, 2); },
       [](Client& c, E& e) { c.find_data(10, 3, 1, 2, e); }},
      {"WriteData", 59, [](Client& c) { c.write_data(gKey, 1, 2); },
       [](Client& c, E& e) { c.write_data(gKey, 1, 2, e); }},
      {"NewRelationGroup", 19, [](Client& c) { c.new_relation_group(1, 2); },
       [](Client& c, E& e) { c.new_relation_group(1, 2, e); }},
      {"AddRelationGroup", 20, [](Client& c) { c.add_relation_group(1, 2); },
       [](Client& c, E& e) { c.add_relation_group(1, 2, e); }},
      {"AddParent", 21, [](Client& c) { c.add_parent(1, 2, 3, 4, 5, 6, 7); },
       [](Client& c, E& e) { c.add_parent(1, 2, 3, 4, 5, 6, 7, e); }},
      {"AddChild", 22, [](Client& c) { c.add_child(1, 2, 3, 4, 5, 6, 7); },
       [](Client& c, E& e) { c.add_child(1, 2, 3, 4, 5, 6, 7, e); }},
      {"SetRelationGroup", 23, [](Client& c) { c.set_relation_group(1, 2, 3); },
       [](Client& c, E& e) { c.set_relation_group(1, 2, 3, e); }},
      {"BeginTransaction", 24, [](Client& c) { c.begin_transaction("t", gKey); },
       [](Client& c, E& e) { c.begin_transaction("t", gKey, e); }},
      {"AddToTransaction", 52, [](Client& c) { c.add_to_transaction(gKey); },
       [](Client& c, E& e) { c.add_to_transaction(gKey, e); }},
      {"EndTransaction", 25, [](Client& c) { c.end_transaction(1); },
       [](Client& c, E& e) { c.end_transaction(1, e); }},
      {"LockRecords", 62, [](Client& c) { c.lock_records(gKey); },
       [](Client& c, E& e) { c.lock_records(gKey, e); }},
      {"UnlockRecords", 63, [](Client& c) { c.unlock_records(); }, [](Client& c, E& e) { c.unlock_records(e); }},
      {"LockRecord", 27, [](Client& c) { c.lock_record(1, 2, 3); },
       [](Client& c, E& e) { c.lock_record(1, 2, 3, e); }},
      {"UnlockRecord", 28, [](Client& c) { c.unlock_record(1, 2, 3); },
       [](Client& c, E& e) { c.unlock_record(1, 2, 3, e); }},
      {"WhoMadeLock", 29, [](Client& c) { c.who_made_lock(1, 2, 3); },
       [](Client& c, E& e) { c.who_made_lock(1, 2, 3, e); }},
      {"GetRecLocks", 99, [](Client& c) { c.get_rec_locks(); }, [](Client& c, E& e) { c.get_rec_locks(e); }},
      {"IncSysFld", 50, [](Client& c) { c.inc_sys_fld(1, 2, 3); },
       [](Client& c, E& e) { c.inc_sys_fld(1, 2, 3, e); }},
      {"IncFld", 26, [](Client& c) { c.inc_fld(1, 2, 3, Rec()); },
       [](Client& c, E& e) { c.inc_fld(1, 2, 3, Rec(), e); }},
      {"FindBlobEx", 44, [](Client& c) { c.find_blob_ex(13, 5); },
       [](Client& c, E& e) { c.find_blob_ex(13, 5, e); }},
      {"FindBlob", 44, [](Client& c) { c.find_blob(5); }, [](Client& c, E& e) { c.find_blob(5, e); }},
      {"NewBlobEx", 45, [](Client& c) { c.new_blob_ex(13, gKey); },
       [](Client& c, E& e) { c.new_blob_ex(13, gKey, e); }},
      {"NewBlob", 45, [](Client& c) { c.new_blob(gKey); }, [](Client& c, E& e) { c.new_blob(gKey, e); }},
      {"DelBlobEx", 46, [](Client& c) { c.del_blob_ex(13, 5); },
       [](Client& c, E& e) { c.del_blob_ex(13, 5, e); }},
      {"DelBlob", 46, [](Client& c) { c.del_blob(5); }, [](Client& c, E& e) { c.del_blob(5, e); }},
      {"OpenBlob", 82, [](Client& c) { c.open_blob(1, "b"); }, [](Client& c, E& e) { c.open_blob(1, "b", e); }},
      {"TruncateFile", 112, [](Client& c) { c.truncate_file(1, 2); },
       [](Client& c, E& e) { c.truncate_file(1, 2, e); }},
      {"CreateBlobStream", 113, [](Client& c) { c.create_blob_stream(1, 0); },
       [](Client& c, E& e) { c.create_blob_stream(1, 0, e); }},
      {"WriteBlobStream", 114, [](Client& c) { c.write_blob_stream(1, gKey); },
       [](Client& c, E& e) { c.write_blob_stream(1, gKey, e); }},
      {"ReadBlobStream", 115, [](Client& c) { c.read_blob_stream(1); },
       [](Client& c, E& e) { c.read_blob_stream(1, e); }},
      {"CloseBlobStream", 116, [](Client& c) { c.close_blob_stream(1, 2); },
       [](Client& c, E& e) { c.close_blob_stream(1, 2, e); }},
      {"DestroyBlobStream", 117, [](Client& c) { c.destroy_blob_stream(1); },
       [](Client& c, E& e) { c.destroy_blob_stream(1, e); }},
      {"WriteBlobStream", 114, [](Client& c) { Kept(c.blob_stream(1)).write(gKey); },
       [](Client& c, E& e) { Kept(c.blob_stream(1)).write(gKey, e); }},
      {"ReadBlobStream", 115, [](Client& c) { Kept(c.blob_stream(1)).read(); },
       [](Client& c, E& e) { Kept(c.blob_stream(1)).read(e); }},
      {"CloseBlobStream", 116, [](Client& c) { c.blob_stream(1).close(2); },
       [](Client& c, E& e) { c.blob_stream(1).close(2, e); }},
      {"DestroyBlobStream", 117, [](Client& c) { c.blob_stream(1).destroy(); },
       [](Client& c, E& e) { c.blob_stream(1).destroy(e); }},
      {"GetUserInfo", 54, [](Client& c) { c.get_user_info(); }, [](Client& c, E& e) { c.get_user_info(e); }},
      {"SetUserInfo", 108, [](Client& c) { c.set_user_info(gInfo); },
       [](Client& c, E& e) { c.set_user_info(gInfo, e); }},
      {"GetStatuses", 106, [](Client& c) { c.get_statuses(); }, [](Client& c, E& e) { c.get_statuses(e); }},
      {"GetStatuses", 106, [](Client& c) { c.get_statuses_block(); },
       [](Client& c, E& e) { c.get_statuses_block(e); }},
      {"KillUser", 107, [](Client& c) { c.kill_user(gInfo); }, [](Client& c, E& e) { c.kill_user(gInfo, e); }},
      {"ArchiveDb", 69, [](Client& c) { c.archive_db(); }, [](Client& c, E& e) { c.archive_db(e); }},
      {"RestoreArchive", 70, [](Client& c) { c.restore_archive("a"); },
       [](Client& c, E& e) { c.restore_archive("a", e); }},
      {"CreateDatabase", 75, [](Client& c) { c.create_database("a", "b", "c"); },
       [](Client& c, E& e) { c.create_database("a", "b", "c", e); }},
      {"DropDatabase", 76, [](Client& c) { c.drop_database("a"); },
       [](Client& c, E& e) { c.drop_database("a", e); }},
      {"CreateTablespace", 77, [](Client& c) { c.create_tablespace("a"); },
       [](Client& c, E& e) { c.create_tablespace("a", e); }},
      {"Reindex", 80, [](Client& c) { c.reindex(1); }, [](Client& c, E& e) { c.reindex(1, e); }},
      {"RestoreTimestamps", 101, [](Client& c) { c.restore_timestamps("a", "b", "c"); },
       [](Client& c, E& e) { c.restore_timestamps("a", "b", "c", e); }},
      {"GetV3FileInfo", 102, [](Client& c) { c.get_v3_file_info("a", "b"); },
       [](Client& c, E& e) { c.get_v3_file_info("a", "b", e); }},
      {"GetAllBinaryDescriptor", 103, [](Client& c) { c.get_all_binary_descriptor("a"); },
       [](Client& c, E& e) { c.get_all_binary_descriptor("a", e); }},
      {"Restructure", 104, [](Client& c) { c.restructure("a", gKey); },
       [](Client& c, E& e) { c.restructure("a", gKey, e); }},
      {"SqlOperation", 71, [](Client& c) { c.sql_operation("SELECT 1", 0); },
       [](Client& c, E& e) { c.sql_operation("SELECT 1", 0, e); }},
      {"SqlGetResult", 74, [](Client& c) { c.sql_get_result(); }, [](Client& c, E& e) { c.sql_get_result(e); },
       WithData(Z("heading"))},
      {"SqlGetResultText", 78, [](Client& c) { c.sql_get_result_text(); },
       [](Client& c, E& e) { c.sql_get_result_text(e); }},
      {"CursorCreate", 90, [](Client& c) { c.cursor_create(1, 2, 3); },
       [](Client& c, E& e) { c.cursor_create(1, 2, 3, e); }},
      {"CursorDrop", 91, [](Client& c) { c.cursor_drop(1); }, [](Client& c, E& e) { c.cursor_drop(1, e); }},
      {"CursorOperation", 92, [](Client& c) { c.cursor_operation(1, 2, 3); },
       [](Client& c, E& e) { c.cursor_operation(1, 2, 3, e); }},
      {"BookmarkCreate", 93, [](Client& c) { c.bookmark_create(1, 2); },
       [](Client& c, E& e) { c.bookmark_create(1, 2, e); }},
      {"BookmarkDrop", 94, [](Client& c) { c.bookmark_drop(1); }, [](Client& c, E& e) { c.bookmark_drop(1, e); }},
      {"BookmarkOperation", 95, [](Client& c) { c.bookmark_operation(1, 2); },
       [](Client& c, E& e) { c.bookmark_operation(1, 2, e); }},
      {"RaimaStatistic", 61,
       [](Client& c) {
         // This row takes the overload that fills the caller's buffer; the following row takes the
         // one without a buffer. Both must report the same export name and opcode.
         c.server_statistic(1, {gStatistic.data(), gStatistic.size()});
       },
       [](Client& c, E& e) {
         c.server_statistic(1, {gStatistic.data(), gStatistic.size()}, e);
       }},
      {"RaimaStatistic", 61, [](Client& c) { c.server_statistic(1); },
       [](Client& c, E& e) { c.server_statistic(1, e); }},
      {"GetDbDescription", 65, [](Client& c) { c.get_db_description(3); },
       [](Client& c, E& e) { c.get_db_description(3, e); }},
      {"GetCompanyDataFile", 67, [](Client& c) { c.get_company_data_file(); },
       [](Client& c, E& e) { c.get_company_data_file(e); }},
      {"GetServerTime", 110, [](Client& c) { c.get_server_time(); },
       [](Client& c, E& e) { c.get_server_time(e); }},
      {"SetCode", 68, [](Client& c) { c.set_code(gKey); }, [](Client& c, E& e) { c.set_code(gKey, e); }},
      {"GetServiceNames", 86, [](Client& c) { c.get_service_names(); },
       [](Client& c, E& e) { c.get_service_names(e); }},
      {"GetNextId", 79, [](Client& c) { c.get_next_id("ORDERS"); },
       [](Client& c, E& e) { c.get_next_id("ORDERS", e); }},
      {"GetServerParam", 81, [](Client& c) { c.get_server_param("colour"); },
       [](Client& c, E& e) { c.get_server_param("colour", e); }},
      {"SetServerParam", 109, [](Client& c) { c.set_server_param("colour", "red"); },
       [](Client& c, E& e) { c.set_server_param("colour", "red", e); }},
      {"WriteDbLog", 118, [](Client& c) { c.write_db_log(1, 2, "a", "b"); },
       [](Client& c, E& e) { c.write_db_log(1, 2, "a", "b", e); }},
      {"OpenExtPackage", 87, [](Client& c) { c.open_ext_package("p"); },
       [](Client& c, E& e) { c.open_ext_package("p", e); }},
      {"CloseExtPackage", 88, [](Client& c) { c.close_ext_package("p"); },
       [](Client& c, E& e) { c.close_ext_package("p", e); }},
      {"CallExtFnc", 89, [](Client& c) { c.call_ext_fnc("p", "f", gKey); },
       [](Client& c, E& e) { c.call_ext_fnc("p", "f", gKey, e); }},
  };
}

// Makes four calls per row: each form once with the row's success reply and once with a failing
// status. The replies are queued one by one just before the call that uses them, so their order
// must match the order of the calls.
TEST_F(CppApiTest, EveryMethodSucceedsOnAZeroStatusAndThrowsOrSetsTheServersStatus) {
  for (const Row& row : Rows()) {
    SCOPED_TRACE(row.exportName);
    // Main path, both forms.
    server.ClearRequests();
    // Drops any reply a failed row left unused, so one broken row does not feed wrong answers to
    // those after it.
    server.ClearScripts();
    const bool sends = row.opcode >= 0;
    if (sends) server.ScriptNext(row.success);
    EXPECT_NO_THROW(row.call(client));
    if (sends) {
      EXPECT_EQ(Last().header.opcode, row.opcode);
    }
    if (sends) server.ScriptNext(row.success);
    // Starts from an error on purpose. The check after the call then proves that a successful call
    // clears the code, not merely that it leaves it alone.
    std::error_code ec = make_error_code(errc::busy);
    row.callEc(client, ec);
    EXPECT_FALSE(ec) << ec.message();
    if (row.opcode < 0) continue;  // GetEvents sends nothing
    // The server's status: thrown, and set.
    server.ScriptNext(Status(kStatus));
    try {
      row.call(client);
      // Reached only if the call returned normally. Without it a method that swallowed the status
      // would pass, as the checks sit in the catch block.
      ADD_FAILURE() << "no exception";
    } catch (const Error& e) {
      EXPECT_EQ(e.code(), result_code(kStatus));
      EXPECT_EQ(e.result(), kStatus);
      EXPECT_STREQ(e.export_name(), row.exportName);
      EXPECT_TRUE(is_server_status(e.code()));
      // rfind with position 0 can match only at the very start, so this asks whether the message
      // begins with the export name.
      EXPECT_EQ(std::string(e.what()).rfind(row.exportName, 0), 0u) << e.what();
    }
    server.ScriptNext(Status(kStatus));
    // The success call above left ec clear, so the status found afterwards must come from this
    // call.
    row.callEc(client, ec);
    EXPECT_EQ(ec, result_code(kStatus));
  }
}

TEST_F(CppApiTest, EveryMethodGivesBadHandleOnAFreedHandler) {
  Client keep;  // the call mutex lives as long as a handler does
  // Frees the fixture's handler while keep still holds another one. The requests are cleared after
  // it, so that whatever closing sends is not taken for a row's request.
  client.close();
  server.ClearRequests();
  for (const Row& row : Rows()) {
    SCOPED_TRACE(row.exportName);
    if (row.opcode < 0) continue;
    std::error_code ec;
    row.callEc(client, ec);
    // Either code is accepted, but it must be one of the library's own and not a status from the
    // server.
    EXPECT_TRUE(ec == errc::bad_handle || ec == errc::not_connected) << ec.message();
    EXPECT_TRUE(is_library_code(ec));
    EXPECT_THROW(row.call(client), Error);
  }
  // A single check after the loop covers both forms of every row: none of them may reach the
  // server.
  EXPECT_TRUE(server.Requests().empty());
}

// Time limits and cancel: errc::timed_out from a limit, errc::cancelled from
// cancel() on another thread, and the Client connects again afterwards.
TEST_F(CppApiTest, TimeLimitsAndCancel) {
  using std::chrono::milliseconds;
  EXPECT_THROW(client.set_timeouts(milliseconds(-1), milliseconds(0)), Error);
  std::error_code ec;
  set_default_timeouts(milliseconds(0), milliseconds(0), ec);
  EXPECT_FALSE(ec);
  EXPECT_FALSE(client.cancel());
  EXPECT_FALSE(cancel_call(client.handle()));
  EXPECT_THROW(cancel_call(-1), Error);
  client.set_timeouts(milliseconds(2000), milliseconds(300));
  ts::Reply silent;
  silent.fault = ts::Fault::Silent;
  server.ScriptNext(silent);
  client.close_db(1, ec);
  EXPECT_EQ(ec, errc::timed_out);
  client.connect(Address());
  client.set_timeouts(milliseconds(0), milliseconds(0));
  server.ClearRequests();
  server.ScriptNext(silent);
  std::error_code callEc;
  std::thread call([&] { client.close_db(1, callEc); });
  ASSERT_TRUE(server.WaitForRequests(1, 20000));
  EXPECT_TRUE(client.cancel());
  call.join();
  EXPECT_EQ(callEc, errc::cancelled);
  client.connect(Address());
  EXPECT_NO_THROW(client.close_db(1));
}

// Calls whose result is the server's answer: a status is the value.
TEST_F(CppApiTest, AnswersThatAreStatuses) {
  // For other calls a status of 25 would be an error. Here it is the return value, and the
  // throwing form must not throw.
  server.ScriptNext(Status(25));
  EXPECT_EQ(client.get_maxuser(), 25);
  server.ScriptNext(Status(0));
  std::error_code ec;
  EXPECT_EQ(client.get_maxuser(ec), 0);
  EXPECT_FALSE(ec);
  server.ScriptNext(Status(7));
  EXPECT_EQ(client.is_false(), 7);
  EXPECT_EQ(Last().header.opcode, 32);
  server.ScriptNext(Status(0));
  EXPECT_EQ(client.is_false(ec), 0);
  // Holds a live handler while the fixture's is freed, as in the test above.
  Client keep;
  client.close();
  // Returns 0 as well, just like the successful call further up that got the answer 0. A caller
  // can tell the two apart only by looking at ec.
  EXPECT_EQ(client.get_maxuser(ec), 0);
  EXPECT_EQ(ec, errc::bad_handle);
  EXPECT_THROW(client.is_false(), Error);
}

TEST_F(CppApiTest, ExportsTheLibraryDoesNotProvide) {
  // One function serves both forms: a pointer to an error_code selects the overload that sets it,
  // and null selects the one that throws. The first entry captures the fixture's client, so the
  // table must not outlive the test.
  const std::vector<std::pair<const char*, std::function<void(std::error_code*)>>> calls = {
      {"GetUserStatus", [&](std::error_code* e) { e ? client.get_user_status(*e) : client.get_user_status(); }},
      {"GetUserCount", [](std::error_code* e) { e ? get_user_count(*e) : get_user_count(); }},
      {"RefreshUser", [](std::error_code* e) { e ? refresh_user(*e) : refresh_user(); }},
  };
  for (const auto& [name, call] : calls) {
    SCOPED_TRACE(name);
    std::error_code ec;
    call(&ec);
    EXPECT_EQ(ec, errc::not_supported);
    try {
      call(nullptr);
      ADD_FAILURE() << "no exception";
    } catch (const Error& e) {
      EXPECT_EQ(e.code(), errc::not_supported);
      EXPECT_STREQ(e.export_name(), name);
    }
  }
  // The refusal comes from the library itself, for both forms of each call.
  EXPECT_TRUE(server.Requests().empty());
}

// ---- outputs of each reply pattern ----------------------------------------------

TEST_F(CppApiTest, InPlaceWritesIntoTheCallersBufferAndNeverPastIt) {
  // Exactly as long as the record, with a guard behind it. The reply scripted below has 17 bytes,
  // so an unchecked copy would run 9 bytes into the guard.
  Guarded buffer(8);
  std::memcpy(buffer.data(), "key-0001", 8);
  server.ScriptNext(WithData(Bytes("RECORD-1-and-more")));
  client.find_rec(3, 8, {buffer.data(), buffer.size()});
  // The same buffer is the request and the target of the reply: its old content went out before
  // the new content came in.
  EXPECT_EQ(Last().payload, Bytes("key-0001"));
  EXPECT_EQ(Last().header.param1, 3);
  EXPECT_EQ(Last().header.param2, 8);
  // Of the 17 bytes sent back, the first 8 are kept and the rest dropped, without an error.
  EXPECT_EQ(buffer.contents(), Bytes("RECORD-1"));
  EXPECT_TRUE(buffer.GuardIntact());

  // Four chars followed by a 4-byte integer leave no padding, so the struct is exactly the 8 bytes
  // compared below.
  struct Article {
    char code[4];
    std::int32_t stock;
  } a{{'A', '-', '1', 0}, 5};
  // The last four bytes are the integer 9 with its low byte first, so the expected values hold on
  // a little-endian machine. The request shows the same layout for the old stock, 5, 0, 0, 0.
  server.ScriptNext(WithData({'B', '-', '2', 0, 9, 0, 0, 0}));
  client.new_record(1, 4, writable_bytes_of(a));
  EXPECT_EQ(Last().payload, (std::vector<std::uint8_t>{'A', '-', '1', 0, 5, 0, 0, 0}));
  EXPECT_EQ(a.stock, 9);
  EXPECT_STREQ(a.code, "B-2");

  // A vector of bytes converts to the view by itself. Its size of 3 is the size of the record.
  std::vector<std::byte> v(3, std::byte{'z'});
  server.ScriptNext(WithData(Bytes("abc")));
  client.inc_fld(1, 2, 3, v);
  EXPECT_EQ(v, (std::vector<std::byte>{std::byte{'a'}, std::byte{'b'}, std::byte{'c'}}));
  // A span over the same vector, so the reply has to show up in v although only s is passed.
  std::span<std::byte> s(v);
  server.ScriptNext(WithData(Bytes("xyz")));
  client.mod_rec(1, 2, s);
  EXPECT_EQ(static_cast<char>(v[2]), 'z');
  EXPECT_EQ(static_cast<char>(v[0]), 'x');
}

TEST_F(CppApiTest, NewBlocksSizedAndUnsized) {
  server.ScriptNext(WithData(Bytes("record one")));
  // The block does not know its size although the caller asked for 10 bytes. Only text() is usable
  // for its length here, and the requested size is seen in the header of the request instead.
  Block r = client.first_rec(3, 0, 10);
  EXPECT_FALSE(r.has_size());
  EXPECT_EQ(Text(r), "record one");  // up to the library's terminator
  EXPECT_EQ(Last().header.payloadLength, 10u);

  // A zero byte in the middle separates the two ways to read a block: size() counts all 4 bytes,
  // while text() stops after the first 2.
  server.ScriptNext(WithData({'b', 'l', 0, 'b'}));
  Block b = client.find_blob(5);
  ASSERT_TRUE(b.has_size());
  EXPECT_EQ(b.size(), 4u);
  EXPECT_EQ(b.text(), "bl");  // within the block
  EXPECT_EQ(b.to_vector().size(), 4u);
  EXPECT_EQ(b.bytes().size(), 4u);
  // find_blob takes no database number and sends 13, the value that the table passes to
  // find_blob_ex explicitly. The blob's own number travels in param3.
  EXPECT_EQ(Last().header.param1, 13);
  EXPECT_EQ(Last().header.param3, 5);

  server.ScriptNext(WithData({}));
  Block empty = client.read_blob_stream(2);
  EXPECT_TRUE(empty);  // a reply without data still yields a block
  EXPECT_EQ(empty.size(), 0u);

  server.ScriptNext(WithData(Z("red")));
  EXPECT_EQ(client.get_server_param("colour").text(), "red");
  EXPECT_EQ(Last().payload, Z("colour"));

  server.ScriptNext(WithData(Bytes("list")));
  // A string_view can serve as a key. It goes out as its two characters, without a closing zero
  // byte.
  Block list = client.find_list(std::string_view("k1"), 1, 2, 3);
  EXPECT_EQ(Str(list), "list");
  EXPECT_EQ(Last().payload, Bytes("k1"));

  server.ScriptNext(WithData(Bytes("answer")));
  Block answer = client.call_ext_fnc("pkg", "fn", std::string_view("in"));
  EXPECT_EQ(Str(answer), "answer");
  // The two names are each closed by a zero byte, which is how the receiver can separate them. The
  // argument comes last and is sent as it is, with no terminator.
  EXPECT_EQ(Last().payload, Concat({Z("pkg"), Z("fn"), Bytes("in")}));

  // After release() the block is empty and will not free anything, so the caller has to hand the
  // pointer to free_ptr.
  void* raw = b.release();
  EXPECT_FALSE(b);
  free_ptr(raw);
  std::error_code ec;
  // A null pointer is reported as no_memory, unlike free(), which ignores it.
  free_ptr(nullptr, ec);
  EXPECT_EQ(ec, errc::no_memory);
}

TEST_F(CppApiTest, SplitRecordsAndSqlResults) {
  // Seven bytes split at the size given, 3: "abc" becomes the record and the remaining four bytes
  // the rest.
  server.ScriptNext(WithData(Bytes("abcdefg")));
  SplitRecord s = client.first_rec_ex(1, 2, 3);
  EXPECT_EQ(Str(s.record), "abc");
  EXPECT_EQ(Str(s.rest), "defg");

  // Two bytes cannot fill a record of 3. The call reports no_memory and returns neither half, so a
  // caller never sees a partial record.
  server.ScriptNext(WithData(Bytes("ab")));
  std::error_code ec;
  SplitRecord shortReply = client.next_rec_ex(1, 2, 3, ec);
  EXPECT_EQ(ec, errc::no_memory);
  EXPECT_FALSE(shortReply.record);
  EXPECT_FALSE(shortReply.rest);

  // Four bytes go out as the key and the first four of the reply replace them. The remaining five,
  // "-rest", come back as a new block.
  std::array<char, 4> head{'k', 'e', 'y', '!'};
  server.ScriptNext(WithData(Bytes("HEAD-rest")));
  Block rest = client.find_rec_ex(1, 2, {head.data(), head.size()});
  EXPECT_EQ(std::string(head.data(), 4), "HEAD");
  EXPECT_EQ(Str(rest), "-rest");

  // The first zero byte divides the reply: "COUNT" before it is the text, and the four bytes after
  // it are the data.
  server.ScriptNext(WithData(Concat({Z("COUNT"), {3, 0, 0, 0}})));
  SqlResult q = client.sql_get_result();
  EXPECT_EQ(q.text.text(), "COUNT");
  ASSERT_EQ(q.data.size(), 4u);
  EXPECT_EQ(static_cast<int>(q.data.data()[0]), 3);

  // Without a zero byte there is no place to divide the reply, so the whole of it is refused as
  // bad_reply and both blocks stay empty.
  server.ScriptNext(WithData(Bytes("no terminator")));
  SqlResult bad = client.sql_get_result(ec);
  EXPECT_EQ(ec, errc::bad_reply);
  EXPECT_FALSE(bad.text);
  EXPECT_FALSE(bad.data);
}

TEST_F(CppApiTest, IntegersAndRecords) {
  ts::Reply r;
  // get_count and new_blob both take their result from param3 of the reply. The same r is changed
  // and scripted again below, which is why value3 is still 77 there.
  r.param3 = 77;
  server.ScriptNext(r);
  EXPECT_EQ(client.get_count(3, 0), 77);
  server.ScriptNext(r);
  EXPECT_EQ(client.new_blob(std::string_view("0123456789")), 77);
  EXPECT_EQ(Last().payload, Bytes("0123456789"));
  r.param1 = 1, r.param2 = 2;
  server.ScriptNext(r);
  FileInfo f = client.get_v3_file_info("a", "b");
  EXPECT_EQ(f.value1, 1);
  EXPECT_EQ(f.value2, 2);
  EXPECT_EQ(f.value3, 77);
  // cursor_create finds its answer in the payload length field of the reply header, not in one of
  // the parameters.
  server.ScriptNext(WithPayloadLength(12));
  EXPECT_EQ(client.cursor_create(1, 2, 3), 12);

  // CreateBlobStream: the answer comes with a failing status too.
  ts::Reply stream;
  // The answer is in param2 here. Both it and the status must come through, so a caller may not
  // discard the returned value just because ec is set.
  stream.param2 = 12;
  stream.status = kStatus;
  server.ScriptNext(stream);
  std::error_code ec;
  EXPECT_EQ(client.create_blob_stream(1, 7, ec), 12);
  EXPECT_EQ(ec, result_code(kStatus));
  EXPECT_EQ(Last().header.param2, 7);

  UserInfoRecord entries[2];
  // Zeroes every field first, so the texts written below are terminated and the unused ones are
  // empty.
  std::memset(entries, 0, sizeof entries);
  std::strcpy(entries[0].logonText1, "ann");
  std::strcpy(entries[1].logonText1, "bob");
  entries[1].clientId = 9;
  // Fills the field to its last byte. The accessor must stop at the field's 260 bytes instead of
  // searching on for a zero in whatever follows.
  std::memset(entries[1].programName, 'p', sizeof entries[1].programName);  // no zero byte
  // The reply is the two records back to back. get_statuses has to derive the number of users from
  // the length, as no count is sent with them.
  server.ScriptNext(WithData(BlockBytes(entries, sizeof entries)));
  std::vector<UserInfo> users = client.get_statuses();
  ASSERT_EQ(users.size(), 2u);
  EXPECT_EQ(users[0].logon_text1(), "ann");
  EXPECT_EQ(users[1].logon_text1(), "bob");
  EXPECT_EQ(users[1].program_name().size(), 260u);  // bounded by its field
  client.kill_user(users[1]);
  // Of the whole record only clientId is sent, as four bytes with the low one first.
  EXPECT_EQ(Last().payload, (std::vector<std::uint8_t>{9, 0, 0, 0}));
}

TEST_F(CppApiTest, ArgumentsTheExportsCannotCarryAreRefusedBeforeAnyCall) {
  std::error_code ec;
  // Bounds of 1 and 2 bytes. The calls below take two keys that must have the same length and
  // refuse them otherwise.
  const std::vector<std::byte> one(1), two(2);
  client.get_conditioned_count(1, 2, one, two, 0, ec);
  EXPECT_EQ(ec, std::errc::invalid_argument);
  EXPECT_THROW(client.find_between(1, 2, one, two), Error);
  // Far shorter than what server_statistic accepts. The refusal protects the buffer, since the
  // call is not told later how much of the reply would fit.
  std::array<std::byte, 16> small{};
  client.server_statistic(1, {small.data(), small.size()}, ec);
  EXPECT_EQ(ec, std::errc::invalid_argument);
  // A view of more bytes than an int32 counts; never read.
  client.new_blob({small.data(), std::size_t{1} << 31}, ec);
  // The length was 1 << 31, that is 2147483648, one more than the largest int32. The view points
  // at 16 real bytes, so the check on its size must come before any access.
  EXPECT_EQ(ec, std::errc::value_too_large);
  // These refusals carry codes of the standard library, not of this one, so result_of has no
  // library result to return and gives 0.
  EXPECT_FALSE(is_library_code(ec));
  EXPECT_EQ(result_of(ec), 0);
  // Has to stay ahead of the calls below, which do send requests.
  EXPECT_TRUE(server.Requests().empty());
  // Names longer than the stack buffer go from the heap.
  const std::string longName(300, 'n');
  client.open_blob(1, longName);
  EXPECT_EQ(Last().payload, Z(longName));
  // A text is passed up to a zero byte inside it.
  client.open_blob(1, std::string_view("ab\0cd", 5));
  // Five bytes were passed. The text ends at its inner zero, so only "ab" and a terminator are
  // sent.
  EXPECT_EQ(Last().payload, Z("ab"));
}

TEST_F(CppApiTest, RecordWalksEndAtTheServersStatusAndThrowOrSetTransportCodes) {
  server.ScriptNext(WithData(Bytes("r1")));
  server.ScriptNext(WithData(Bytes("r2")));
  // The walk takes this status as its end, not as an error, so the loop finishes without throwing.
  server.ScriptNext(Status(1));
  std::vector<std::string> seen;
  // Kept in a variable of its own, because end_status() is read after the loop.
  RecordWalk walk = client.records(3, 0, 2);
  for (const Block& rec : walk) seen.push_back(Text(rec));
  EXPECT_EQ(seen, (std::vector<std::string>{"r1", "r2"}));
  EXPECT_EQ(walk.end_status(), 1);
  auto sent = server.Requests();
  // Two records cost three requests: the first with opcode 5, then two with opcode 7, of which the
  // last got the ending status.
  ASSERT_EQ(sent.size(), 3u);
  EXPECT_EQ(sent[0].header.opcode, 5);
  EXPECT_EQ(sent[1].header.opcode, 7);

  server.ClearRequests();
  server.ScriptNext(WithData(Bytes("last")));
  server.ScriptNext(Status(1));
  seen.clear();
  for (const Block& rec : client.records(3, 0, 4, /*backward=*/true)) seen.push_back(Text(rec));
  EXPECT_EQ(seen, std::vector<std::string>{"last"});
  // The second request carries the step of the walk, so this is where the direction shows: 8 for
  // backward, against 7 above.
  EXPECT_EQ(server.Requests()[1].header.opcode, 8);

  // The connection dies in the middle of the walk.
  ts::Reply cut;
  cut.fault = ts::Fault::CloseAtOnce;
  server.ScriptNext(WithData(Bytes("r1")));
  server.ScriptNext(cut);
  std::error_code ec;
  int n = 0;
  // The loop body runs once, then the walk ends quietly on the lost connection. With this form the
  // caller must check ec after the loop, as the loop itself looks the same as one that reached the
  // last record.
  for (const Block& rec : client.records(3, 0, 2, false, ec)) n += rec ? 1 : 0;
  EXPECT_EQ(n, 1);
  // The same cut can surface as any of these, depending on the point at which the client notices
  // it.
  EXPECT_TRUE(ec == errc::not_connected || is_socket_error(ec) || ec == errc::peer_closed) << ec.message();
  // The connection is already lost, so this walk fails as well. Without an ec the failure leaves
  // the loop as an exception.
  EXPECT_THROW(
      {
        for (const Block& rec : client.records(3, 0, 2)) (void)rec;
      },
      Error);
}

TEST_F(CppApiTest, BlobStreamsAreDestroyedUnlessClosed) {
  {
    // Only wraps the number 4; no request is sent until a method of the stream is called.
    BlobStream s = client.blob_stream(4);
    s.write(std::string_view("piece"));
    EXPECT_EQ(Last().header.opcode, 114);
    EXPECT_EQ(Last().header.param1, 4);
  }
  EXPECT_EQ(Last().header.opcode, 117);  // destroyed on the way out
  EXPECT_EQ(Last().header.param1, 4);
  server.ClearRequests();
  {
    BlobStream s = client.blob_stream(5);
    // The number passes to moved and s is no longer open, so just one of the two destructors could
    // still send a destroy.
    BlobStream moved = std::move(s);
    EXPECT_FALSE(s.is_open());
    moved.close(3);
    EXPECT_EQ(Last().header.param2, 3);
  }
  // A single request shows three things: wrapping the number sent nothing, the moved-from stream
  // sent nothing, and a closed stream is not destroyed again.
  ASSERT_EQ(server.Requests().size(), 1u);  // the close alone
  EXPECT_EQ(Last().header.opcode, 116);

  server.ClearRequests();
  server.ScriptNext(WithData(Bytes("abc")));
  server.ScriptNext(WithData(Bytes("de")));
  server.ScriptNext(WithData({}));
  BlobStream r = client.blob_stream(6);
  std::vector<std::byte> all;
  // Reads piece by piece until a reply without data: 3 bytes, then 2, then none, which makes 5 in
  // all and stays under the limit of 100.
  r.read_all(all, 100);
  EXPECT_EQ(all.size(), 5u);
  server.ScriptNext(WithData(Bytes("abc")));
  std::error_code ec;
  // The first piece alone has 3 bytes and so breaks the limit of 2.
  r.read_all(all, 2, ec);
  EXPECT_EQ(ec, std::errc::value_too_large);
  // Hands back the number and leaves the stream to the caller, so r sends no destroy when it goes
  // out of scope.
  EXPECT_EQ(r.release(), 6);
}

// ---- logon ----------------------------------------------------------------------------

TEST_F(CppApiTest, LogonWithFourTextsOrABlock) {
  client.logon("user", "program", "secret", "user-4");
  ts::Request logon = Last();
  EXPECT_EQ(logon.header.opcode, 60);
  ASSERT_EQ(logon.payload.size(), sizeof(LogonBlock));
  LogonBlock sent;
  // Copied into a real LogonBlock instead of cast, because the payload is a plain byte vector.
  std::memcpy(&sent, logon.payload.data(), sizeof sent);
  // The caller gave just four texts; the size and version fields were filled in by the library.
  EXPECT_EQ(sent.blockSize, 251);
  EXPECT_EQ(sent.blockVersion, 4);
  EXPECT_STREQ(sent.logonText1, "user");
  EXPECT_STREQ(sent.logonText3, "secret");
  EXPECT_STREQ(sent.logonText4, "user-4");

  // A block that names the server connects a fresh handler first.
  Client other;
  const std::string longText(40, 'x');
  const LogonBlock block = make_logon_block(Address(), longText, "b", "c", "d");
  // 40 characters go in and 31 remain. That strlen finds the end at all shows the cut text is
  // still terminated.
  EXPECT_EQ(std::strlen(block.logonText1), 31u);  // cut, as InitUser cuts
  other.logon(block);
  EXPECT_EQ(Last().header.opcode, 60);

  // Bound to opcode 60 and not to the next request, so the logon gets the refusal whatever
  // connecting may send before it.
  server.ScriptOnce(60, Status(300));
  Client refused;
  std::error_code ec;
  refused.logon(block, ec);
  EXPECT_EQ(ec, result_code(300));
}

TEST_F(CppApiTest, ConnectErrorsAreSocketErrorsAndLibraryCodes) {
  // Started and stopped only to obtain a port on which nothing listens any more. The address must
  // be built before Stop(), while the port is known.
  ts::Server gone;
  ASSERT_TRUE(gone.Start());
  const std::string address = "127.0.0.1:" + std::to_string(gone.port());
  gone.Stop();
  Client c;
  std::error_code ec;
  c.connect(address, ec);
  EXPECT_TRUE(is_socket_error(ec));
  // Socket errors use the Windows numbering on every platform, where 10061 is a refused
  // connection. The comparison with std::errc below is the portable way to test for it.
  EXPECT_EQ(socket_error(ec), 10061);
  EXPECT_EQ(ec, std::errc::connection_refused);
  try {
    // Port numbers end at 65535, so this address is rejected while it is parsed and yields a
    // library code instead of a socket error.
    c.connect("127.0.0.1:99999");
    ADD_FAILURE() << "no exception";
  } catch (const Error& e) {
    EXPECT_EQ(e.code(), errc::bad_address);
    EXPECT_STREQ(e.export_name(), "Connect");
  }
}

TEST_F(CppApiTest, TheDefaultHandlerLogon) {
  // Gives up the fixture's handler, so that the counts below concern the default handler alone.
  client = Client::adopt(-1);
  ASSERT_EQ(LiveHandlers(), 0);
  std::error_code ec;
  user_logon(ec);
  EXPECT_EQ(ec, errc::bad_handle);  // before RemoteParams
  remote_params("plain", Address());
  EXPECT_THROW(user_logon(), Error);
  server_log(ec);
  EXPECT_EQ(ec, errc::not_supported);
  server.ClearRequests();
  set_open_mode("s", 1, 1, "t", 0);
  EXPECT_EQ(Last().header.opcode, 53);
  // The Client returned now owns the default handler, which is why exactly one handler is alive
  // and why closing c brings the count to 0.
  Client c = init_user("a", "bc", "", "d");
  ASSERT_TRUE(c);
  EXPECT_EQ(LiveHandlers(), 1);
  auto logons = server.RequestsWithOpcode(17);
  ASSERT_EQ(logons.size(), 1u);
  // Each of the four texts ends in a zero byte. The empty third one is sent as a lone zero, so the
  // positions of the others are not lost: 2 + 3 + 1 + 2 = 8 bytes.
  EXPECT_EQ(logons[0].payload, (std::vector<std::uint8_t>{'a', 0, 'b', 'c', 0, 0, 'd', 0}));
  c.close();
  EXPECT_EQ(LiveHandlers(), 0);

  // A refused logon: no Client, and the default handler stays the
  // process's, to be freed by number.
  remote_params("plain", Address());
  server.ScriptOnce(17, Status(300));
  Client none = init_user("a", "b", "c", "d", ec);
  EXPECT_FALSE(none);
  EXPECT_EQ(ec, result_code(300));
  EXPECT_EQ(LiveHandlers(), 1);
  // No number was handed out for the handler that stayed, so it is looked up among all 256.
  // Adopting it makes a temporary Client, which frees it at the end of the statement.
  for (std::int32_t h = 0; h < 256; ++h)
    if (InUseCheck(h)) Client::adopt(h);
  EXPECT_EQ(LiveHandlers(), 0);
}

TEST_F(CppApiTest, EventsAndVersion) {
  EXPECT_FALSE(client.get_events());
  client.set_event_ptr();
  client.set_event_cookie(5);
  const LibraryVersion v = library_version();
  EXPECT_EQ(v.kind, 1);
  EXPECT_EQ(v.version.major, DBWIRE_TEST_SERVER_VERSION_MAJOR);
  EXPECT_EQ(v.version.minor, DBWIRE_TEST_SERVER_VERSION_MINOR);
  EXPECT_EQ(v.version.build, DBWIRE_TEST_SERVER_VERSION_BUILD);
}

// ---- the category ------------------------------------------------------------------

TEST(CppApiCategory, MessagesAreTheTextsOfTheResultHeader) {
  const errc all[] = {errc::no_free_handle,   errc::bad_handle,  errc::not_connected,
                      errc::no_memory,        errc::bad_reply,   errc::not_supported,
                      errc::version_mismatch, errc::bad_address, errc::name_too_long,
                      errc::name_empty,       errc::busy,        errc::peer_closed};
  for (errc e : all) {
    // The enum converts to an error_code by itself, which is also what allows comparisons such as
    // ec == errc::busy.
    const std::error_code ec = e;
    EXPECT_TRUE(ec.category() == category());
    EXPECT_EQ(ec.message(), DbwireResultText(static_cast<std::int32_t>(e)));
    EXPECT_TRUE(is_library_code(ec));
    EXPECT_FALSE(is_server_status(ec));
    EXPECT_FALSE(is_socket_error(ec));
  }
  EXPECT_STREQ(category().name(), "dbwire");
  EXPECT_EQ(result_code(42).message(), "server status 42");
  EXPECT_TRUE(is_server_status(result_code(42)));
  // A socket error is stored as -(10000 + number): -20061 stands for 10061. This one has a text of
  // its own.
  EXPECT_EQ(result_code(-20061).message(), DbwireResultText(-20061));
  // Taken apart by the same rule, -29999 gives 19999. No text exists for it, so the message is
  // built from both numbers.
  EXPECT_EQ(result_code(-29999).message(), "socket error 19999 (-29999)");
  EXPECT_EQ(socket_error(result_code(-20054)), 10054);
  // The codes also compare equal to the matching std::errc values, so callers can test for them
  // without knowing the numbers of this library.
  EXPECT_EQ(result_code(-20054), std::errc::connection_reset);
  EXPECT_EQ(result_code(-20060), std::errc::timed_out);
  EXPECT_EQ(std::error_code(errc::no_memory), std::errc::not_enough_memory);
  // A server status is just a number to the client and must not match a standard condition.
  EXPECT_NE(result_code(42), std::errc::connection_reset);
  EXPECT_FALSE(result_code(0));
  // Codes of other categories are none of the library's kinds.
  const std::error_code generic = std::make_error_code(std::errc::invalid_argument);
  // The three questions look at the category as well as the value, so a foreign code gets no for
  // an answer each time.
  EXPECT_FALSE(is_server_status(generic) || is_library_code(generic) || is_socket_error(generic));
  const Error e(result_code(ErrBusy), "FindRec");
  EXPECT_EQ(std::string(e.what()), std::string("FindRec: ") + DbwireResultText(ErrBusy));
  // Code that catches std::system_error therefore also catches the library's errors.
  EXPECT_TRUE(dynamic_cast<const std::system_error*>(&e) != nullptr);
}

// ---- ownership ---------------------------------------------------------------------------

TEST_F(CppApiTest, MovesKeepOneOwner) {
  const std::int32_t h = client.handle();
  // The handler changes its owner but keeps its number, and the source is left empty. The count of
  // 1 shows that nothing was copied or freed.
  Client moved = std::move(client);
  EXPECT_FALSE(client);
  EXPECT_EQ(moved.handle(), h);
  EXPECT_EQ(LiveHandlers(), 1);
  Client second;
  EXPECT_EQ(LiveHandlers(), 2);
  second = std::move(moved);  // frees second's own handler
  EXPECT_EQ(LiveHandlers(), 1);
  EXPECT_EQ(second.handle(), h);
  second.unlock_records();
  // From here on no Client owns the handler. It stays alive until it is freed by its number, as
  // the two counts around FreeDbHandler show.
  const std::int32_t raw = second.release();
  EXPECT_EQ(LiveHandlers(), 1);
  EXPECT_EQ(FreeDbHandler(raw), 0);
  EXPECT_EQ(LiveHandlers(), 0);

  std::error_code ec;
  Client fresh(ec);
  EXPECT_FALSE(ec);
  EXPECT_TRUE(fresh);
  // Reports a code and still frees the handler. An error from close() therefore does not mean that
  // the caller has to try again.
  fresh.close(ec);
  EXPECT_EQ(ec, errc::not_connected);  // it never connected
  EXPECT_FALSE(fresh);
  EXPECT_EQ(LiveHandlers(), 0);
}

TEST_F(CppApiTest, AllHandlersTakenIsAnError) {
  std::vector<Client> all;
  // Together with the fixture's client this makes 256, the most handlers that can exist at once.
  for (int i = 0; i < 255; ++i) all.emplace_back();  // and the fixture's
  EXPECT_EQ(LiveHandlers(), 256);
  std::error_code ec;
  // With an ec the constructor still completes and leaves an empty Client. Without one there is no
  // object at all, just the exception.
  Client none(ec);
  EXPECT_EQ(ec, errc::no_free_handle);
  EXPECT_FALSE(none);
  EXPECT_THROW(Client{}, Error);
  all.clear();
  EXPECT_EQ(LiveHandlers(), 1);
}

#ifdef CPP_API_COUNTS_BLOCKS
// Every block the library hands out on a path, and every allocation the
// header makes, is released by the end of the path.
TEST_F(CppApiTest, NoBlockOrHandlerOutlivesAPath) {
  // Each path from a Client's start to its end: whatever the library or the
  // header took on the way (blocks handed out, the handler's own buffers,
  // the handler) is given back by the end. The first pass also lets gtest
  // and the C++ runtime make what they keep for good (the trace stack, the
  // first exception's set-up); only the second is judged.
  const std::vector<Row> rows = Rows();
  for (int pass = 0; pass < 2; ++pass) {
    for (const Row& row : rows) {
      SCOPED_TRACE(row.exportName);
      if (row.opcode < 0) continue;
      // Some rows cannot use the middle reply, or take it as an error. That is intended, as the
      // outcome is ignored and only the balance of blocks counts.
      for (const ts::Reply& reply : {row.success, WithData(Bytes("some reply data")), Status(kStatus)}) {
        for (bool throwing : {true, false}) {
          // What the server is given is freed on its own thread: count after it.
          server.ClearScripts();
          // Tied to the row's opcode, so that the reply is not used up by anything connecting may
          // send.
          server.ScriptOnce(row.opcode, reply);
          const long before = tLiveBlocks;
          {
            // The inner scope ends the Client, the error_code and a caught exception before the
            // count is read again.
            Client c;
            c.connect(Address());
            std::error_code ec;
            try {
              throwing ? row.call(c) : row.callEc(c, ec);
            } catch (const Error&) {
            }
          }
          if (pass == 1) {
            EXPECT_EQ(tLiveBlocks, before) << (throwing ? "throwing" : "error_code");
          }
        }
      }
    }
  }
  server.ClearScripts();
  // Failing allocations inside the library, one after another.
  for (long n = 0; n < 4; ++n) {
    server.ScriptOnce(74, WithData(Concat({Z("TEXT"), Bytes("data")})));
    const long before = tLiveBlocks;
    {
      Client c;
      c.connect(Address());
      // Armed only after connect, so the failure falls into the call under test; n moves the point
      // of failure along from one round to the next. It is disarmed before the Client is
      // destroyed.
      FailAllocationAfterForTesting(n);
      std::error_code ec;
      (void)c.sql_get_result(ec);
      FailAllocationAfterForTesting(-1);
    }
    // The result of the call was ignored: whether or not it failed, the blocks it had already
    // taken must be back.
    EXPECT_EQ(tLiveBlocks, before) << n;
  }
  // A Client's whole life.
  server.ClearScripts();
  const long before = tLiveBlocks;
  {
    Client c;
    c.connect(Address());
    (void)c.find_blob(1);
    // After the move only d has a handler to free, while the destructor of c must find nothing.
    Client d = std::move(c);
  }
  EXPECT_EQ(tLiveBlocks, before);
}

TEST_F(CppApiTest, HeaderOnlyAndInPlaceCallsAllocateNothing) {
  std::array<std::byte, 64> record{};
  client.find_rec(0, 0, {record.data(), record.size()});  // warm the receive block
  // Uses the count that never falls. An allocation that was freed again within the loop would not
  // show in tLiveBlocks.
  const long before = tAllocations;
  std::error_code ec;
  for (int i = 0; i < 100; ++i) {
    // Covers both forms of a call that has no data and one that works in the caller's buffer, a
    // hundred times each, so even an occasional allocation would show.
    client.unlock_records();
    client.unlock_records(ec);
    client.find_rec(0, 0, {record.data(), record.size()});
  }
  EXPECT_EQ(tAllocations - before, 0);
}
#endif

}  // namespace
}  // namespace dbwire::test

// The call lock is chosen while no handler lives; with one alive it is
// refused in both forms, with the library's own code.
TEST(CppCallLock, ChosenOnlyWhileNoHandlerLives) {
  std::error_code ec;
  dbwire::set_call_lock(DBWIRE_CALL_LOCK_PROCESS, ec);
  EXPECT_FALSE(ec) << ec.message();
  // From here on a handler is alive, and the same kind of call that just succeeded has to be
  // refused.
  dbwire::Client client;
  dbwire::set_call_lock(DBWIRE_CALL_LOCK_HANDLER, ec);
  EXPECT_EQ(ec, dbwire::errc::call_lock_in_use);
  EXPECT_THROW(dbwire::set_call_lock(DBWIRE_CALL_LOCK_HANDLER), dbwire::Error);
  // Only the presence of an error is checked here, not which one, since client is still alive
  // during this call.
  dbwire::set_call_lock(7, ec);
  EXPECT_TRUE(ec);
}
