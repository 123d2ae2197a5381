// quickstart.cpp: the quickstart session (quickstart.c) in C++, through
// dbwire.hpp only.
//
//   quickstart_cpp [address]      address defaults to 127.0.0.1 (port 39421)
//
// It creates a handler, connects (with the server version check) and logs on
// with a logon block. Then it opens a database, makes three records, finds
// one, walks through them all and counts them, stores a blob and reads it
// back, lists the users that are logged on, asks an SQL question, and logs
// off. Errors are exceptions (dbwire::Error) where a step must work, and
// std::error_code where a failure is one of the answers to expect.
//
// What a database number, a key or a status means is the server's business;
// the meanings below are those of the bundled demo server
// (dbwire-testserver --demo, which `make demo` starts).
#include <cstdio>
#include <cstring>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "dbwire.hpp"

namespace {

// Statuses of the demo server that this session expects to meet.
constexpr std::int32_t kDemoEndOfData = 1;     // the walk has no further record
constexpr std::int32_t kDemoDuplicateKey = 3;  // NewRec: a record with that key exists

// The connection's own number for the ARTICLE database.
constexpr std::int32_t kArticles = 3;

// A record of ARTICLE; NewRec and FindRec tell the server (in param2) how
// many leading bytes form the key: the article code.
struct Article {
  char code[8];
  char name[24];
  std::int32_t stock;
};
constexpr std::int32_t kArticleKey = 8;

Article MakeArticle(std::string_view code, std::string_view name, std::int32_t stock) {
  Article a{};
  std::memcpy(a.code, code.data(), code.size() < sizeof a.code ? code.size() : sizeof a.code);
  std::memcpy(a.name, name.data(), name.size() < sizeof a.name ? name.size() : sizeof a.name);
  a.stock = stock;
  return a;
}

void Say(const char* what) { std::printf("%-30s -> 0\n", what); }

void OpenDatabases(dbwire::Client& db) {
  // The server knows its databases by name and refuses other names.
  std::error_code ec;
  db.open_db_ex(5, "NOSUCHDB", ec);
  std::printf("%-30s -> %d  %s\n", "open_db_ex 5 \"NOSUCHDB\"", dbwire::result_of(ec), ec.message().c_str());
  if (!ec) throw std::runtime_error("NOSUCHDB was opened");
  std::printf("  refused, as it should be\n");
  db.open_db_ex(kArticles, "ARTICLE");
  Say("open_db_ex 3 \"ARTICLE\"");
  // The name from the library's table; 13 is the blob calls' database.
  db.open_db(DBWIRE_BLOB_DATABASE);
  Say("open_db 13 (the blob database)");
}

void CreateRecords(dbwire::Client& db) {
  const Article articles[] = {MakeArticle("A-100", "hammer", 12), MakeArticle("A-200", "screwdriver", 40),
                              MakeArticle("A-300", "spirit level", 7)};
  for (const Article& original : articles) {
    // Sent from the object, and the server's copy comes back into it.
    Article a = original;
    std::error_code ec;
    db.new_rec(kArticles, kArticleKey, dbwire::writable_bytes_of(a), ec);
    if (dbwire::result_of(ec) == kDemoDuplicateKey) {
      std::printf("%-30s -> %d\n  %.8s is there already (from an earlier session)\n", "new_rec",
                  kDemoDuplicateKey, original.code);
    } else if (ec) {
      throw dbwire::Error(ec, "NewRec");
    } else {
      Say("new_rec");
      std::printf("  stored %.8s %.24s, %d in stock\n", a.code, a.name, static_cast<int>(a.stock));
    }
  }
}

void FindRecord(dbwire::Client& db) {
  // Only the key needs filling in; the record found comes back in place.
  Article a = MakeArticle("A-200", "", 0);
  db.find_rec(kArticles, kArticleKey, dbwire::writable_bytes_of(a));
  Say("find_rec A-200");
  std::printf("  found %.8s: %.24s, %d in stock\n", a.code, a.name, static_cast<int>(a.stock));
}

bool WalkRecords(dbwire::Client& db) {
  // Each record comes in a Block of the library's, released as it goes. The
  // walk ends at the server's status for "no further record"; every record
  // of ARTICLE is an Article (the export reports no byte count).
  dbwire::RecordWalk walk = db.records(kArticles, 0, static_cast<std::int32_t>(sizeof(Article)));
  int n = 0;
  for (const dbwire::Block& record : walk) {
    Article a;
    std::memcpy(&a, record.data(), sizeof a);
    std::printf("  %d: %.8s %.24s\n", ++n, a.code, a.name);
    if (n == 1000) break;  // bounded, should the end never come
  }
  std::printf("%-30s -> %d (end of data after %d records)\n", "records (first_rec, next_rec)", walk.end_status(),
              n);
  return walk.end_status() == kDemoEndOfData;
}

bool CountRecords(dbwire::Client& db) {
  const std::int32_t count = db.get_count(kArticles, 0);
  Say("get_count");
  std::printf("  %d records in ARTICLE\n", static_cast<int>(count));
  return count >= 3;
}

bool BlobRoundTrip(dbwire::Client& db) {
  const std::string text = "A blob is just bytes: the server keeps them as they come.";
  const std::int32_t id = db.new_blob(text);
  Say("new_blob");
  std::printf("  stored %zu bytes as blob %d\n", text.size(), static_cast<int>(id));
  const dbwire::Block back = db.find_blob(id);
  Say("find_blob");
  const bool same = back.size() == text.size() && std::memcmp(back.data(), text.data(), text.size()) == 0;
  std::printf("  read %zu bytes back: %s\n", back.size(), same ? "the same" : "DIFFERENT");
  return same;
}

bool ShowUsers(dbwire::Client& db) {
  // The status list, one entry per connection that is logged on; logging on
  // sent ours.
  const std::vector<dbwire::UserInfo> users = db.get_statuses();
  Say("get_statuses");
  std::printf("  %zu user(s) logged on\n", users.size());
  for (const dbwire::UserInfo& u : users)
    std::printf("  connection %d: %.*s running %.*s\n", static_cast<int>(u.client_id()),
                static_cast<int>(u.logon_text1().size()), u.logon_text1().data(),
                static_cast<int>(u.program_name().size()), u.program_name().data());
  return !users.empty();
}

bool SqlRoundTrip(dbwire::Client& db) {
  // A statement goes first; its result is fetched with the next call: a
  // text (the column's heading) and data (the count, 4 bytes little-endian).
  const char* statement = "SELECT COUNT(*) FROM ARTICLE";
  db.sql_operation(statement);
  Say("sql_operation");
  std::printf("  %s\n", statement);
  const dbwire::SqlResult result = db.sql_get_result();
  Say("sql_get_result");
  const std::string_view heading = result.text.text();
  if (result.data.size() != 4) {
    std::printf("  text \"%.*s\" with %zu bytes of data\n", static_cast<int>(heading.size()), heading.data(),
                result.data.size());
    return false;
  }
  const auto* d = reinterpret_cast<const unsigned char*>(result.data.data());
  const unsigned long value = static_cast<unsigned long>(d[0]) | static_cast<unsigned long>(d[1]) << 8 |
                              static_cast<unsigned long>(d[2]) << 16 | static_cast<unsigned long>(d[3]) << 24;
  std::printf("  %.*s = %lu\n", static_cast<int>(heading.size()), heading.data(), value);
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  const std::string address = argc > 1 ? argv[1] : "127.0.0.1";
  std::printf("dbwire quickstart in C++ (headers %s) against %s\n", DBWIRE_VERSION_STRING, address.c_str());
  bool ok = false;
  try {
    dbwire::Client db;  // frees its handler (the log-off) on every way out
    Say("Client (CreateDbHandler)");
    std::printf("  handler number %d\n", static_cast<int>(db.handle()));
    const dbwire::LibraryVersion v = dbwire::library_version();
    std::printf("  server version %d.%d.%d.%d\n", static_cast<int>(v.version.major),
                static_cast<int>(v.version.minor), static_cast<int>(v.version.build),
                static_cast<int>(v.version.revision));

    // Logon with a parameter block: it names the server too. The third text
    // is the one to carry a password: the others go into the user
    // information that every connection can read in the status list.
    db.logon(dbwire::make_logon_block(address, "demo", "quickstart", "demo-password", "demo-user"));
    Say("logon (connect + logon)");
    std::printf("  %zu pending events\n", db.get_events().size());

    OpenDatabases(db);
    CreateRecords(db);
    FindRecord(db);
    ok = WalkRecords(db) && CountRecords(db) && BlobRoundTrip(db) && ShowUsers(db) && SqlRoundTrip(db);
    db.close_db(kArticles);
    db.close_db(DBWIRE_BLOB_DATABASE);
    Say("close_db 3, 13");
    db.close();
    Say("close (log off)");
  } catch (const dbwire::Error& e) {
    std::printf("%s\n", e.what());
    if (dbwire::is_socket_error(e.code()))
      std::printf("  (socket error %d: is the server running at %s?)\n",
                  static_cast<int>(dbwire::socket_error(e.code())), address.c_str());
    ok = false;
  } catch (const std::exception& e) {
    std::printf("quickstart: %s\n", e.what());
    ok = false;
  }
  std::printf(ok ? "quickstart (C++): done\n" : "quickstart (C++): FAILED\n");
  return ok ? 0 : 1;
}
