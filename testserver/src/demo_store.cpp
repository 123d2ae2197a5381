// The demo store's rules are described in demo_store.h; this file keeps to
// them and to one more: whatever arrives, answer or fall through, never crash
// and never grow without bound.
#include "demo_store.h"

#include <algorithm>
#include <array>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "dbwire/support/opcodes.h"
#include "shared_mutex.h"

namespace dbwire::testserver::demo {
namespace {

// The deployment's database names, in database-number order, from the same
// names file that the client library is built with.
constexpr const char* kDatabaseNames[] = {
#include "database_names.inc"
};
constexpr int32_t kDatabaseCount = static_cast<int32_t>(std::size(kDatabaseNames));

// The opcodes come from the generated list of the decoding table
// (dbwire/support/opcodes.h), so that a number changes in one place only.
using namespace support::opcodes;

// Limits, so that a client in a loop (or a garbage stream) fills memory only
// this far.
constexpr size_t kMaxRecordsPerDatabase = 10000;
constexpr size_t kMaxBlobsPerDatabase = 1000;
constexpr size_t kMaxStoredBytes = 256u * 1024u * 1024u;  // records and blobs together
constexpr size_t kMaxStatementLength = 4096;
constexpr size_t kMaxStreamsPerConnection = 16;
constexpr size_t kStreamPiece = 1024 * 1024;  // most bytes one ReadBlobStream sends
constexpr size_t kMaxParams = 64, kMaxParamValue = 255;
constexpr size_t kMaxIdNames = 256;
constexpr size_t kMaxNameLength = 30;

// The connection's entry in the status list.
constexpr size_t kUserInfoSize = 377;
constexpr size_t kUserInfoLogonResult = 96;
constexpr size_t kUserInfoClientId = 104;

constexpr int32_t kModeReadOnly = 0;
constexpr int32_t kModeReadWrite = 1;

using Bytes = std::vector<uint8_t>;

struct Record {
  uint64_t number = 0;  // order of making; a walk's position is kept as this number
  Bytes bytes;
};

struct Database {
  std::vector<Record> records;  // ascending number
  uint64_t nextRecord = 1;
  std::map<int32_t, Bytes> blobs;
  int32_t nextBlob = 1;  // a dropped stream's number is not given again
};

struct OpenDatabase {
  int32_t index = 0;  // into kDatabaseNames
  bool readOnly = false;
  std::optional<uint64_t> current;  // number of the current record
};

struct Stream {
  int32_t database = 0;  // index into kDatabaseNames
  int32_t blob = 0;
  bool writing = false;
  Bytes written;    // writing: the blob so far
  size_t read = 0;  // reading: bytes already sent
};

struct Session {
  std::map<int32_t, OpenDatabase> open;  // by the connection's database number
  std::map<int32_t, Stream> streams;     // by stream number
  std::optional<Bytes> userInfo;         // kUserInfoSize bytes
  bool loggedOn = false;
  std::optional<Bytes> sqlResult;  // text, zero byte, data
};

void PutI32(uint8_t* at, int32_t v) {
  const auto u = static_cast<uint32_t>(v);
  for (int i = 0; i < 4; ++i) at[i] = static_cast<uint8_t>(u >> (8 * i));
}

Reply Status(int32_t status) {
  Reply r;
  r.status = status;
  return r;
}

Reply Data(Bytes payload) {
  Reply r;
  r.payload = std::move(payload);
  return r;
}

char Upper(char c) { return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c; }

bool SameName(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i)
    if (Upper(a[i]) != Upper(b[i])) return false;
  return true;
}

std::optional<int32_t> FindDatabase(std::string_view name) {
  for (int32_t i = 0; i < kDatabaseCount; ++i)
    if (SameName(name, kDatabaseNames[i])) return i;
  return std::nullopt;
}

// The text at the start of a payload, up to its zero byte; none without one.
std::optional<std::string_view> LeadingText(const Bytes& payload) {
  const auto zero = std::find(payload.begin(), payload.end(), uint8_t{0});
  if (zero == payload.end()) return std::nullopt;
  return std::string_view(reinterpret_cast<const char*>(payload.data()),
                          static_cast<size_t>(zero - payload.begin()));
}

std::vector<std::string> Words(std::string_view text) {
  std::vector<std::string> words;
  std::string word;
  for (char c : text) {
    if (c == ' ' || c == '\t' || c == '\r' || c == '\n') {
      if (!word.empty()) words.push_back(std::move(word));
      word.clear();
    } else {
      word.push_back(Upper(c));
    }
  }
  if (!word.empty()) words.push_back(std::move(word));
  return words;
}

class Store {
 public:
  // Requests of different connections run at once: what a connection has
  // open is its own (only its thread touches it), the shared data is read
  // under a shared lock and changed under an exclusive one, and the list of
  // connections (with the entries others read: the user entry, the logon and
  // the streams) has a lock of its own, always taken after the data's.
  std::optional<Reply> Handle(const Request& rq) {
    const MessageHeader& h = rq.header;
    switch (h.opcode) {
      // The connection's own state only.
      case kOpOpenDbExA: return OpenDb(rq);
      case kOpCloseDb: return CloseDb(rq.connection, h.param1);
      case kOpSetUserInfo: return SetUserInfo(rq);
      case kOpInitUser:
      case kOpLogonBlock: return Logon(rq.connection);
      case kOpGetUserInfo: return GetUserInfo(rq.connection);
      case kOpGetStatuses: return GetStatuses();
      case kOpSqlGetResult: return SqlGetResult(rq.connection);
      case kOpGetServerTime: return ServerTime();
      default: break;
    }
    if (Reads(h.opcode)) {
      std::shared_lock lock(dataMu_);
      switch (h.opcode) {
        case kOpFindRec: return FindRec(rq);
        case kOpFirstRec: return Walk(rq.connection, h.param1, /*fromStart=*/true);
        case kOpNextRec: return Walk(rq.connection, h.param1, /*fromStart=*/false);
        case kOpGetCount: return GetCount(rq.connection, h.param1);
        case kOpFindBlobEx: return FindBlob(rq.connection, h.param1, h.param3);
        case kOpReadBlobStream: return ReadStream(rq.connection, h.param1);
        case kOpGetServerParam: return GetParam(rq);
        case kOpSqlOperation: return SqlOperation(rq);
        default: return std::nullopt;
      }
    }
    std::unique_lock lock(dataMu_);
    switch (h.opcode) {
      case kOpNewRec: return NewRec(rq);
      case kOpNewBlobEx: return NewBlob(rq);
      case kOpLogoffUser:
        // The default answer (status 0) is right; only our state goes.
        DropSession(rq.connection);
        return std::nullopt;
      case kOpCreateBlobStream: return CreateStream(rq);
      case kOpWriteBlobStream: return WriteStream(rq);
      case kOpCloseBlobStream: return EndStream(rq.connection, h.param1, /*keep=*/true);
      case kOpDestroyBlobStream: return EndStream(rq.connection, h.param1, /*keep=*/false);
      case kOpSetServerParam: return SetParam(rq);
      case kOpGetNextId: return NextId(rq);
      default: return std::nullopt;
    }
  }

 private:
  static bool Reads(int32_t opcode) {
    switch (opcode) {
      case kOpFindRec:
      case kOpFirstRec:
      case kOpNextRec:
      case kOpGetCount:
      case kOpFindBlobEx:
      case kOpReadBlobStream:
      case kOpGetServerParam:
      case kOpSqlOperation: return true;
      default: return false;
    }
  }

  // The connection's session, made when it has none.
  Session& Own(int connection) {
    std::lock_guard lock(sessionsMu_);
    return sessions_[connection];  // a map's entries stay where they are
  }
  Session* FindOwn(int connection) {
    std::lock_guard lock(sessionsMu_);
    return Entry(sessions_, connection);
  }

  template <typename Map>
  static typename Map::mapped_type* Entry(Map& map, const typename Map::key_type& key) {
    auto it = map.find(key);
    return it == map.end() ? nullptr : &it->second;
  }

  // The open database behind a connection's number, or null.
  OpenDatabase* Opened(int connection, int32_t number) {
    Session* s = FindOwn(connection);
    return s ? Entry(s->open, number) : nullptr;
  }

  Reply OpenDb(const Request& rq) {
    const auto name = LeadingText(rq.payload);
    if (!name) return Status(kBadRequest);
    const int32_t number = rq.header.param1, mode = rq.header.param3;
    const auto index = FindDatabase(*name);
    if (!index || number < 0 || number >= kDatabaseCount) return Status(kUnknownDatabase);
    if (mode != kModeReadOnly && mode != kModeReadWrite) return Status(kBadMode);
    // Opening a number again reopens it, starting a fresh walk.
    Own(rq.connection).open[number] = OpenDatabase{*index, mode == kModeReadOnly, std::nullopt};
    return Status(kOk);
  }

  Reply CloseDb(int connection, int32_t number) {
    if (!Opened(connection, number)) return Status(kNotOpen);
    Own(connection).open.erase(number);
    return Status(kOk);
  }

  Reply NewRec(const Request& rq) {
    OpenDatabase* o = Opened(rq.connection, rq.header.param1);
    if (!o) return Status(kNotOpen);
    if (o->readOnly) return Status(kReadOnly);
    const int32_t keyLength = rq.header.param2;
    if (keyLength < 0 || static_cast<size_t>(keyLength) > rq.payload.size()) return Status(kBadRequest);
    Database& db = databases_[static_cast<size_t>(o->index)];
    if (db.records.size() >= kMaxRecordsPerDatabase || !Budget(rq.payload.size())) return Status(kStoreFull);
    if (keyLength > 0 && FindByKey(db, rq.payload, static_cast<size_t>(keyLength)) != db.records.end())
      return Status(kDuplicateKey);
    db.records.push_back(Record{db.nextRecord++, rq.payload});
    used_ += rq.payload.size();
    // The record goes back as stored, so that a client sees what the server has.
    return Data(rq.payload);
  }

  Reply FindRec(const Request& rq) {
    OpenDatabase* o = Opened(rq.connection, rq.header.param1);
    if (!o) return Status(kNotOpen);
    const int32_t keyLength = rq.header.param2;
    if (keyLength <= 0 || static_cast<size_t>(keyLength) > rq.payload.size()) return Status(kBadRequest);
    Database& db = databases_[static_cast<size_t>(o->index)];
    auto it = FindByKey(db, rq.payload, static_cast<size_t>(keyLength));
    if (it == db.records.end()) return Status(kNotFound);
    o->current = it->number;
    return Data(it->bytes);
  }

  static std::vector<Record>::iterator FindByKey(Database& db, const Bytes& probe, size_t keyLength) {
    return std::find_if(db.records.begin(), db.records.end(), [&](const Record& r) {
      return r.bytes.size() >= keyLength &&
             std::equal(probe.begin(), probe.begin() + static_cast<std::ptrdiff_t>(keyLength), r.bytes.begin());
    });
  }

  Reply Walk(int connection, int32_t number, bool fromStart) {
    OpenDatabase* o = Opened(connection, number);
    if (!o) return Status(kNotOpen);
    Database& db = databases_[static_cast<size_t>(o->index)];
    auto it = db.records.begin();
    if (!fromStart && o->current) {
      const uint64_t after = *o->current;
      it = std::find_if(db.records.begin(), db.records.end(),
                        [after](const Record& r) { return r.number > after; });
    }
    if (it == db.records.end()) return Status(kEndOfData);  // the current record stays where it was
    o->current = it->number;
    return Data(it->bytes);
  }

  Reply GetCount(int connection, int32_t number) {
    OpenDatabase* o = Opened(connection, number);
    if (!o) return Status(kNotOpen);
    Reply r;
    r.param3 = static_cast<int32_t>(databases_[static_cast<size_t>(o->index)].records.size());
    return r;
  }

  Reply NewBlob(const Request& rq) {
    OpenDatabase* o = Opened(rq.connection, rq.header.param1);
    if (!o) return Status(kNotOpen);
    if (o->readOnly) return Status(kReadOnly);
    Database& db = databases_[static_cast<size_t>(o->index)];
    if (db.blobs.size() >= kMaxBlobsPerDatabase || db.nextBlob == INT32_MAX || !Budget(rq.payload.size()))
      return Status(kStoreFull);
    const int32_t id = db.nextBlob++;
    db.blobs[id] = rq.payload;
    used_ += rq.payload.size();
    Reply r;
    r.param3 = id;
    return r;
  }

  Reply FindBlob(int connection, int32_t number, int32_t id) {
    OpenDatabase* o = Opened(connection, number);
    if (!o) return Status(kNotOpen);
    const Database& db = databases_[static_cast<size_t>(o->index)];
    auto it = db.blobs.find(id);
    if (it == db.blobs.end()) return Status(kNotFound);
    return Data(it->second);
  }

  Reply SetUserInfo(const Request& rq) {
    if (rq.payload.size() != kUserInfoSize) return Status(kBadRequest);
    Bytes entry = rq.payload;
    // The number in the entry is the one this connection really goes by (it
    // comes with every request), not whatever the record claims.
    PutI32(entry.data() + kUserInfoClientId, rq.header.clientId);
    std::lock_guard lock(sessionsMu_);  // others read the entry
    Session& s = sessions_[rq.connection];
    if (s.loggedOn) PutI32(entry.data() + kUserInfoLogonResult, kOk);
    s.userInfo = std::move(entry);
    return Status(kOk);
  }

  Reply Logon(int connection) {
    // Every logon is welcome here; the entry, if already sent, now carries
    // the outcome.
    std::lock_guard lock(sessionsMu_);  // others read the entry
    Session& s = sessions_[connection];
    s.loggedOn = true;
    if (s.userInfo) PutI32(s.userInfo->data() + kUserInfoLogonResult, kOk);
    return Status(kOk);
  }

  Reply GetUserInfo(int connection) {
    std::lock_guard lock(sessionsMu_);
    auto s = sessions_.find(connection);
    if (s == sessions_.end() || !s->second.userInfo) return Status(kNotFound);
    return Data(*s->second.userInfo);
  }

  Reply GetStatuses() {
    Bytes list;
    std::lock_guard lock(sessionsMu_);
    for (const auto& [connection, s] : sessions_)  // the map keeps connection order
      if (s.loggedOn && s.userInfo) list.insert(list.end(), s.userInfo->begin(), s.userInfo->end());
    return Data(std::move(list));
  }

  Reply SqlOperation(const Request& rq) {
    Session& s = Own(rq.connection);
    s.sqlResult.reset();  // a new statement replaces any result not fetched
    const auto text = LeadingText(rq.payload);
    if (!text) return Status(kBadRequest);
    if (text->size() > kMaxStatementLength) return Status(kSqlError);
    std::vector<std::string> w = Words(*text);
    if (!w.empty() && w.back().size() > 1 && w.back().back() == ';')
      w.back().pop_back();
    else if (!w.empty() && w.back() == ";")
      w.pop_back();
    if (w.size() != 4 || w[0] != "SELECT" || w[2] != "FROM" || (w[1] != "*" && w[1] != "COUNT(*)"))
      return Status(kSqlError);
    const auto index = FindDatabase(w[3]);
    if (!index) return Status(kSqlError);
    const Database& db = databases_[static_cast<size_t>(*index)];

    std::string heading;
    Bytes data;
    if (w[1] == "COUNT(*)") {
      heading = "COUNT(*)";
      data.resize(4);
      PutI32(data.data(), static_cast<int32_t>(db.records.size()));
    } else {
      heading = std::to_string(db.records.size()) + " rows from " + kDatabaseNames[*index];
      for (const Record& r : db.records) data.insert(data.end(), r.bytes.begin(), r.bytes.end());
    }
    Bytes result(heading.begin(), heading.end());
    result.push_back(0);
    result.insert(result.end(), data.begin(), data.end());
    s.sqlResult = std::move(result);
    return Status(kOk);
  }

  Reply SqlGetResult(int connection) {
    Session* s = FindOwn(connection);
    if (!s || !s->sqlResult) return Status(kNoResult);
    Bytes result = std::move(*s->sqlResult);
    s->sqlResult.reset();
    return Data(std::move(result));
  }

  bool Budget(size_t more) const { return more <= kMaxStoredBytes - used_; }

  void DropSession(int connection) {
    std::lock_guard lock(sessionsMu_);
    auto s = sessions_.find(connection);
    if (s == sessions_.end()) return;
    for (auto& [number, stream] : s->second.streams)
      if (stream.writing) used_ -= stream.written.size();
    sessions_.erase(s);
  }

  Stream* FindStream(int connection, int32_t number) {
    Session* s = FindOwn(connection);
    return s ? Entry(s->streams, number) : nullptr;
  }

  Reply CreateStream(const Request& rq) {
    OpenDatabase* o = Opened(rq.connection, rq.header.param1);
    // The answer in value is 0 unless a stream was made.
    if (!o) return Status(kNotOpen);
    Session& session = Own(rq.connection);
    if (session.streams.size() >= kMaxStreamsPerConnection) return Status(kStoreFull);
    Reply r;
    Database& db = databases_[static_cast<size_t>(o->index)];
    const int32_t wanted = rq.header.param2;
    Stream stream;
    stream.database = o->index;
    if (wanted == 0) {
      if (o->readOnly) return Status(kReadOnly);
      if (db.blobs.size() + WritingStreams(o->index) >= kMaxBlobsPerDatabase || db.nextBlob == INT32_MAX)
        return Status(kStoreFull);
      stream.blob = db.nextBlob;
      stream.writing = true;
      if (session.streams.count(stream.blob)) return Status(kBadRequest);
      ++db.nextBlob;
      r.param2 = stream.blob;
    } else {
      auto it = db.blobs.find(wanted);
      if (it == db.blobs.end()) return Status(kNotFound);
      if (session.streams.count(wanted)) return Status(kBadRequest);
      stream.blob = wanted;
      r.param2 = static_cast<int32_t>(std::min<size_t>(it->second.size(), 0x7fffffff));
    }
    session.streams[stream.blob] = std::move(stream);
    return r;
  }

  size_t WritingStreams(int32_t database) {
    size_t n = 0;
    std::lock_guard lock(sessionsMu_);
    for (const auto& [connection, s] : sessions_)
      for (const auto& [number, stream] : s.streams)
        if (stream.writing && stream.database == database) ++n;
    return n;
  }

  Reply WriteStream(const Request& rq) {
    Stream* st = FindStream(rq.connection, rq.header.param1);
    if (!st || !st->writing) return Status(kNoStream);
    if (!Budget(rq.payload.size())) return Status(kStoreFull);
    st->written.insert(st->written.end(), rq.payload.begin(), rq.payload.end());
    used_ += rq.payload.size();
    return Status(kOk);
  }

  Reply ReadStream(int connection, int32_t number) {
    Stream* st = FindStream(connection, number);
    if (!st || st->writing) return Status(kNoStream);
    const auto& blobs = databases_[static_cast<size_t>(st->database)].blobs;
    const auto it = blobs.find(st->blob);
    if (it == blobs.end()) return Status(kNoStream);
    const Bytes& blob = it->second;
    const size_t n = std::min(kStreamPiece, blob.size() - std::min(st->read, blob.size()));
    Bytes piece(blob.begin() + static_cast<std::ptrdiff_t>(st->read),
                blob.begin() + static_cast<std::ptrdiff_t>(st->read + n));
    st->read += n;
    return Data(std::move(piece));
  }

  Reply EndStream(int connection, int32_t number, bool keep) {
    Stream* st = FindStream(connection, number);
    if (!st) return Status(kNoStream);
    if (st->writing) {
      if (keep) {
        // Already counted in used_ while it was written.
        databases_[static_cast<size_t>(st->database)].blobs[st->blob] = std::move(st->written);
      } else {
        used_ -= st->written.size();
      }
    }
    {
      std::lock_guard lock(sessionsMu_);  // WritingStreams reads every connection's streams
      sessions_[connection].streams.erase(number);
    }
    return Status(kOk);
  }

  // The leading name of a payload, 1 to kMaxNameLength characters.
  static std::optional<std::string> Name(const Bytes& payload) {
    const auto name = LeadingText(payload);
    if (!name || name->empty() || name->size() > kMaxNameLength) return std::nullopt;
    return std::string(*name);
  }

  Reply SetParam(const Request& rq) {
    const auto name = Name(rq.payload);
    if (!name) return Status(kBadRequest);
    const Bytes rest(rq.payload.begin() + static_cast<std::ptrdiff_t>(name->size() + 1), rq.payload.end());
    const auto value = LeadingText(rest);
    if (!value || value->size() > kMaxParamValue) return Status(kBadRequest);
    if (!params_.count(*name) && params_.size() >= kMaxParams) return Status(kStoreFull);
    params_[*name] = std::string(*value);
    return Status(kOk);
  }

  Reply GetParam(const Request& rq) {
    const auto name = Name(rq.payload);
    if (!name) return Status(kBadRequest);
    auto it = params_.find(*name);
    if (it == params_.end()) return Status(kNotFound);
    Bytes value(it->second.begin(), it->second.end());
    value.push_back(0);
    return Data(std::move(value));
  }

  Reply NextId(const Request& rq) {
    const auto name = Name(rq.payload);
    if (!name) return Status(kBadRequest);
    if (!ids_.count(*name) && ids_.size() >= kMaxIdNames) return Status(kStoreFull);
    if (ids_[*name] == INT32_MAX) return Status(kStoreFull);
    Reply r;
    r.param3 = ++ids_[*name];
    return r;
  }

  static Reply ServerTime() {
    Reply r;
    const auto now = std::chrono::system_clock::now().time_since_epoch();
    r.param3 = static_cast<int32_t>(std::chrono::duration_cast<std::chrono::seconds>(now).count());
    return r;
  }

  SharedMutex dataMu_;     // the databases, parameters, numbers and used_
  std::mutex sessionsMu_;  // sessions_ itself, and the entries and streams others read
  std::array<Database, static_cast<size_t>(kDatabaseCount)> databases_;
  std::map<int, Session> sessions_;  // by Request::connection
  std::map<std::string, std::string> params_;
  std::map<std::string, int32_t> ids_;
  size_t used_ = 0;  // bytes of records and blobs, at most kMaxStoredBytes
};

}  // namespace

Handler MakeHandler() {
  auto store = std::make_shared<Store>();
  return [store](const Request& rq) { return store->Handle(rq); };
}

}  // namespace dbwire::testserver::demo
