/**
 * @file dbwire.hpp
 * dbwire for C++: a header-only face of the library's C exports (C++17).
 *
 * Everything here is inline code over the exports of dbwire.h and the tables
 * of dbwire_result.h; the program links the same shared library as a C
 * program does and nothing else. The page @ref cpp "C++ API" shows it at
 * work.
 *
 * - dbwire::Client owns one handler: move-only, its destructor frees the
 *   handler (FreeDbHandler: the log-off). A method for every export that
 *   takes a handler; each names the export it calls.
 * - Errors the two ways of std::filesystem: every call throws dbwire::Error
 *   (a std::system_error) and has an overload that takes a std::error_code&
 *   and never throws. Codes are in dbwire::category(): library codes
 *   (dbwire::errc), transport codes (is_socket_error()) and the server's
 *   statuses (is_server_status()). Arguments that the exports cannot carry
 *   (a byte count above 2^31 - 1, two keys of different lengths, a buffer
 *   smaller than the export fills) are refused before any call with a code
 *   of std::generic_category().
 * - Blocks that the library hands out are dbwire::Block values (released
 *   with FreePtr when they go); a block comes with its byte count where the
 *   export reports one.
 * - Texts are std::string_view; they are passed on with a zero byte added
 *   (a text with a zero byte inside ends there). Byte arguments are views,
 *   made from a pointer and a count (`{data, size}`), a std::span of bytes
 *   where the compiler has one, a std::vector<std::byte>, or one object
 *   (bytes_of(), writable_bytes_of()).
 *
 * Threads: the rules are the library's (the page of behaviours has them).
 * The exports marked "locked" in dbwire.h take one process-wide, re-entrant
 * call mutex for the whole request and reply (ErrBusy after 5000 ms), so
 * locked calls of all threads and handlers run one at a time; the others
 * (creating, connecting, logging on and freeing handlers, FreePtr and
 * therefore a Block going out of scope, library_version(),
 * server_statistic(), get_service_names()) take no lock and must not run at
 * the same time as any other call of the process. A Client is one handler:
 * use it from one thread at a time. This header adds no lock and no state of
 * its own, but for dbwire::Pool's (its lock and its idle connections).
 *
 * Connection URLs: parse_url() reads `dbwire://user@host:port/?option=value`
 * as the Python package and the dbwire client do; connect(url) logs on.
 *
 * Cost: a call through a Client is the C call plus a test of its result; no
 * allocation is made for a call that sends integers or caller bytes and
 * fills a caller buffer, and texts up to 127 characters are passed from the
 * stack.
 */
#ifndef DBWIRE_HPP
#define DBWIRE_HPP

#if !defined(__cplusplus) || (__cplusplus < 201703L && (!defined(_MSVC_LANG) || _MSVC_LANG < 201703L))
#error "dbwire.hpp needs C++17 or later (-std=c++17); C programs include dbwire.h"
#endif

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <iterator>
#include <memory>
#include <mutex>
#include <new>
#include <stdexcept>
#include <string>
#include <string_view>
#include <system_error>
#include <type_traits>
#include <utility>
#include <vector>
#if defined(__has_include)
#if __has_include(<version>)
#include <version>
#endif
#endif
#if defined(__cpp_lib_span)
#include <span>
#endif

#include "dbwire.h"
#include "dbwire_result.h"
#include "dbwire_version.h"

/** The C++ face of the library. */
namespace dbwire {

// ---- error codes ------------------------------------------------------------

/** The library's own result codes (enum DbwireResult of dbwire.h), as a
 * std::error_code enum of dbwire::category(). */
enum class errc : std::int32_t {
  no_free_handle = ErrNoFreeHandle,       ///< all 256 handler slots are taken
  bad_handle = ErrBadHandle,              ///< the handler number is not a handler in use
  not_connected = ErrNotConnected,        ///< no connection, or the server closed it before a reply began
  no_memory = ErrNoMemory,                ///< memory exhausted, or a missing buffer or bad byte count
  bad_reply = ErrBadReply,                ///< a malformed reply
  not_supported = ErrNotSupported,        ///< the operation is not provided by this library
  version_mismatch = ErrVersionMismatch,  ///< the version check after connecting failed
  bad_address = ErrBadAddress,            ///< the server address text is rejected
  name_too_long = ErrNameTooLong,         ///< a name argument is longer than 30 characters
  name_empty = ErrNameEmpty,              ///< a name argument is missing or empty
  busy = ErrBusy,                         ///< the call mutex (or the handler's lock) was not had within 5000 ms
#ifdef DBWIRE_HAS_CALL_LOCK
  call_lock_in_use = ErrCallLockInUse,  ///< the call lock mode cannot change while handlers live
#endif
#ifdef DBWIRE_HAS_TIMEOUTS
  timed_out = ErrTimedOut,        ///< the handler's connect or call limit passed
  cancelled = ErrCancelled,       ///< the call was stopped by cancel()
  bad_argument = ErrBadArgument,  ///< an argument out of its range (a negative time limit)
#endif
  peer_closed = ErrPeerClosed  ///< the server closed the connection in the middle of a reply
};

namespace detail {

// Maps a transport code's Windows Sockets number, or a library code, to the
// portable condition it is an instance of (none: -1).
inline int generic_of(std::int32_t code) noexcept {
  switch (DbwireResultKind(code)) {
    case DbwireResultLibrary:
      switch (code) {
        case ErrNoMemory: return static_cast<int>(std::errc::not_enough_memory);
        case ErrNotSupported: return static_cast<int>(std::errc::not_supported);
        case ErrNotConnected: return static_cast<int>(std::errc::not_connected);
        case ErrBusy: return static_cast<int>(std::errc::device_or_resource_busy);
        case ErrPeerClosed: return static_cast<int>(std::errc::connection_aborted);
        default: return -1;
      }
    case DbwireResultTransport:
      switch (DbwireResultSocketError(code)) {
        case 10004: return static_cast<int>(std::errc::interrupted);
        case 10013: return static_cast<int>(std::errc::permission_denied);
        case 10024: return static_cast<int>(std::errc::too_many_files_open);
        case 10048: return static_cast<int>(std::errc::address_in_use);
        case 10049: return static_cast<int>(std::errc::address_not_available);
        case 10050: return static_cast<int>(std::errc::network_down);
        case 10051: return static_cast<int>(std::errc::network_unreachable);
        case 10052: return static_cast<int>(std::errc::network_reset);
        case 10053: return static_cast<int>(std::errc::connection_aborted);
        case 10054: return static_cast<int>(std::errc::connection_reset);
        case 10055: return static_cast<int>(std::errc::no_buffer_space);
        case 10057: return static_cast<int>(std::errc::not_connected);
        case 10060: return static_cast<int>(std::errc::timed_out);
        case 10061: return static_cast<int>(std::errc::connection_refused);
        case 10065: return static_cast<int>(std::errc::host_unreachable);
        default: return -1;
      }
    default: return -1;
  }
}

class Category final : public std::error_category {
 public:
  const char* name() const noexcept override { return "dbwire"; }
  // The text of dbwire_result.h; a code whose text carries no number (a
  // server status, a socket error without a name) gets the whole line.
  std::string message(int code) const override {
    const auto c = static_cast<std::int32_t>(code);
    if (DbwireResultName(c)[0] != '\0') return DbwireResultText(c);
    char line[96];
    return DbwireResultDescribe(c, line, sizeof line);
  }
  std::error_condition default_error_condition(int code) const noexcept override {
    const int generic = generic_of(static_cast<std::int32_t>(code));
    if (generic >= 0) return {generic, std::generic_category()};
    return {code, *this};
  }
};

// Constant-initialised (no guard to test on each use).
inline const Category kCategory{};

}  // namespace detail

/** The error category of every result of the library: library codes, the
 * transport codes -(e + 10000) and the server's statuses. message() gives the
 * texts of dbwire_result.h; transport codes and some library codes compare
 * equal to the portable std::errc conditions (-20061 ==
 * std::errc::connection_refused). */
inline const std::error_category& category() noexcept { return detail::kCategory; }

/** A library code as a std::error_code. */
inline std::error_code make_error_code(errc e) noexcept { return {static_cast<int>(e), category()}; }

/** Any result of an export as a std::error_code (0: no error). */
inline std::error_code result_code(std::int32_t result) noexcept {
  return {static_cast<int>(result), category()};
}

/** The export's result behind ec, or 0 when ec is not of dbwire::category(). */
inline std::int32_t result_of(const std::error_code& ec) noexcept {
  return ec.category() == category() ? static_cast<std::int32_t>(ec.value()) : 0;
}

/** Whether ec is the server's reply status, passed through by the library
 * (only the server's documentation explains it). */
inline bool is_server_status(const std::error_code& ec) noexcept {
  return ec.category() == category() && DbwireResultKind(result_of(ec)) == DbwireResultServer;
}

/** Whether ec is one of the library's own codes (dbwire::errc). */
inline bool is_library_code(const std::error_code& ec) noexcept {
  return ec.category() == category() && DbwireResultKind(result_of(ec)) == DbwireResultLibrary;
}

/** Whether ec is a transport code -(e + 10000), a socket or resolver error. */
inline bool is_socket_error(const std::error_code& ec) noexcept {
  return ec.category() == category() && DbwireResultKind(result_of(ec)) == DbwireResultTransport;
}

/** The Windows Sockets number e of a transport code (the same number on
 * every platform: 10061 for a refused connection), 0 for anything else. */
inline std::int32_t socket_error(const std::error_code& ec) noexcept {
  return is_socket_error(ec) ? DbwireResultSocketError(result_of(ec)) : 0;
}

/** What every throwing call throws: the failed export's name and its result
 * (code()), or the reason the call was refused before it was made. */
class Error : public std::system_error {
 public:
  /** what() reads "<export>: <message>". */
  Error(std::error_code ec, const char* exportName) : std::system_error(ec, exportName), export_(exportName) {}
  /** The name of the export that failed, e.g. "FindRec". */
  const char* export_name() const noexcept { return export_; }
  /** The export's result (0 when the call was refused before it was made). */
  std::int32_t result() const noexcept { return result_of(code()); }

 private:
  const char* export_;
};

}  // namespace dbwire

namespace std {
/** dbwire::errc converts to std::error_code. */
template <>
struct is_error_code_enum<dbwire::errc> : true_type {};
}  // namespace std

namespace dbwire {

namespace detail {

// Sets ec from an export's result; true when it is a failure. A code that
// is clear already is left as it is: on the path of every successful call,
// clear() would call into the C++ runtime for its category.
inline bool failed(std::int32_t result, std::error_code& ec) noexcept {
  if (result == 0) {
    if (ec) ec.clear();
    return false;
  }
  ec.assign(static_cast<int>(result), category());
  return true;
}

inline void refuse(std::errc why, std::error_code& ec) noexcept { ec = std::make_error_code(why); }

[[noreturn]] inline void raise(const std::error_code& ec, const char* exportName) { throw Error(ec, exportName); }
// The same from the code's parts, so that a caller's error_code need not be
// kept in memory for the throw.
[[noreturn]] inline void raise_code(int value, const std::error_category& cat, const char* exportName) {
  throw Error(std::error_code(value, cat), exportName);
}

// The throwing form of a call written in its error_code form (the generated
// dbwire_throwing.hpp writes one for every such call).
template <class F>
decltype(auto) or_throw(const char* exportName, F&& call) {
  std::error_code ec(0, category());  // clear, without a call for its category
  if constexpr (std::is_void_v<decltype(call(ec))>) {
    call(ec);
    if (ec) raise_code(ec.value(), ec.category(), exportName);
  } else {
    auto value = call(ec);
    if (ec) raise_code(ec.value(), ec.category(), exportName);
    return value;
  }
}

// A byte count the exports can carry (int32); refused otherwise.
inline bool fits(std::size_t n, std::error_code& ec) noexcept {
  if (n <= 0x7fffffffu) return true;
  refuse(std::errc::value_too_large, ec);
  return false;
}
inline std::int32_t count32(std::size_t n) noexcept { return static_cast<std::int32_t>(n); }

// A text with its zero byte: from the stack up to 127 characters, from the
// heap beyond. c_str() is null when that memory was not had.
class CText {
 public:
  explicit CText(std::string_view s) noexcept {
    if (s.size() < sizeof small_) {
      p_ = small_;
    } else {
      big_.reset(new (std::nothrow) char[s.size() + 1]);
      p_ = big_.get();
    }
    if (p_ != nullptr) {
      if (!s.empty()) std::memcpy(p_, s.data(), s.size());
      p_[s.size()] = '\0';
    }
  }
  CText(const CText&) = delete;
  CText& operator=(const CText&) = delete;
  const char* c_str() const noexcept { return p_; }

 private:
  char small_[128];
  std::unique_ptr<char[]> big_;
  char* p_ = nullptr;
};

// True when every text was made; otherwise ec is ErrNoMemory.
template <class... T>
bool made(std::error_code& ec, const T&... texts) noexcept {
  if (((texts.c_str() != nullptr) && ...)) return true;
  ec = make_error_code(errc::no_memory);
  return false;
}

// Copies a text into a fixed field, cut to leave room for its zero byte.
template <std::size_t N>
void put_field(char (&field)[N], std::string_view s) noexcept {
  const std::size_t n = s.size() < N - 1 ? s.size() : N - 1;
  std::memset(field, 0, N);
  if (n > 0) std::memcpy(field, s.data(), n);
}

// A text field read up to its zero byte, never beyond the field.
template <std::size_t N>
std::string_view field_text(const char (&field)[N]) noexcept {
  const void* zero = std::memchr(field, 0, N);
  return {field, zero ? static_cast<std::size_t>(static_cast<const char*>(zero) - field) : N};
}

}  // namespace detail

// ---- byte views -------------------------------------------------------------

/** Bytes that a call sends: a pointer and a count. */
class ByteView {
 public:
  /** No bytes. */
  constexpr ByteView() noexcept = default;
  /** size bytes at data. */
  constexpr ByteView(const void* data, std::size_t size) noexcept : data_(data), size_(size) {}
  /** The bytes of a vector. */
  ByteView(const std::vector<std::byte>& v) noexcept : data_(v.data()), size_(v.size()) {}
  /** The characters of a text (without a zero byte). */
  ByteView(std::string_view s) noexcept : data_(s.data()), size_(s.size()) {}
  /** The characters of a string (without its zero byte). */
  ByteView(const std::string& s) noexcept : data_(s.data()), size_(s.size()) {}
#if defined(__cpp_lib_span)
  /** The bytes of a span. */
  template <std::size_t N>
  constexpr ByteView(std::span<const std::byte, N> s) noexcept : data_(s.data()), size_(s.size()) {}
  /** The bytes of a span. */
  template <std::size_t N>
  constexpr ByteView(std::span<std::byte, N> s) noexcept : data_(s.data()), size_(s.size()) {}
#endif
  /** The first byte. */
  constexpr const void* data() const noexcept { return data_; }
  /** The byte count. */
  constexpr std::size_t size() const noexcept { return size_; }

 private:
  const void* data_ = nullptr;
  std::size_t size_ = 0;
};

/** A caller buffer that a call sends and fills (in place): a pointer and a
 * count, its capacity. */
class MutableByteView {
 public:
  /** No bytes. */
  constexpr MutableByteView() noexcept = default;
  /** size bytes at data. */
  constexpr MutableByteView(void* data, std::size_t size) noexcept : data_(data), size_(size) {}
  /** The bytes of a vector (its size, not its capacity). */
  MutableByteView(std::vector<std::byte>& v) noexcept : data_(v.data()), size_(v.size()) {}
#if defined(__cpp_lib_span)
  /** The bytes of a span. */
  template <std::size_t N>
  constexpr MutableByteView(std::span<std::byte, N> s) noexcept : data_(s.data()), size_(s.size()) {}
#endif
  /** The first byte. */
  constexpr void* data() const noexcept { return data_; }
  /** The byte count. */
  constexpr std::size_t size() const noexcept { return size_; }
  /** The same bytes, to send only. */
  constexpr operator ByteView() const noexcept { return {data_, size_}; }

 private:
  void* data_ = nullptr;
  std::size_t size_ = 0;
};

/** The bytes of one object (a record struct, a key) to send. */
template <class T>
ByteView bytes_of(const T& object) noexcept {
  static_assert(std::is_trivially_copyable_v<T> && !std::is_pointer_v<T>,
                "bytes_of views the bytes of a plain object (for a pointer, give {pointer, size})");
  return {std::addressof(object), sizeof(T)};
}

/** The bytes of one object to send and fill in place (a record struct). */
template <class T>
MutableByteView writable_bytes_of(T& object) noexcept {
  static_assert(std::is_trivially_copyable_v<T> && !std::is_pointer_v<T> && !std::is_const_v<T>,
                "writable_bytes_of views the bytes of a plain, writable object");
  return {std::addressof(object), sizeof(T)};
}

// ---- result blocks ----------------------------------------------------------

/** Releases a result block with FreePtr (never the application's free()). */
struct FreePtrDeleter {
  /** FreePtr(block) for a block that is not null. */
  void operator()(void* block) const noexcept {
    if (block != nullptr) ::FreePtr(block);
  }
};

/** A result block of the library, released with FreePtr when the Block goes.
 * Its byte count is known where the export reports one (has_size()); a block
 * whose count is not reported can still be read as a text (text()): the
 * library puts a zero byte behind every block, counted in no length. */
class Block {
 public:
  /** No block. */
  Block() noexcept = default;
  /** Takes over a block with its byte count. */
  Block(void* block, std::size_t size) noexcept : p_(block), size_(size), sized_(true) {}
  /** Takes over a block whose byte count is not known. */
  static Block unsized(void* block) noexcept {
    Block b;
    b.p_.reset(block);
    return b;
  }

  /** Whether a block is held (a reply without data still yields one). */
  explicit operator bool() const noexcept { return p_ != nullptr; }
  /** The block's first byte (null for no block). */
  const std::byte* data() const noexcept { return static_cast<const std::byte*>(p_.get()); }
  /** The block's first byte, writable. */
  std::byte* data() noexcept { return static_cast<std::byte*>(p_.get()); }
  /** The byte count, where the export reported it (0 otherwise). */
  std::size_t size() const noexcept { return size_; }
  /** Whether size() is the block's byte count. */
  bool has_size() const noexcept { return sized_; }
  /** The block as a text: up to its first zero byte, within size() where it
   * is known, up to the library's terminator otherwise. */
  std::string_view text() const noexcept {
    if (!p_) return {};
    const char* s = static_cast<const char*>(p_.get());
    if (!sized_) return {s, std::strlen(s)};
    const void* zero = std::memchr(s, 0, size_);
    return {s, zero ? static_cast<std::size_t>(static_cast<const char*>(zero) - s) : size_};
  }
  /** A copy of the size() bytes. */
  std::vector<std::byte> to_vector() const { return {data(), data() + size_}; }
#if defined(__cpp_lib_span)
  /** The size() bytes as a span. */
  std::span<const std::byte> bytes() const noexcept { return {data(), size_}; }
#endif
  /** The first byte, for a C call. */
  void* get() const noexcept { return p_.get(); }
  /** Gives the block up, to be released with FreePtr by the caller. */
  void* release() noexcept {
    size_ = 0;
    sized_ = false;
    return p_.release();
  }
  /** Releases the block now (FreePtr). */
  void reset() noexcept {
    p_.reset();
    size_ = 0;
    sized_ = false;
  }

 private:
  std::unique_ptr<void, FreePtrDeleter> p_;
  std::size_t size_ = 0;
  bool sized_ = false;
};

// ---- values of the replies ---------------------------------------------------

/** One connection's entry (UserInfoRecord): what the library sends about
 * itself at logon, an element of the status list, and who holds a lock. */
class UserInfo {
 public:
  /** All zero. */
  UserInfo() noexcept { std::memset(&record_, 0, sizeof record_); }
  /** A copy of a record. */
  explicit UserInfo(const UserInfoRecord& r) noexcept : record_(r) {}
  /** The first logon text. */
  std::string_view logon_text1() const noexcept { return detail::field_text(record_.logonText1); }
  /** The second logon text. */
  std::string_view logon_text2() const noexcept { return detail::field_text(record_.logonText2); }
  /** The fourth logon text, which identifies the user. */
  std::string_view logon_text4() const noexcept { return detail::field_text(record_.logonText4); }
  /** The status of the connection's last logon reply. */
  std::int32_t logon_result() const noexcept { return record_.logonResult; }
  /** The connection's tag. */
  std::uint32_t client_tag() const noexcept { return record_.clientTag; }
  /** The number the server gave the connection. */
  std::int32_t client_id() const noexcept { return record_.clientId; }
  /** The first mark (1 in every record the library sends). */
  std::int32_t mark1() const noexcept { return record_.mark1; }
  /** The second mark (1 in every record the library sends). */
  std::int32_t mark2() const noexcept { return record_.mark2; }
  /** Whether the entry is exempt from DropDatabase's log-off. */
  bool keep() const noexcept { return record_.keepFlag != 0; }
  /** The program's file name. */
  std::string_view program_name() const noexcept { return detail::field_text(record_.programName); }
  /** The record. */
  const UserInfoRecord& record() const noexcept { return record_; }
  /** The record, to fill. */
  UserInfoRecord& record() noexcept { return record_; }

 private:
  UserInfoRecord record_;
};

/** A record split in two (FirstRecEx and its kin): the record part, of the
 * size asked for, and the rest. */
struct SplitRecord {
  Block record;  ///< the first recordLength bytes of the reply
  Block rest;    ///< the bytes after them
};

/** What SqlGetResult fetches. */
struct SqlResult {
  Block text;  ///< the result's text: read it with text.text()
  Block data;  ///< the result's data, with its byte count
};

/** What GetServiceNames fetches. */
struct ServiceNames {
  Block names;         ///< the service names
  std::int32_t value;  ///< the reply's accompanying integer
};

/** GetV3FileInfo's three integers. */
struct FileInfo {
  std::int32_t value1;  ///< the first
  std::int32_t value2;  ///< the second
  std::int32_t value3;  ///< the third
};

/** The library's server version (GetOrvVersion): the version of the servers
 * it speaks to, which the check after connecting compares; not the product
 * version of dbwire_version.h. */
struct LibraryVersion {
  std::int32_t kind;      ///< the version kind (1)
  VersionRecord version;  ///< major, minor, build, revision
};

/** A LogonBlock of the current layout (251 bytes, version 4) with the four
 * texts, the server address and the open-mode text; each text is cut at 31
 * characters, as InitUser cuts them. The third text is the one to carry a
 * secret: the others reach the status list, which every connection reads. */
inline LogonBlock make_logon_block(std::string_view address, std::string_view text1, std::string_view text2,
                                   std::string_view text3, std::string_view text4,
                                   std::string_view openModeText = {}) noexcept {
  LogonBlock b;
  std::memset(&b, 0, sizeof b);
  b.blockSize = static_cast<std::int32_t>(sizeof b);
  b.blockVersion = 4;
  detail::put_field(b.logonText1, text1);
  detail::put_field(b.logonText2, text2);
  detail::put_field(b.logonText3, text3);
  detail::put_field(b.logonText4, text4);
  detail::put_field(b.serverAddress, address);
  detail::put_field(b.openModeText, openModeText);
  return b;
}

// ---- handler-less exports -----------------------------------------------------

/** The library's server version (GetOrvVersion, not locked). */
inline LibraryVersion library_version(std::error_code& ec) {
  LibraryVersion v{};
  detail::failed(::GetOrvVersion(&v.kind, static_cast<std::int32_t>(sizeof v.version), &v.version), ec);
  return v;
}

/** Releases a block that C code got from the library (FreePtr, not locked);
 * a Block does this itself. */
inline void free_ptr(void* block, std::error_code& ec) { detail::failed(::FreePtr(block), ec); }

/** GetUserCount (locked): the library does not provide it (ErrNotSupported). */
inline void get_user_count(std::error_code& ec) { detail::failed(::GetUserCount(), ec); }

/** RefreshUser (locked): the library does not provide it (ErrNotSupported). */
inline void refresh_user(std::error_code& ec) { detail::failed(::RefreshUser(0), ec); }

#ifdef DBWIRE_HAS_CALL_LOCK
/** The call lock of the handlers created from now on (DbwireSetCallLock,
 * not locked): DBWIRE_CALL_LOCK_PROCESS (one process-wide call mutex, the
 * default) or DBWIRE_CALL_LOCK_HANDLER (a lock per handler: calls on
 * different Clients run in parallel, and every method may be called from
 * any thread). ErrCallLockInUse while a handler lives. */
inline void set_call_lock(std::int32_t mode, std::error_code& ec) {
  detail::failed(::DbwireSetCallLock(mode), ec);
}
#endif

#ifdef DBWIRE_HAS_TIMEOUTS
namespace detail {
// A limit in the export's milliseconds: negative stays negative (refused by
// the library), beyond 2^31-1 ms is cut to it.
inline std::int32_t limit_ms(std::chrono::milliseconds d) noexcept {
  const auto n = d.count();
  return n > 0x7FFFFFFF ? 0x7FFFFFFF : n < 0 ? -1 : static_cast<std::int32_t>(n);
}
}  // namespace detail

/** The time limits that Clients created from now on start with
 * (DbwireSetTimeouts with handle -1, not locked); zero for none.
 * errc::bad_argument for a negative one. */
inline void set_default_timeouts(std::chrono::milliseconds connect, std::chrono::milliseconds call,
                                 std::error_code& ec) {
  detail::failed(::DbwireSetTimeouts(-1, detail::limit_ms(connect), detail::limit_ms(call)), ec);
}
/** Stops the call in flight on a raw handler number (DbwireCancel, no lock;
 * async-signal-safe): true when one was, false when none was.
 * errc::bad_handle for a number that is no handler slot. */
inline bool cancel_call(std::int32_t handle, std::error_code& ec) noexcept {
  const std::int32_t r = ::DbwireCancel(handle);
  if (r == DBWIRE_NOTHING_TO_CANCEL) {
    if (ec) ec.clear();
    return false;
  }
  return !detail::failed(r, ec);
}
#endif

class Client;
class BlobStream;
class RecordWalk;

// ---- the handler ------------------------------------------------------------------

/** One handler of the library and its connection. Move-only; the destructor
 * frees the handler (FreeDbHandler, which sends the log-off when connected)
 * and ignores the result; close() does the same and reports it.
 *
 * A destructor cannot let an exception out: a thread cancelled
 * (pthread_cancel) while the destructor's log-off waits for the server ends
 * the process. Threads that may be cancelled call close() first.
 *
 * Every method names the export it calls; param1 to param3 travel to the
 * server unchanged, as in dbwire.h. Methods that return a value return it
 * value-initialised when they fail in their error_code form. */
class Client {
 public:
  /** Creates a handler (CreateDbHandler, not locked), not connected; throws
   * Error (ErrNoFreeHandle when all 256 are taken). */
  Client() {
    detail::or_throw("CreateDbHandler", [&](std::error_code& ec) { create(ec); });
  }
  /** Creates a handler; on failure ec is set and the Client holds none. */
  explicit Client(std::error_code& ec) { create(ec); }
  /** Takes over a handler number that C code created. */
  static Client adopt(std::int32_t handle) noexcept {
    Client c(NoHandler{});
    c.handle_ = handle;
    return c;
  }
  Client(Client&& other) noexcept : handle_(std::exchange(other.handle_, -1)) {}
  /** Frees the handler held (as the destructor does) and takes other's. */
  Client& operator=(Client&& other) noexcept {
    if (this != &other) {
      free_quietly();
      handle_ = std::exchange(other.handle_, -1);
    }
    return *this;
  }
  Client(const Client&) = delete;
  Client& operator=(const Client&) = delete;
  /** Frees the handler (FreeDbHandler); the result is not looked at. */
  ~Client() { free_quietly(); }

  /** The handler number (0 to 255), or -1 when none is held. */
  std::int32_t handle() const noexcept { return handle_; }
  /** Whether a handler is held. */
  explicit operator bool() const noexcept { return handle_ >= 0; }
  /** Gives the handler up, to be freed by the caller. */
  std::int32_t release() noexcept { return std::exchange(handle_, -1); }

  /** Logs off, closes the connection and frees the handler (FreeDbHandler,
   * not locked). The handler is gone afterwards in every case; the result is
   * the log-off's (ErrNotConnected for a handler that never connected). */
  void close(std::error_code& ec) { detail::failed(::FreeDbHandler(release()), ec); }
  /** The same as close(), through LogoffUser (not locked). */
  void logoff_user(std::error_code& ec) { detail::failed(::LogoffUser(release()), ec); }

  // ---- logon, connection and events ----

  /** Connects to address (host, IPv4 or IPv6 address, optional port) and
   * checks the server's version (Connect, not locked). A handler connected
   * already returns at once, also after a failed version check: free it
   * then. */
  void connect(std::string_view address, std::error_code& ec) {
    const detail::CText a(address);
    if (detail::made(ec, a)) detail::failed(::Connect(handle_, a.c_str()), ec);
  }
#ifdef DBWIRE_HAS_TIMEOUTS
  /** The handler's time limits (DbwireSetTimeouts, not locked), zero for
   * none: connect bounds a connect with its version check, call each
   * method's whole call. A limit that passes gives errc::timed_out; a call
   * that had sent bytes then leaves the Client not connected until it
   * connects again. errc::bad_argument for a negative one. */
  void set_timeouts(std::chrono::milliseconds connect, std::chrono::milliseconds call, std::error_code& ec) {
    detail::failed(::DbwireSetTimeouts(handle_, detail::limit_ms(connect), detail::limit_ms(call)), ec);
  }
  /** Stops the call in flight on this Client from any thread (DbwireCancel:
   * no lock, async-signal-safe); that call fails with errc::cancelled. True
   * when a call was in flight, false when none was (nothing changes). */
  bool cancel() const noexcept { return handle_ >= 0 && ::DbwireCancel(handle_) == 0; }
#endif
  /** Logs on with a LogonBlock (InitUserEx, not locked); a handler not yet
   * connected is connected to the block's serverAddress first. */
  void logon(const LogonBlock& block, std::error_code& ec) { detail::failed(::InitUserEx(handle_, &block), ec); }
  /** Logs a connected handler on with the four texts (InitUserEx with
   * make_logon_block(); texts cut at 31 characters). */
  void logon(std::string_view text1, std::string_view text2, std::string_view text3, std::string_view text4,
             std::error_code& ec) {
    const LogonBlock block = make_logon_block({}, text1, text2, text3, text4);
    logon(block, ec);
  }
  /** SetEventPtr (not locked): the library delivers no events. */
  void set_event_ptr(void* ignored, std::error_code& ec) { detail::failed(::SetEventPtr(handle_, ignored), ec); }
  /** SetEventCookie (not locked): the library delivers no events. */
  void set_event_cookie(std::int32_t ignored, std::error_code& ec) {
    detail::failed(::SetEventCookie(handle_, ignored), ec);
  }
  /** The pending events (GetEvents, locked): always none, an empty Block. */
  Block get_events(std::error_code& ec) {
    void* events = nullptr;
    std::int32_t size = 0;
    const std::int32_t r = ::GetEvents(handle_, &events, &size);
    detail::failed(r, ec);
    return Block(events, events && size > 0 ? static_cast<std::size_t>(size) : 0);
  }

  // ---- databases ----

  /** Opens database dbNumber under dbName in openMode (OpenDbExA, locked). */
  void open_db_ex_a(std::int32_t dbNumber, std::string_view dbName, std::int32_t openMode, std::error_code& ec) {
    const detail::CText n(dbName);
    if (detail::made(ec, n)) detail::failed(::OpenDbExA(handle_, dbNumber, n.c_str(), openMode), ec);
  }
  /** Opens database dbNumber under dbName in open mode 1 (OpenDbEx, locked). */
  void open_db_ex(std::int32_t dbNumber, std::string_view dbName, std::error_code& ec) {
    const detail::CText n(dbName);
    if (detail::made(ec, n)) detail::failed(::OpenDbEx(handle_, dbNumber, n.c_str()), ec);
  }
  /** Opens database dbNumber under the name the library's table gives it
   * (OpenDb, locked). */
  void open_db(std::int32_t dbNumber, std::error_code& ec) { detail::failed(::OpenDb(handle_, dbNumber), ec); }
  /** Closes database dbNumber (CloseDb, locked). */
  void close_db(std::int32_t dbNumber, std::error_code& ec) { detail::failed(::CloseDb(handle_, dbNumber), ec); }

  // ---- records: in place ----
  // The record's bytes are sent and the reply's data overwrites them, at most
  // record.size() bytes: straight into the caller's buffer, no copy between.

  /** NewRec (locked), in place. */
  void new_rec(std::int32_t param1, std::int32_t param2, MutableByteView record, std::error_code& ec) {
    in_place(::NewRec, param1, param2, record, ec);
  }
  /** DelRec (locked), in place. */
  void del_rec(std::int32_t param1, std::int32_t param2, MutableByteView record, std::error_code& ec) {
    in_place(::DelRec, param1, param2, record, ec);
  }
  /** ModRec (locked), in place. */
  void mod_rec(std::int32_t param1, std::int32_t param2, MutableByteView record, std::error_code& ec) {
    in_place(::ModRec, param1, param2, record, ec);
  }
  /** FindRec (locked), in place. */
  void find_rec(std::int32_t param1, std::int32_t param2, MutableByteView record, std::error_code& ec) {
    in_place(::FindRec, param1, param2, record, ec);
  }
  /** FindRecNext (locked), in place. */
  void find_rec_next(std::int32_t param1, std::int32_t param2, MutableByteView record, std::error_code& ec) {
    in_place(::FindRecNext, param1, param2, record, ec);
  }
  /** FindRecPrev (locked), in place. */
  void find_rec_prev(std::int32_t param1, std::int32_t param2, MutableByteView record, std::error_code& ec) {
    in_place(::FindRecPrev, param1, param2, record, ec);
  }
  /** New (NewRec's lock), in place: the length travels by pointer. */
  void new_record(std::int32_t param1, std::int32_t param2, MutableByteView record, std::error_code& ec) {
    forwarding(::New, param1, param2, record, ec);
  }
  /** Modify (ModRec's lock), in place. */
  void modify_record(std::int32_t param1, std::int32_t param2, MutableByteView record, std::error_code& ec) {
    forwarding(::Modify, param1, param2, record, ec);
  }
  /** Delete (DelRec's lock), in place. */
  void delete_record(std::int32_t param1, std::int32_t param2, MutableByteView record, std::error_code& ec) {
    forwarding(::Delete, param1, param2, record, ec);
  }

  // ---- records: new blocks ----
  // recordLength goes to the server as a size hint; the record comes back in
  // a Block whose byte count the export does not report.

  /** FirstRec (locked). */
  Block first_rec(std::int32_t param1, std::int32_t param2, std::int32_t recordLength, std::error_code& ec) {
    return unsized_block(::FirstRec, param1, param2, recordLength, ec);
  }
  /** LastRec (locked). */
  Block last_rec(std::int32_t param1, std::int32_t param2, std::int32_t recordLength, std::error_code& ec) {
    return unsized_block(::LastRec, param1, param2, recordLength, ec);
  }
  /** NextRec (locked). */
  Block next_rec(std::int32_t param1, std::int32_t param2, std::int32_t recordLength, std::error_code& ec) {
    return unsized_block(::NextRec, param1, param2, recordLength, ec);
  }
  /** PrevRec (locked). */
  Block prev_rec(std::int32_t param1, std::int32_t param2, std::int32_t recordLength, std::error_code& ec) {
    return unsized_block(::PrevRec, param1, param2, recordLength, ec);
  }
  /** ReadCurrentRec (locked). */
  Block read_current_rec(std::int32_t param1, std::int32_t param2, std::int32_t recordLength,
                         std::error_code& ec) {
    return unsized_block(::ReadCurrentRec, param1, param2, recordLength, ec);
  }
  /** The records as the server walks them: FirstRec, then NextRec until a
   * result other than 0 (backward: LastRec, then PrevRec). See RecordWalk. */
  inline RecordWalk records(std::int32_t param1, std::int32_t param2, std::int32_t recordLength,
                            bool backward = false);
  /** As above; a library or transport code ends the walk in ec instead of
   * being thrown. ec must outlive the walk. */
  inline RecordWalk records(std::int32_t param1, std::int32_t param2, std::int32_t recordLength, bool backward,
                            std::error_code& ec);

  // ---- records: split ----

  /** FirstRecEx (locked): the first recordLength bytes of the reply and the rest. */
  SplitRecord first_rec_ex(std::int32_t param1, std::int32_t param2, std::int32_t recordLength,
                           std::error_code& ec) {
    return split(::FirstRecEx, param1, param2, recordLength, ec);
  }
  /** LastRecEx (locked), split. */
  SplitRecord last_rec_ex(std::int32_t param1, std::int32_t param2, std::int32_t recordLength,
                          std::error_code& ec) {
    return split(::LastRecEx, param1, param2, recordLength, ec);
  }
  /** NextRecEx (locked), split. */
  SplitRecord next_rec_ex(std::int32_t param1, std::int32_t param2, std::int32_t recordLength,
                          std::error_code& ec) {
    return split(::NextRecEx, param1, param2, recordLength, ec);
  }
  /** PrevRecEx (locked), split. */
  SplitRecord prev_rec_ex(std::int32_t param1, std::int32_t param2, std::int32_t recordLength,
                          std::error_code& ec) {
    return split(::PrevRecEx, param1, param2, recordLength, ec);
  }
  /** FindRecEx (locked): record is sent and its bytes overwritten by the
   * reply's first record.size() bytes; the rest comes back in the Block. */
  Block find_rec_ex(std::int32_t param1, std::int32_t param2, MutableByteView record, std::error_code& ec) {
    if (!detail::fits(record.size(), ec)) return {};
    std::int32_t restLength = 0;
    void* rest = nullptr;
    const std::int32_t r =
        ::FindRecEx(handle_, param1, param2, detail::count32(record.size()), record.data(), &restLength, &rest);
    detail::failed(r, ec);
    return Block(rest, rest && restLength > 0 ? static_cast<std::size_t>(restLength) : 0);
  }

  // ---- records: lists, counts ----

  /** All records (GetAllRec, locked); sizeHint goes to the server. */
  Block get_all_rec(std::int32_t param1, std::int32_t param2, std::uint32_t sizeHint, std::error_code& ec) {
    std::uint32_t n = sizeHint;
    void* result = nullptr;
    detail::failed(::GetAllRec(handle_, param1, param2, &n, &result), ec);
    return sized(result, n);
  }
  /** The record of a key (FindByKey, locked); its byte count is not reported. */
  Block find_by_key(std::int32_t param1, std::int32_t param2, ByteView key, std::int32_t param3,
                    std::error_code& ec) {
    if (!detail::fits(key.size(), ec)) return {};
    void* result = nullptr;
    detail::failed(::FindByKey(handle_, param1, param2, detail::count32(key.size()), key.data(), param3, &result),
                   ec);
    return Block::unsized(result);
  }
  /** The server's count (GetCount, locked). */
  std::int32_t get_count(std::int32_t param1, std::int32_t param2, std::error_code& ec) {
    std::int32_t count = 0;
    return detail::failed(::GetCount(handle_, param1, param2, &count), ec) ? 0 : count;
  }
  /** The server's record size (GetRecSize, locked). */
  std::int32_t get_rec_size(std::int32_t param1, std::int32_t param2, std::error_code& ec) {
    std::int32_t size = 0;
    return detail::failed(::GetRecSize(handle_, param1, param2, &size), ec) ? 0 : size;
  }
  /** The count between two values of one length (GetConditionedCount,
   * locked); values of different lengths are refused (invalid_argument). */
  std::int32_t get_conditioned_count(std::int32_t param1, std::int32_t param2, ByteView firstValue,
                                     ByteView secondValue, std::int32_t param3, std::error_code& ec) {
    if (firstValue.size() != secondValue.size()) {
      detail::refuse(std::errc::invalid_argument, ec);
      return 0;
    }
    if (!detail::fits(firstValue.size(), ec)) return 0;
    std::int32_t count = 0;
    const std::int32_t r =
        ::GetConditionedCount(handle_, param1, param2, &count, detail::count32(firstValue.size()),
                              firstValue.data(), secondValue.data(), param3);
    return detail::failed(r, ec) ? 0 : count;
  }
  /** StepToRelative (locked). */
  void step_to_relative(std::int32_t param1, std::int32_t param2, std::int32_t param3, std::error_code& ec) {
    detail::failed(::StepToRelative(handle_, param1, param2, param3), ec);
  }

  // ---- key searches and lists ----

  /** The list for a key (FindList, locked). */
  Block find_list(ByteView key, std::int32_t param1, std::int32_t param2, std::int32_t param3,
                  std::error_code& ec) {
    return key_list(::FindList, key, param1, param2, param3, ec);
  }
  /** FindListOr (FindList under another name). */
  Block find_list_or(ByteView key, std::int32_t param1, std::int32_t param2, std::int32_t param3,
                     std::error_code& ec) {
    return key_list(::FindListOr, key, param1, param2, param3, ec);
  }
  /** Find (FindList under another name). */
  Block find(ByteView key, std::int32_t param1, std::int32_t param2, std::int32_t param3, std::error_code& ec) {
    return key_list(::Find, key, param1, param2, param3, ec);
  }
  /** FindGreater (locked). */
  Block find_greater(ByteView key, std::int32_t param1, std::int32_t param2, std::int32_t param3,
                     std::error_code& ec) {
    return key_list(::FindGreater, key, param1, param2, param3, ec);
  }
  /** FindLess (locked). */
  Block find_less(ByteView key, std::int32_t param1, std::int32_t param2, std::int32_t param3,
                  std::error_code& ec) {
    return key_list(::FindLess, key, param1, param2, param3, ec);
  }
  /** The list between two keys of one length (FindBetween, locked); keys of
   * different lengths are refused (invalid_argument). */
  Block find_between(std::int32_t param1, std::int32_t param2, ByteView firstKey, ByteView secondKey,
                     std::int32_t param3, std::error_code& ec) {
    if (firstKey.size() != secondKey.size()) {
      detail::refuse(std::errc::invalid_argument, ec);
      return {};
    }
    if (!detail::fits(firstKey.size(), ec)) return {};
    auto n = static_cast<std::uint32_t>(firstKey.size());
    void* result = nullptr;
    detail::failed(::FindBetween(handle_, param1, param2, firstKey.data(), secondKey.data(), &result, param3, &n),
                   ec);
    return sized(result, n);
  }
  /** GetList (locked). */
  Block get_list(std::int32_t param1, std::int32_t param2, std::error_code& ec) {
    std::uint32_t n = 0;
    void* result = nullptr;
    detail::failed(::GetList(handle_, param1, param2, &n, &result), ec);
    return sized(result, n);
  }
  /** DefineKey (locked). */
  void define_key(std::int32_t param1, std::int32_t param2, std::int32_t param3, std::error_code& ec) {
    detail::failed(::DefineKey(handle_, param1, param2, param3), ec);
  }
  /** FindData (locked), arguments in the export's order: dataLength is a
   * size hint (no bytes sent), only the low 8 bits of param2 count. */
  Block find_data(std::int32_t dataLength, std::int32_t param3, std::int32_t param1, std::int32_t param2,
                  std::error_code& ec) {
    std::uint32_t n = 0;
    void* result = nullptr;
    detail::failed(::FindData(handle_, &n, &result, dataLength, param3, param1, param2), ec);
    return sized(result, n);
  }
  /** Sends data and returns the server's answer (WriteData, locked); only
   * the low 8 bits of param2 count. */
  std::int32_t write_data(ByteView data, std::int32_t param1, std::int32_t param2, std::error_code& ec) {
    if (!detail::fits(data.size(), ec)) return 0;
    // The export reads the bytes the variable points to and changes neither.
    void* bytes = const_cast<void*>(data.data());
    std::int32_t value = 0;
    return detail::failed(::WriteData(handle_, detail::count32(data.size()), &bytes, &value, param1, param2), ec)
               ? 0
               : value;
  }

  // ---- relation groups ----

  /** NewRelationGroup (locked). */
  void new_relation_group(std::int32_t param1, std::int32_t param2, std::error_code& ec) {
    detail::failed(::NewRelationGroup(handle_, param1, param2), ec);
  }
  /** AddRelationGroup (locked). */
  void add_relation_group(std::int32_t param1, std::int32_t param2, std::error_code& ec) {
    detail::failed(::AddRelationGroup(handle_, param1, param2), ec);
  }
  /** AddParent (locked): the seven values as one link. */
  void add_parent(std::int32_t v1, std::int32_t v2, std::int32_t v3, std::int32_t v4, std::int32_t v5,
                  std::int32_t v6, std::int32_t v7, std::error_code& ec) {
    detail::failed(::AddParent(handle_, v1, v2, v3, v4, v5, v6, v7), ec);
  }
  /** AddChild (locked): the seven values as one link. */
  void add_child(std::int32_t v1, std::int32_t v2, std::int32_t v3, std::int32_t v4, std::int32_t v5,
                 std::int32_t v6, std::int32_t v7, std::error_code& ec) {
    detail::failed(::AddChild(handle_, v1, v2, v3, v4, v5, v6, v7), ec);
  }
  /** SetRelationGroup (locked). */
  void set_relation_group(std::int32_t param1, std::int32_t param2, std::int32_t param3, std::error_code& ec) {
    detail::failed(::SetRelationGroup(handle_, param1, param2, param3), ec);
  }

  // ---- transactions, locks and counters ----

  /** BeginTransaction (locked): name, then the data. */
  void begin_transaction(std::string_view name, ByteView data, std::error_code& ec) {
    const detail::CText n(name);
    if (detail::made(ec, n) && detail::fits(data.size(), ec))
      detail::failed(::BeginTransaction(handle_, n.c_str(), detail::count32(data.size()), data.data()), ec);
  }
  /** AddToTransaction (locked). */
  void add_to_transaction(ByteView data, std::error_code& ec) {
    if (detail::fits(data.size(), ec))
      detail::failed(::AddToTransaction(handle_, detail::count32(data.size()), data.data()), ec);
  }
  /** EndTransaction (locked). */
  void end_transaction(std::int32_t param1, std::error_code& ec) {
    detail::failed(::EndTransaction(handle_, param1), ec);
  }
  /** LockRecords (locked). */
  void lock_records(ByteView data, std::error_code& ec) {
    if (detail::fits(data.size(), ec))
      detail::failed(::LockRecords(handle_, detail::count32(data.size()), data.data()), ec);
  }
  /** UnlockRecords (locked): a header-only request. */
  void unlock_records(std::error_code& ec) { detail::failed(::UnlockRecords(handle_), ec); }
  /** LockRecord (locked). */
  void lock_record(std::int32_t param1, std::int32_t param2, std::int32_t param3, std::error_code& ec) {
    detail::failed(::LockRecord(handle_, param1, param2, param3), ec);
  }
  /** UnlockRecord (locked). */
  void unlock_record(std::int32_t param1, std::int32_t param2, std::int32_t param3, std::error_code& ec) {
    detail::failed(::UnlockRecord(handle_, param1, param2, param3), ec);
  }
  /** Who holds a lock (WhoMadeLock, locked): the holder's entry, zero
   * where the reply was shorter. */
  UserInfo who_made_lock(std::int32_t param1, std::int32_t param2, std::int32_t param3, std::error_code& ec) {
    UserInfo owner;
    detail::failed(::WhoMadeLock(handle_, param1, param2, param3, &owner.record()), ec);
    return owner;
  }
  /** The lock list (GetRecLocks, locked). */
  Block get_rec_locks(std::error_code& ec) {
    std::uint32_t n = 0;
    void* result = nullptr;
    detail::failed(::GetRecLocks(handle_, &n, &result), ec);
    return sized(result, n);
  }
  /** The server's answer to IncSysFld (locked). */
  std::int32_t inc_sys_fld(std::int32_t param1, std::int32_t param2, std::int32_t param3, std::error_code& ec) {
    std::int32_t value = 0;
    return detail::failed(::IncSysFld(handle_, param1, param2, param3, &value), ec) ? 0 : value;
  }
  /** IncFld (locked), in place. */
  void inc_fld(std::int32_t param1, std::int32_t param2, std::int32_t param3, MutableByteView record,
               std::error_code& ec) {
    if (!detail::fits(record.size(), ec)) return;
    void* buffer = record.data();
    detail::failed(::IncFld(handle_, param1, param2, param3, detail::count32(record.size()), &buffer), ec);
  }
  /** isFalse (locked): its result is the server's answer. A server status
   * is returned as the value; library and transport codes are errors. */
  std::int32_t is_false(std::error_code& ec) { return answer(::isFalse(handle_), ec); }

  // ---- blobs and blob streams ----

  /** Blob blobId of database dbNumber (FindBlobEx, locked). */
  Block find_blob_ex(std::int32_t dbNumber, std::int32_t blobId, std::error_code& ec) {
    std::uint32_t n = 0;
    void* result = nullptr;
    detail::failed(::FindBlobEx(handle_, dbNumber, blobId, &n, &result), ec);
    return sized(result, n);
  }
  /** Blob blobId of DBWIRE_BLOB_DATABASE (FindBlob, locked). */
  Block find_blob(std::int32_t blobId, std::error_code& ec) {
    std::uint32_t n = 0;
    void* result = nullptr;
    detail::failed(::FindBlob(handle_, blobId, &n, &result), ec);
    return sized(result, n);
  }
  /** Stores data as a new blob of dbNumber; returns its number (NewBlobEx, locked). */
  std::int32_t new_blob_ex(std::int32_t dbNumber, ByteView data, std::error_code& ec) {
    if (!detail::fits(data.size(), ec)) return 0;
    std::int32_t id = 0;
    return detail::failed(::NewBlobEx(handle_, dbNumber, &id, detail::count32(data.size()), data.data()), ec)
               ? 0
               : id;
  }
  /** Stores data as a new blob of DBWIRE_BLOB_DATABASE; returns its number (NewBlob, locked). */
  std::int32_t new_blob(ByteView data, std::error_code& ec) {
    if (!detail::fits(data.size(), ec)) return 0;
    std::int32_t id = 0;
    return detail::failed(::NewBlob(handle_, &id, detail::count32(data.size()), data.data()), ec) ? 0 : id;
  }
  /** DelBlobEx (locked). */
  void del_blob_ex(std::int32_t dbNumber, std::int32_t blobId, std::error_code& ec) {
    detail::failed(::DelBlobEx(handle_, dbNumber, blobId), ec);
  }
  /** DelBlob (locked), on DBWIRE_BLOB_DATABASE. */
  void del_blob(std::int32_t blobId, std::error_code& ec) { detail::failed(::DelBlob(handle_, blobId), ec); }
  /** OpenBlob (locked). */
  void open_blob(std::int32_t param1, std::string_view name, std::error_code& ec) {
    const detail::CText n(name);
    if (detail::made(ec, n)) detail::failed(::OpenBlob(handle_, param1, n.c_str()), ec);
  }
  /** TruncateFile (locked). */
  void truncate_file(std::int32_t param1, std::int32_t param2, std::error_code& ec) {
    detail::failed(::TruncateFile(handle_, param1, param2), ec);
  }
  /** Sends value and returns the server's answer (CreateBlobStream, locked);
   * what value and the answer mean (a stream number, a size) is the
   * server's. In the error_code form the answer of a reply with a non-zero
   * status is returned too. */
  std::int32_t create_blob_stream(std::int32_t param1, std::int32_t value, std::error_code& ec) {
    detail::failed(::CreateBlobStream(handle_, param1, &value), ec);
    return value;
  }
  /** WriteBlobStream (locked). */
  void write_blob_stream(std::int32_t stream, ByteView data, std::error_code& ec) {
    if (detail::fits(data.size(), ec))
      detail::failed(::WriteBlobStream(handle_, stream, detail::count32(data.size()), data.data()), ec);
  }
  /** The next piece of a stream (ReadBlobStream, locked). */
  Block read_blob_stream(std::int32_t stream, std::error_code& ec) {
    std::uint32_t n = 0;
    void* result = nullptr;
    detail::failed(::ReadBlobStream(handle_, stream, &n, &result), ec);
    return sized(result, n);
  }
  /** CloseBlobStream (locked). */
  void close_blob_stream(std::int32_t stream, std::int32_t param2, std::error_code& ec) {
    detail::failed(::CloseBlobStream(handle_, stream, param2), ec);
  }
  /** DestroyBlobStream (locked). */
  void destroy_blob_stream(std::int32_t stream, std::error_code& ec) {
    detail::failed(::DestroyBlobStream(handle_, stream), ec);
  }
  /** The stream of that number on this handler, as a BlobStream that
   * destroys it unless it is closed. */
  inline BlobStream blob_stream(std::int32_t stream) noexcept;

  // ---- users and statuses ----

  /** This connection's entry on the server (GetUserInfo, locked). */
  UserInfo get_user_info(std::error_code& ec) {
    UserInfo info;
    detail::failed(::GetUserInfo(handle_, &info.record()), ec);
    return info;
  }
  /** Sends info as this connection's entry (SetUserInfo, locked); the
   * library writes the connection's logon result, tag, id and marks into it. */
  void set_user_info(UserInfo& info, std::error_code& ec) {
    detail::failed(::SetUserInfo(handle_, &info.record()), ec);
  }
  /** The server's user limit (GetMaxuser, locked): the reply's status is the
   * answer; library and transport codes are errors. */
  std::int32_t get_maxuser(std::error_code& ec) { return answer(::GetMaxuser(handle_), ec); }
  /** The status list as it comes (GetStatuses, locked): UserInfoRecord
   * entries back to back, size() / 377 of them. */
  Block get_statuses_block(std::error_code& ec) {
    void* result = nullptr;
    std::uint32_t n = 0;
    detail::failed(::GetStatuses(handle_, &result, &n), ec);
    return sized(result, n);
  }
  /** The status list, one UserInfo per logged-on connection (GetStatuses, locked). */
  std::vector<UserInfo> get_statuses(std::error_code& ec) {
    const Block list = get_statuses_block(ec);
    std::vector<UserInfo> entries;
    if (ec) return entries;
    try {
      const std::size_t n = list.size() / sizeof(UserInfoRecord);
      entries.reserve(n);
      for (std::size_t i = 0; i < n; ++i) {
        UserInfoRecord r;
        std::memcpy(&r, list.data() + i * sizeof r, sizeof r);
        entries.emplace_back(r);
      }
    } catch (const std::bad_alloc&) {
      ec = make_error_code(errc::no_memory);
      entries.clear();
    }
    return entries;
  }
  /** Logs off the connection of an entry of the status list (KillUser, locked). */
  void kill_user(const UserInfo& entry, std::error_code& ec) {
    detail::failed(::KillUser(handle_, &entry.record()), ec);
  }
  /** GetUserStatus (locked): the library does not provide it (ErrNotSupported). */
  void get_user_status(std::error_code& ec) { detail::failed(::GetUserStatus(handle_, 0), ec); }

  // ---- database maintenance ----

  /** ArchiveDb (locked). */
  void archive_db(std::error_code& ec) { detail::failed(::ArchiveDb(handle_), ec); }
  /** RestoreArchive (locked). */
  void restore_archive(std::string_view name, std::error_code& ec) {
    const detail::CText n(name);
    if (detail::made(ec, n)) detail::failed(::RestoreArchive(handle_, n.c_str()), ec);
  }
  /** CreateDatabase (locked). */
  void create_database(std::string_view firstText, std::string_view secondText, std::string_view thirdText,
                       std::error_code& ec) {
    const detail::CText a(firstText), b(secondText), c(thirdText);
    if (detail::made(ec, a, b, c)) detail::failed(::CreateDatabase(handle_, a.c_str(), b.c_str(), c.c_str()), ec);
  }
  /** Logs off this user's other connections, then drops the database
   * (DropDatabase, locked). */
  void drop_database(std::string_view name, std::error_code& ec) {
    const detail::CText n(name);
    if (detail::made(ec, n)) detail::failed(::DropDatabase(handle_, n.c_str()), ec);
  }
  /** CreateTablespace (locked). */
  void create_tablespace(std::string_view name, std::error_code& ec) {
    const detail::CText n(name);
    if (detail::made(ec, n)) detail::failed(::CreateTablespace(handle_, n.c_str()), ec);
  }
  /** Reindex (locked). */
  void reindex(std::int32_t param1, std::error_code& ec) { detail::failed(::Reindex(handle_, param1), ec); }
  /** RestoreTimestamps (locked). */
  void restore_timestamps(std::string_view firstText, std::string_view secondText, std::string_view thirdText,
                          std::error_code& ec) {
    const detail::CText a(firstText), b(secondText), c(thirdText);
    if (detail::made(ec, a, b, c))
      detail::failed(::RestoreTimestamps(handle_, a.c_str(), b.c_str(), c.c_str()), ec);
  }
  /** The three integers about a file (GetV3FileInfo, locked). */
  FileInfo get_v3_file_info(std::string_view firstText, std::string_view secondText, std::error_code& ec) {
    FileInfo info{};
    const detail::CText a(firstText), b(secondText);
    if (detail::made(ec, a, b) &&
        detail::failed(::GetV3FileInfo(handle_, a.c_str(), b.c_str(), &info.value1, &info.value2, &info.value3),
                       ec))
      info = FileInfo{};
    return info;
  }
  /** The binary descriptors of name (GetAllBinaryDescriptor, locked). */
  Block get_all_binary_descriptor(std::string_view name, std::error_code& ec) {
    const detail::CText n(name);
    if (!detail::made(ec, n)) return {};
    void* result = nullptr;
    std::uint32_t size = 0;
    detail::failed(::GetAllBinaryDescriptor(handle_, n.c_str(), &result, &size), ec);
    return sized(result, size);
  }
  /** Restructure (locked): with data, for the database name (empty: none). */
  void restructure(std::string_view name, ByteView data, std::error_code& ec) {
    const detail::CText n(name);
    if (detail::made(ec, n) && detail::fits(data.size(), ec))
      detail::failed(::Restructure(handle_, n.c_str(), data.data(), detail::count32(data.size())), ec);
  }

  // ---- SQL, cursors and bookmarks ----

  /** Sends a statement (SqlOperation, locked); fetch its result with
   * sql_get_result() or sql_get_result_text(). */
  void sql_operation(std::string_view sqlText, std::int32_t param1, std::error_code& ec) {
    const detail::CText s(sqlText);
    if (detail::made(ec, s)) detail::failed(::SqlOperation(handle_, s.c_str(), param1), ec);
  }
  /** Fetches a result: its text and its data (SqlGetResult, locked). */
  SqlResult sql_get_result(std::error_code& ec) {
    void* data = nullptr;
    char* text = nullptr;
    std::int32_t n = 0;
    const std::int32_t r = ::SqlGetResult(handle_, 0, 0, &data, &n, &text);
    detail::failed(r, ec);
    // Whatever the result, a block handed out is taken, so none is lost.
    return {Block::unsized(text), Block(data, data && n > 0 ? static_cast<std::size_t>(n) : 0)};
  }
  /** Fetches a result as one block (SqlGetResultText, locked); its byte count
   * is not reported. */
  Block sql_get_result_text(std::error_code& ec) {
    void* result = nullptr;
    detail::failed(::SqlGetResultText(handle_, &result), ec);
    return Block::unsized(result);
  }
  /** Creates a cursor; returns the server's answer (CursorCreate, locked). */
  std::int32_t cursor_create(std::int32_t param1, std::int32_t param2, std::int32_t param3, std::error_code& ec) {
    std::int32_t value = 0;
    return detail::failed(::CursorCreate(handle_, param1, param2, param3, &value), ec) ? 0 : value;
  }
  /** CursorDrop (locked). */
  void cursor_drop(std::int32_t cursor, std::error_code& ec) {
    detail::failed(::CursorDrop(handle_, cursor), ec);
  }
  /** Works on a cursor (CursorOperation, locked); dataLength is an argument
   * for the server. The answer's byte count is not reported. */
  Block cursor_operation(std::int32_t cursor, std::int32_t param2, std::int32_t dataLength, std::error_code& ec) {
    void* result = nullptr;
    detail::failed(::CursorOperation(handle_, cursor, param2, dataLength, &result), ec);
    return Block::unsized(result);
  }
  /** Creates a bookmark; returns the server's answer (BookmarkCreate, locked). */
  std::int32_t bookmark_create(std::int32_t param1, std::int32_t param2, std::error_code& ec) {
    std::int32_t value = 0;
    return detail::failed(::BookmarkCreate(handle_, param1, param2, &value), ec) ? 0 : value;
  }
  /** BookmarkDrop (locked). */
  void bookmark_drop(std::int32_t bookmark, std::error_code& ec) {
    detail::failed(::BookmarkDrop(handle_, bookmark), ec);
  }
  /** BookmarkOperation (locked). */
  void bookmark_operation(std::int32_t bookmark, std::int32_t param2, std::error_code& ec) {
    detail::failed(::BookmarkOperation(handle_, bookmark, param2), ec);
  }

  // ---- server information and parameters ----

  /** Server statistics selected by param1 into buffer, which must hold
   * DBWIRE_STATISTIC_MAX bytes (smaller: invalid_argument, nothing sent).
   * Calls RaimaStatistic, which is NOT locked. */
  void server_statistic(std::int32_t param1, MutableByteView buffer, std::error_code& ec) {
    if (buffer.size() < DBWIRE_STATISTIC_MAX) {
      detail::refuse(std::errc::invalid_argument, ec);
      return;
    }
    detail::failed(::RaimaStatistic(handle_, param1, 0, buffer.data()), ec);
  }
  /** The statistics in DBWIRE_STATISTIC_MAX bytes, zero past the reply. */
  std::vector<std::byte> server_statistic(std::int32_t param1, std::error_code& ec) {
    std::vector<std::byte> bytes;
    try {
      bytes.resize(DBWIRE_STATISTIC_MAX);
    } catch (const std::bad_alloc&) {
      ec = make_error_code(errc::no_memory);
      return bytes;
    }
    server_statistic(param1, MutableByteView(bytes), ec);
    return bytes;
  }
  /** The description of database dbNumber (GetDbDescription, locked). */
  Block get_db_description(std::int32_t dbNumber, std::error_code& ec) {
    void* result = nullptr;
    std::uint32_t n = 0;
    detail::failed(::GetDbDescription(handle_, dbNumber, &result, &n), ec);
    return sized(result, n);
  }
  /** The company data file (GetCompanyDataFile, locked). */
  Block get_company_data_file(std::error_code& ec) {
    void* result = nullptr;
    std::uint32_t n = 0;
    detail::failed(::GetCompanyDataFile(handle_, &result, &n), ec);
    return sized(result, n);
  }
  /** The server's time (GetServerTime, locked). */
  std::int32_t get_server_time(std::error_code& ec) {
    std::int32_t t = 0;
    return detail::failed(::GetServerTime(handle_, &t), ec) ? 0 : t;
  }
  /** Sends data as the code block (SetCode, locked). */
  void set_code(ByteView data, std::error_code& ec) {
    if (detail::fits(data.size(), ec))
      detail::failed(::SetCode(handle_, detail::count32(data.size()), data.data()), ec);
  }
  /** The service names and the reply's integer (GetServiceNames, NOT locked). */
  ServiceNames get_service_names(std::error_code& ec) {
    void* result = nullptr;
    std::uint32_t n = 0;
    std::int32_t value = 0;
    detail::failed(::GetServiceNames(handle_, &result, &n, &value), ec);
    return {sized(result, n), value};
  }
  /** The next number for name, 1 to 30 characters (GetNextId, locked). */
  std::int32_t get_next_id(std::string_view name, std::error_code& ec) {
    const detail::CText n(name);
    std::int32_t id = 0;
    return detail::made(ec, n) && !detail::failed(::GetNextId(handle_, n.c_str(), &id), ec) ? id : 0;
  }
  /** The server parameter name (GetServerParam, locked): its byte count is
   * not reported; read it with text(). */
  Block get_server_param(std::string_view name, std::error_code& ec) {
    const detail::CText n(name);
    if (!detail::made(ec, n)) return {};
    void* result = nullptr;
    detail::failed(::GetServerParam(handle_, n.c_str(), &result), ec);
    return Block::unsized(result);
  }
  /** Sets the server parameter name to valueText (SetServerParam, locked). */
  void set_server_param(std::string_view name, std::string_view valueText, std::error_code& ec) {
    const detail::CText n(name), v(valueText);
    if (detail::made(ec, n, v)) detail::failed(::SetServerParam(handle_, n.c_str(), v.c_str()), ec);
  }
  /** Writes two texts to the database log (WriteDbLog, locked). */
  void write_db_log(std::int32_t param1, std::int32_t param2, std::string_view firstText,
                    std::string_view secondText, std::error_code& ec) {
    const detail::CText a(firstText), b(secondText);
    if (detail::made(ec, a, b)) detail::failed(::WriteDbLog(handle_, param1, param2, a.c_str(), b.c_str()), ec);
  }

  // ---- extension packages ----

  /** OpenExtPackage (locked). */
  void open_ext_package(std::string_view packageName, std::error_code& ec) {
    const detail::CText p(packageName);
    if (detail::made(ec, p)) detail::failed(::OpenExtPackage(handle_, p.c_str()), ec);
  }
  /** CloseExtPackage (locked). */
  void close_ext_package(std::string_view packageName, std::error_code& ec) {
    const detail::CText p(packageName);
    if (detail::made(ec, p)) detail::failed(::CloseExtPackage(handle_, p.c_str()), ec);
  }
  /** Calls functionName of packageName with data; the answer comes back in a
   * Block, empty when there is none (CallExtFnc, locked). */
  Block call_ext_fnc(std::string_view packageName, std::string_view functionName, ByteView data,
                     std::error_code& ec) {
    const detail::CText p(packageName), f(functionName);
    if (!detail::made(ec, p, f) || !detail::fits(data.size(), ec)) return {};
    void* result = nullptr;
    auto n = static_cast<std::uint32_t>(data.size());
    detail::failed(::CallExtFnc(handle_, p.c_str(), f.c_str(), data.data(), &result, &n), ec);
    return sized(result, n);
  }

  // The throwing form of each call above (generated from protocol/exports.json).
#define DBWIRE_THROWING_IN_CLIENT
#include "dbwire_throwing.hpp"
#undef DBWIRE_THROWING_IN_CLIENT

 private:
  /// @cond
  struct NoHandler {};
  /// @endcond
  explicit Client(NoHandler) noexcept {}

  void create(std::error_code& ec) {
    std::int32_t h = -1;
    if (!detail::failed(::CreateDbHandler(&h), ec)) handle_ = h;
  }
  void free_quietly() noexcept {
    if (handle_ >= 0) (void)::FreeDbHandler(std::exchange(handle_, -1));
  }

  // A block with its count; a failed call may still leave one behind, which
  // is taken all the same so that it is released.
  static Block sized(void* block, std::uint32_t n) noexcept { return block ? Block(block, n) : Block(); }

  // A server status is the answer, a library or transport code an error.
  static std::int32_t answer(std::int32_t r, std::error_code& ec) noexcept {
    const int kind = DbwireResultKind(r);
    if (kind == DbwireResultLibrary || kind == DbwireResultTransport) {
      detail::failed(r, ec);
      return 0;
    }
    ec.clear();
    return r;
  }

  using InPlaceFn = std::int32_t(DBWIRE_CALL*)(std::int32_t, std::int32_t, std::int32_t, std::int32_t,
                                               void* const*);
  void in_place(InPlaceFn fn, std::int32_t param1, std::int32_t param2, MutableByteView record,
                std::error_code& ec) {
    if (!detail::fits(record.size(), ec)) return;
    void* buffer = record.data();
    detail::failed(fn(handle_, param1, param2, detail::count32(record.size()), &buffer), ec);
  }

  using ForwardingFn = std::int32_t(DBWIRE_CALL*)(std::int32_t, std::int32_t, std::int32_t, const std::int32_t*,
                                                  void* const*, std::int32_t, std::int32_t);
  void forwarding(ForwardingFn fn, std::int32_t param1, std::int32_t param2, MutableByteView record,
                  std::error_code& ec) {
    if (!detail::fits(record.size(), ec)) return;
    void* buffer = record.data();
    const std::int32_t n = detail::count32(record.size());
    detail::failed(fn(handle_, param1, param2, &n, &buffer, 0, 0), ec);
  }

  using NewBlockFn = std::int32_t(DBWIRE_CALL*)(std::int32_t, std::int32_t, std::int32_t, std::int32_t, void**);
  Block unsized_block(NewBlockFn fn, std::int32_t param1, std::int32_t param2, std::int32_t recordLength,
                      std::error_code& ec) {
    void* result = nullptr;
    detail::failed(fn(handle_, param1, param2, recordLength, &result), ec);
    return Block::unsized(result);
  }

  using SplitFn = std::int32_t(DBWIRE_CALL*)(std::int32_t, std::int32_t, std::int32_t, const std::int32_t*,
                                             void**, std::int32_t*, void**);
  SplitRecord split(SplitFn fn, std::int32_t param1, std::int32_t param2, std::int32_t recordLength,
                    std::error_code& ec) {
    void* record = nullptr;
    void* rest = nullptr;
    std::int32_t restLength = 0;
    detail::failed(fn(handle_, param1, param2, &recordLength, &record, &restLength, &rest), ec);
    SplitRecord s;
    if (record) s.record = Block(record, recordLength > 0 ? static_cast<std::size_t>(recordLength) : 0);
    if (rest) s.rest = Block(rest, restLength > 0 ? static_cast<std::size_t>(restLength) : 0);
    return s;
  }

  using KeyListFn = std::int32_t(DBWIRE_CALL*)(std::int32_t, std::uint32_t*, void* const*, void**, std::int32_t,
                                               std::int32_t, std::int32_t);
  Block key_list(KeyListFn fn, ByteView key, std::int32_t param1, std::int32_t param2, std::int32_t param3,
                 std::error_code& ec) {
    if (!detail::fits(key.size(), ec)) return {};
    auto n = static_cast<std::uint32_t>(key.size());
    // The export reads the key the variable points to and changes neither.
    void* k = const_cast<void*>(key.data());
    void* result = nullptr;
    detail::failed(fn(handle_, &n, &k, &result, param1, param2, param3), ec);
    return sized(result, n);
  }

  std::int32_t handle_ = -1;
};

// ---- the logon through the default handler --------------------------------------
// RemoteParams creates a handler and makes it the process's default handler,
// which SetOpenMode, InitUser, UserLogon and ServerLog use. None of them
// takes the call mutex. The handler belongs to the Client that init_user()
// returns; until then (and when the logon fails) nothing owns it.

/** Creates the default handler and connects it (RemoteParams, not
 * locked); modeText "init_ex" selects the logon with a LogonBlock. */
inline void remote_params(std::string_view modeText, std::string_view address, std::error_code& ec) {
  const detail::CText m(modeText), a(address);
  if (detail::made(ec, m, a)) detail::failed(::RemoteParams(m.c_str(), a.c_str(), 0, 0, 0), ec);
}
/** Sets the default handler's open mode (SetOpenMode, not locked). */
inline void set_open_mode(std::string_view modeText, std::int32_t flag1, std::int32_t flag2,
                          std::string_view text2, std::int32_t flag3, std::error_code& ec) {
  const detail::CText m(modeText), t(text2);
  if (detail::made(ec, m, t)) detail::failed(::SetOpenMode(m.c_str(), flag1, flag2, t.c_str(), flag3), ec);
}
/** Logs the default handler on with four texts (InitUser, not locked) and
 * returns it as a Client, which owns it from then on. On failure the Client
 * holds no handler. */
inline Client init_user(std::string_view text1, std::string_view text2, std::string_view text3,
                        std::string_view text4, std::error_code& ec) {
  const detail::CText a(text1), b(text2), c(text3), d(text4);
  if (!detail::made(ec, a, b, c, d)) return Client::adopt(-1);
  const std::int32_t r = ::InitUser(a.c_str(), b.c_str(), c.c_str(), d.c_str());
  // Success is the handler number, 0 to 255; anything else is a code.
  if (r >= 0 && r <= 255) {
    ec.clear();
    return Client::adopt(r);
  }
  detail::failed(r, ec);
  return Client::adopt(-1);
}
/** UserLogon (not locked): the library does not provide it (ErrNotSupported). */
inline void user_logon(std::error_code& ec) { detail::failed(::UserLogon(0, 0), ec); }
/** ServerLog (not locked): the library does not provide it (ErrNotSupported). */
inline void server_log(std::error_code& ec) { detail::failed(::ServerLog(0, 0), ec); }

// ---- walks and streams ----------------------------------------------------------

/** The records of a walk (Client::records()): FirstRec, then NextRec for
 * each step (backward: LastRec, then PrevRec), each record a Block whose
 * byte count the export does not report. The walk ends at the first result
 * other than 0: a server status (the server's "no further record", or any
 * other) ends it quietly and is kept in end_status(); a library or transport
 * code is thrown as Error, or, for a walk made with an error_code, stored
 * there. Single pass: begin() starts the walk from the first record. */
class RecordWalk {
 public:
  /** An input iterator over the walk's records. */
  class iterator {
   public:
    using iterator_category = std::input_iterator_tag;  ///< single pass
    using value_type = Block;                           ///< a record
    using difference_type = std::ptrdiff_t;             ///< unused
    using pointer = const Block*;                       ///< to the record
    using reference = const Block&;                     ///< the record
    /** The end. */
    iterator() noexcept = default;
    /** The current record. */
    const Block& operator*() const noexcept { return walk_->current_; }
    /** The current record. */
    const Block* operator->() const noexcept { return &walk_->current_; }
    /** The next record (NextRec or PrevRec). */
    iterator& operator++() {
      if (!walk_->step(false)) walk_ = nullptr;
      return *this;
    }
    /** Whether both are the end, or the same walk. */
    friend bool operator==(const iterator& a, const iterator& b) noexcept { return a.walk_ == b.walk_; }
    /** The opposite of ==. */
    friend bool operator!=(const iterator& a, const iterator& b) noexcept { return a.walk_ != b.walk_; }

   private:
    friend class RecordWalk;
    explicit iterator(RecordWalk* w) noexcept : walk_(w) {}
    RecordWalk* walk_ = nullptr;
  };

  /** Starts the walk (FirstRec or LastRec). */
  iterator begin() { return step(true) ? iterator(this) : iterator(); }
  /** The end of the walk. */
  iterator end() noexcept { return {}; }
  /** The server status that ended the walk (0 while it goes on, or when a
   * library or transport code ended it). */
  std::int32_t end_status() const noexcept { return endStatus_; }

 private:
  friend class Client;
  RecordWalk(std::int32_t handle, std::int32_t param1, std::int32_t param2, std::int32_t recordLength,
             bool backward, std::error_code* ec) noexcept
      : handle_(handle),
        param1_(param1),
        param2_(param2),
        recordLength_(recordLength),
        backward_(backward),
        ec_(ec) {}

  bool step(bool first) {
    current_.reset();
    void* result = nullptr;
    const std::int32_t r =
        first ? (backward_ ? ::LastRec : ::FirstRec)(handle_, param1_, param2_, recordLength_, &result)
              : (backward_ ? ::PrevRec : ::NextRec)(handle_, param1_, param2_, recordLength_, &result);
    current_ = Block::unsized(result);
    if (r == 0) return true;
    current_.reset();
    if (DbwireResultKind(r) == DbwireResultServer) {
      endStatus_ = r;
      if (ec_) ec_->clear();
      return false;
    }
    if (ec_ == nullptr)
      detail::raise(result_code(r),
                    first ? (backward_ ? "LastRec" : "FirstRec") : (backward_ ? "PrevRec" : "NextRec"));
    *ec_ = result_code(r);
    return false;
  }

  std::int32_t handle_, param1_, param2_, recordLength_;
  bool backward_;
  std::error_code* ec_;
  std::int32_t endStatus_ = 0;
  Block current_;
};

inline RecordWalk Client::records(std::int32_t param1, std::int32_t param2, std::int32_t recordLength,
                                  bool backward) {
  return RecordWalk(handle_, param1, param2, recordLength, backward, nullptr);
}
inline RecordWalk Client::records(std::int32_t param1, std::int32_t param2, std::int32_t recordLength,
                                  bool backward, std::error_code& ec) {
  ec.clear();
  return RecordWalk(handle_, param1, param2, recordLength, backward, &ec);
}

/** A blob stream of a handler: written or read piece by piece. It destroys
 * the stream (DestroyBlobStream) when it goes, unless close(), destroy() or
 * release() came first; it must go before the Client whose handler it uses.
 * What a stream number is, and how the server shows the end of a stream, is
 * the server's business (the demo server answers an empty piece). */
class BlobStream {
 public:
  /** No stream. */
  BlobStream() noexcept = default;
  /** The stream of that number on handler handle. */
  BlobStream(std::int32_t handle, std::int32_t stream) noexcept : handle_(handle), stream_(stream), open_(true) {}
  BlobStream(BlobStream&& o) noexcept
      : handle_(o.handle_), stream_(o.stream_), open_(std::exchange(o.open_, false)) {}
  /** Destroys the stream held, then takes o's. */
  BlobStream& operator=(BlobStream&& o) noexcept {
    if (this != &o) {
      drop();
      handle_ = o.handle_;
      stream_ = o.stream_;
      open_ = std::exchange(o.open_, false);
    }
    return *this;
  }
  BlobStream(const BlobStream&) = delete;
  BlobStream& operator=(const BlobStream&) = delete;
  /** DestroyBlobStream, unless closed, destroyed or released. */
  ~BlobStream() { drop(); }

  /** The stream's number. */
  std::int32_t number() const noexcept { return stream_; }
  /** Whether the stream is still to be closed or destroyed. */
  bool is_open() const noexcept { return open_; }
  /** Gives the stream up: the destructor sends nothing. */
  std::int32_t release() noexcept {
    open_ = false;
    return stream_;
  }

  /** Sends a piece (WriteBlobStream, locked). */
  void write(ByteView data, std::error_code& ec) {
    if (detail::fits(data.size(), ec))
      detail::failed(::WriteBlobStream(handle_, stream_, detail::count32(data.size()), data.data()), ec);
  }
  /** The next piece (ReadBlobStream, locked). */
  Block read(std::error_code& ec) {
    std::uint32_t n = 0;
    void* result = nullptr;
    detail::failed(::ReadBlobStream(handle_, stream_, &n, &result), ec);
    return result ? Block(result, n) : Block();
  }
  /** The pieces up to the first empty one, appended to out; more than
   * maxBytes in all is refused (value_too_large) after the piece that went
   * over, which is not appended. */
  void read_all(std::vector<std::byte>& out, std::size_t maxBytes, std::error_code& ec) {
    std::size_t total = 0;
    for (;;) {
      const Block piece = read(ec);
      if (ec || piece.size() == 0) return;
      if (piece.size() > maxBytes - total) {
        detail::refuse(std::errc::value_too_large, ec);
        return;
      }
      total += piece.size();
      try {
        out.insert(out.end(), piece.data(), piece.data() + piece.size());
      } catch (const std::bad_alloc&) {
        ec = make_error_code(errc::no_memory);
        return;
      }
    }
  }
  /** Closes the stream (CloseBlobStream, locked); the destructor sends
   * nothing afterwards, whatever the result. */
  void close(std::int32_t param2, std::error_code& ec) {
    open_ = false;
    detail::failed(::CloseBlobStream(handle_, stream_, param2), ec);
  }
  /** Destroys the stream now (DestroyBlobStream, locked). */
  void destroy(std::error_code& ec) {
    open_ = false;
    detail::failed(::DestroyBlobStream(handle_, stream_), ec);
  }

  // The throwing form of each call above (generated from protocol/exports.json).
#define DBWIRE_THROWING_IN_BLOBSTREAM
#include "dbwire_throwing.hpp"
#undef DBWIRE_THROWING_IN_BLOBSTREAM

 private:
  void drop() noexcept {
    if (std::exchange(open_, false)) (void)::DestroyBlobStream(handle_, stream_);
  }
  std::int32_t handle_ = -1;
  std::int32_t stream_ = 0;
  bool open_ = false;
};

inline BlobStream Client::blob_stream(std::int32_t stream) noexcept { return BlobStream(handle_, stream); }

// ---- connection URLs --------------------------------------------------------------

/** A connection URL's parts (parse_url()): the same URL as the Python
 * package's connect() and the dbwire client's --url read, of the form
 * `dbwire://user:password@host:port/?option=value&...`. The host is a name,
 * an IPv4 address or an IPv6 address in brackets; the port defaults to
 * 39421; the user, the password and every option value may carry
 * percent-escapes. The options: text1, text2, open_mode_text (the other
 * logon texts), connect_timeout and timeout (seconds, 0: none), tls
 * ("disable" or "require"), tls_ca and tls_server_name. The password is
 * better given apart (connect(url, password)): a URL is easily logged; no
 * message of the parser shows it, and a Url wipes it when it goes. */
struct Url {
  std::string host;             ///< the name or address, without brackets
  std::uint16_t port = 39421;   ///< the port
  std::string user;             ///< the fourth logon text
  std::string password;         ///< the third logon text
  std::string text1;            ///< the first logon text
  std::string text2;            ///< the second logon text
  std::string open_mode_text;   ///< the LogonBlock's open-mode text
  double connect_timeout = -1;  ///< seconds; negative: not given
  double timeout = -1;          ///< seconds; negative: not given
  std::string tls = "disable";  ///< "disable" or "require"
  std::string tls_ca;           ///< the TLS certificate authority file
  std::string tls_server_name;  ///< the name the server's certificate must carry

  Url() = default;
  Url(const Url&) = default;
  Url(Url&&) = default;
  Url& operator=(const Url&) = default;
  Url& operator=(Url&&) = default;
  ~Url() { wipe_password(); }

  /** Overwrites the password's bytes and empties it (the destructor does
   * this too, so that they do not stay behind in freed memory). */
  void wipe_password() noexcept {
    volatile char* p = password.data();
    for (std::size_t i = 0; i < password.size(); ++i) p[i] = 0;
    password.clear();
  }

  /** What the library connects to: host:port, [IPv6]:port. */
  std::string address() const {
    const bool v6 = host.find(':') != std::string::npos;
    return (v6 ? "[" + host + "]" : host) + ":" + std::to_string(port);
  }
};

/** A URL that cannot be used: part() names what is wrong (scheme, host,
 * port, escape, text, option, timeout, tls, path); what() is
 * "dbwire URL: <part>: <why>". */
class UrlError : public std::invalid_argument {
 public:
  UrlError(const std::string& part, const std::string& why)
      : std::invalid_argument("dbwire URL: " + part + ": " + why), part_(part) {}
  /** The part of the URL that is wrong. */
  const std::string& part() const noexcept { return part_; }

 private:
  std::string part_;
};

namespace detail {

class UrlParser {
 public:
  // The parts of text, or false with part_ and why_ set.
  bool Parse(std::string_view text, Url& url) {
    const std::size_t sep = text.find("://");
    if (sep == std::string_view::npos || !Scheme(text.substr(0, sep)))
      return Bad("scheme", "a connection URL begins with dbwire://");
    std::string_view rest = text.substr(sep + 3);
    if (rest.find('#') != std::string_view::npos) return Bad("path", "a connection URL has no fragment ('#')");
    std::string_view query;
    if (const std::size_t q = rest.find('?'); q != std::string_view::npos) {
      query = rest.substr(q + 1);
      rest = rest.substr(0, q);
    }
    std::string_view authority = rest;
    if (const std::size_t slash = rest.find('/'); slash != std::string_view::npos) {
      if (slash + 1 < rest.size())
        return Bad("path", "nothing may follow the '/' but the options ('?option=value')");
      authority = rest.substr(0, slash);
    }
    std::string_view hostport = authority;
    if (const std::size_t at = authority.rfind('@'); at != std::string_view::npos) {
      const std::string_view userinfo = authority.substr(0, at);
      hostport = authority.substr(at + 1);
      const std::size_t colon = userinfo.find(':');
      if (!Unescape(userinfo.substr(0, colon), "user", url.user) || !Text(url.user, "user")) return false;
      if (colon != std::string_view::npos &&
          (!Unescape(userinfo.substr(colon + 1), "password", url.password) || !Text(url.password, "password")))
        return false;
    }
    if (!HostPort(hostport, url)) return false;
    bool seen[8] = {};
    while (!query.empty()) {
      const std::size_t amp = query.find('&');
      const std::string_view item = query.substr(0, amp);
      query = amp == std::string_view::npos ? std::string_view() : query.substr(amp + 1);
      if (item.empty()) continue;
      if (!Option(item, url, seen)) return false;
    }
    if (url.tls == "disable" && (!url.tls_ca.empty() || !url.tls_server_name.empty()))
      return Bad("tls", "tls_ca and tls_server_name need tls=require");
    return true;
  }
  const std::string& part() const noexcept { return part_; }
  const std::string& why() const noexcept { return why_; }

 private:
  bool Bad(const char* part, std::string why) {
    part_ = part;
    why_ = std::move(why);
    return false;
  }
  static bool Scheme(std::string_view s) {
    static constexpr char kScheme[] = "dbwire";
    if (s.size() != sizeof kScheme - 1) return false;
    for (std::size_t i = 0; i < s.size(); ++i) {
      const char c = s[i] >= 'A' && s[i] <= 'Z' ? static_cast<char>(s[i] - 'A' + 'a') : s[i];
      if (c != kScheme[i]) return false;
    }
    return true;
  }
  static int Hex(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
  }
  bool Unescape(std::string_view in, const std::string& what, std::string& out) {
    out.clear();
    out.reserve(in.size());  // one block: no copy of a growing text is left behind
    for (std::size_t i = 0; i < in.size(); ++i) {
      if (in[i] != '%') {
        out += in[i];
        continue;
      }
      const int hi = i + 1 < in.size() ? Hex(in[i + 1]) : -1;
      const int lo = i + 2 < in.size() ? Hex(in[i + 2]) : -1;
      if (hi < 0 || lo < 0) return Bad("escape", "'%' in the " + what + " is not followed by two hex digits");
      if (hi == 0 && lo == 0) return Bad("escape", "%00 in the " + what + ": a text cannot hold a zero byte");
      out += static_cast<char>(hi * 16 + lo);
      i += 2;
    }
    return true;
  }
  bool Text(const std::string& value, const std::string& what) {
    if (value.size() > 31) return Bad("text", "the " + what + " is longer than 31 bytes");
    return true;
  }
  bool Port(std::string_view s, Url& url) {
    unsigned long v = 0;
    bool digits = !s.empty() && s.size() <= 5;
    for (const char c : s) {
      if (c < '0' || c > '9') digits = false;
      v = v * 10 + static_cast<unsigned long>(c - '0');
    }
    if (!digits || v < 1 || v > 65535) return Bad("port", "the port must be a number from 1 to 65535");
    url.port = static_cast<std::uint16_t>(v);
    return true;
  }
  bool HostPort(std::string_view hp, Url& url) {
    std::string_view host, port;
    bool hasPort = false;
    if (!hp.empty() && hp[0] == '[') {
      const std::size_t close = hp.find(']');
      if (close == std::string_view::npos) return Bad("host", "'[' is not closed by ']'");
      host = hp.substr(1, close - 1);
      bool hex = !host.empty() && host.find(':') != std::string_view::npos;
      for (const char c : host)
        if (Hex(c) < 0 && c != ':' && c != '.') hex = false;
      if (!hex) return Bad("host", "brackets hold an IPv6 address");
      const std::string_view after = hp.substr(close + 1);
      if (!after.empty() && after[0] != ':')
        return Bad("host", "']' must be followed by ':PORT' or the end of the address");
      if (!after.empty()) {
        hasPort = true;
        port = after.substr(1);
      }
    } else {
      const std::size_t colon = hp.find(':');
      host = hp.substr(0, colon);
      if (colon != std::string_view::npos) {
        hasPort = true;
        port = hp.substr(colon + 1);
      }
      if (host.find_first_of("[]%@ ") != std::string_view::npos)
        return Bad("host", "a host name or IPv4 address; an IPv6 address goes in brackets");
    }
    if (host.empty()) return Bad("host", "the URL names no host");
    url.host.assign(host.data(), host.size());
    return !hasPort || Port(port, url);
  }
  bool Seconds(const std::string& value, const std::string& name, double& out) {
    // Digits, optionally a point and digits: at most nine of each.
    std::size_t i = 0, whole = 0, fraction = 0;
    std::uint64_t integer = 0, tenths = 0, scale = 1;
    while (i < value.size() && value[i] >= '0' && value[i] <= '9') {
      integer = integer * 10 + static_cast<std::uint64_t>(value[i++] - '0');
      ++whole;
    }
    if (i < value.size() && value[i] == '.') {
      ++i;
      while (i < value.size() && value[i] >= '0' && value[i] <= '9') {
        tenths = tenths * 10 + static_cast<std::uint64_t>(value[i++] - '0');
        scale *= 10;
        ++fraction;
      }
      if (fraction == 0) whole = 0;
    }
    if (whole == 0 || whole > 9 || fraction > 9 || i != value.size())
      return Bad("timeout", name + " must be a number of seconds (0: none)");
    // One rounding, as a decimal text is read.
    const double v = static_cast<double>(integer * scale + tenths) / static_cast<double>(scale);
    if (v > 86400) return Bad("timeout", name + " is more than 86400 seconds");
    out = v;
    return true;
  }
  bool Option(std::string_view item, Url& url, bool (&seen)[8]) {
    const std::size_t eq = item.find('=');
    std::string name, value;
    if (!Unescape(item.substr(0, eq), "option name", name)) return false;
    if (eq == std::string_view::npos) return Bad("option", "'" + name + "' has no value ('option=value')");
    static constexpr const char* kNames[8] = {"text1",   "text2", "open_mode_text", "connect_timeout",
                                              "timeout", "tls",   "tls_ca",         "tls_server_name"};
    int index = -1;
    for (int i = 0; i < 8; ++i)
      if (name == kNames[i]) index = i;
    if (index < 0) {
      if (name == "user" || name == "password")
        return Bad("option", "the " + name + " goes before the host (dbwire://user:password@host)");
      return Bad("option", "unknown option '" + name + "'");
    }
    if (seen[index]) return Bad("option", "'" + name + "' is given twice");
    seen[index] = true;
    if (!Unescape(item.substr(eq + 1), "option " + name, value)) return false;
    switch (index) {
      case 0: return Text(url.text1 = value, name);
      case 1: return Text(url.text2 = value, name);
      case 2: return Text(url.open_mode_text = value, name);
      case 3: return Seconds(value, name, url.connect_timeout);
      case 4: return Seconds(value, name, url.timeout);
      case 5:
        if (value != "disable" && value != "require") return Bad("tls", "tls is disable or require");
        url.tls = value;
        return true;
      case 6: url.tls_ca = value; return true;
      default: url.tls_server_name = value; return true;
    }
  }

  std::string part_, why_;
};

}  // namespace detail

/** The parts of a connection URL (see Url); on a URL that cannot be used, ec
 * is std::errc::invalid_argument and *problem (when given) is what UrlError
 * would say: "<part>: <why>". */
inline Url parse_url(std::string_view text, std::error_code& ec, std::string* problem = nullptr) {
  Url url;
  detail::UrlParser parser;
  if (parser.Parse(text, url)) {
    ec.clear();
  } else {
    detail::refuse(std::errc::invalid_argument, ec);
    if (problem) *problem = parser.part() + ": " + parser.why();
    url.wipe_password();
    url = Url();
  }
  return url;
}

/** The parts of a connection URL; throws UrlError. */
inline Url parse_url(std::string_view text) {
  Url url;
  detail::UrlParser parser;
  if (!parser.Parse(text, url)) throw UrlError(parser.part(), parser.why());
  return url;
}

/** A Client connected to the URL's server and logged on with its texts
 * (CreateDbHandler, then InitUserEx with make_logon_block() of them); a
 * password given here wins over the URL's. What this library cannot apply
 * is refused before any call with errc::not_supported: tls=require (it
 * speaks plain TCP only), and time limits where the Client has none. On
 * failure the Client holds no handler. */
inline Client connect(const Url& url, std::string_view password, std::error_code& ec) {
  if (url.tls != "disable") {
    ec = make_error_code(errc::not_supported);
    return Client::adopt(-1);
  }
#if !defined(DBWIRE_HAS_TIMEOUTS)
  if (url.connect_timeout >= 0 || url.timeout >= 0) {
    ec = make_error_code(errc::not_supported);
    return Client::adopt(-1);
  }
#endif
  Client c(ec);
  if (ec) return c;
#if defined(DBWIRE_HAS_TIMEOUTS)
  // The URL's limits (seconds; negative: not given) are the Client's before
  // the logon connects.
  if (url.connect_timeout >= 0 || url.timeout >= 0) {
    const auto ms = [](double seconds) {
      return std::chrono::milliseconds(seconds > 0 ? static_cast<std::int64_t>(seconds * 1000.0 + 0.5) : 0);
    };
    c.set_timeouts(ms(url.connect_timeout), ms(url.timeout), ec);
    if (ec) return Client::adopt(-1);
  }
#endif
  const std::string address = url.address();
  LogonBlock block = make_logon_block(address, url.text1, url.text2, password.empty() ? url.password : password,
                                      url.user, url.open_mode_text);
  c.logon(block, ec);
  volatile unsigned char* wipe = reinterpret_cast<volatile unsigned char*>(&block);
  for (std::size_t i = 0; i < sizeof block; ++i) wipe[i] = 0;
  if (ec) {
    std::error_code ignored;
    c.close(ignored);
  }
  return c;
}

/** The same; throws Error (what() begins "dbwire::connect"). */
inline Client connect(const Url& url, std::string_view password = {}) {
  std::error_code ec;
  Client c = connect(url, password, ec);
  if (ec) detail::raise(ec, "dbwire::connect");
  return c;
}

// ---- a pool of connections -----------------------------------------------------------
#if !defined(__GLIBCXX__) || defined(_GLIBCXX_HAS_GTHREADS)
#define DBWIRE_HAS_POOL 1

/** What a Pool is made with. */
struct PoolOptions {
  std::size_t size = 4;                   ///< at most this many connections (1 to 256)
  std::chrono::milliseconds wait{30000};  ///< the longest wait for a free one
  std::string password;                   ///< given apart from the URL; wins over its
  bool handler_lock_chosen = false;       ///< the program chose the per-handler mode already
};

/** Logged-on connections to one server (one Url) for the threads of a
 * program: made as they are needed, up to options.size, and lent to one
 * thread at a time (acquire(), a Lease; or run(), which gives the Client to
 * a function). Waits for a free connection last at most options.wait
 * (std::errc::timed_out after it).
 *
 * Threads: a Pool runs the library in its per-handler call lock mode
 * (DBWIRE_CALL_LOCK_HANDLER), in which every export is safe from any thread
 * at any time and calls on different handlers run in parallel, so that it
 * makes and frees connections while other threads call. It chooses the mode
 * itself when it is made before the program's first handler; made later,
 * the program must have chosen the mode already and says so
 * (handler_lock_chosen), else the Pool refuses with ErrCallLockInUse. A
 * lent Client belongs to the thread that holds the Lease, until the Lease
 * goes; the Pool must outlive its Leases.
 *
 * A connection that the server closed is replaced: run() frees the Client
 * whose call threw a lost connection (a transport code, ErrNotConnected,
 * ErrBadReply, ErrPeerClosed) instead of taking it back, as a Lease does
 * after discard(); the next acquire() makes a new connection. */
class Pool {
 public:
  /** A Client lent by the Pool; taken back (or freed after discard()) when
   * the Lease goes. */
  class Lease {
   public:
    Lease() noexcept = default;
    Lease(Lease&& other) noexcept
        : pool_(std::exchange(other.pool_, nullptr)), client_(std::move(other.client_)), lost_(other.lost_) {}
    Lease& operator=(Lease&& other) noexcept {
      if (this != &other) {
        give_back();
        pool_ = std::exchange(other.pool_, nullptr);
        client_ = std::move(other.client_);
        lost_ = other.lost_;
      }
      return *this;
    }
    Lease(const Lease&) = delete;
    Lease& operator=(const Lease&) = delete;
    ~Lease() { give_back(); }
    /** Whether the Lease holds a Client. */
    explicit operator bool() const noexcept { return pool_ != nullptr; }
    /** The Client lent. */
    Client& operator*() noexcept { return client_; }
    /** The Client lent. */
    Client* operator->() noexcept { return &client_; }
    /** Frees the Client when the Lease goes, instead of giving it back
     * (its connection was lost). */
    void discard() noexcept { lost_ = true; }

   private:
    friend class Pool;
    Lease(Pool* pool, Client client) noexcept : pool_(pool), client_(std::move(client)) {}
    void give_back() noexcept {
      if (Pool* p = std::exchange(pool_, nullptr)) p->take_back(std::move(client_), lost_);
    }
    Pool* pool_ = nullptr;
    Client client_ = Client::adopt(-1);
    bool lost_ = false;
  };

  /** A pool for url; on failure (a size outside 1 to 256: invalid_argument;
   * the call lock mode: ErrCallLockInUse, ErrNotSupported) ec says why and
   * acquire() lends nothing. */
  Pool(Url url, PoolOptions options, std::error_code& ec) : url_(std::move(url)), options_(std::move(options)) {
    start(ec);
  }
  /** The same; throws Error. */
  explicit Pool(Url url, PoolOptions options = {}) : url_(std::move(url)), options_(std::move(options)) {
    detail::or_throw("dbwire::Pool", [&](std::error_code& ec) { start(ec); });
  }
  Pool(const Pool&) = delete;
  Pool& operator=(const Pool&) = delete;
  /** Frees the connections (every Lease must be gone). */
  ~Pool() {
    volatile char* p = options_.password.data();
    for (std::size_t i = 0; i < options_.password.size(); ++i) p[i] = 0;
  }

  /** A Client for this thread: an idle one, or a new one while fewer than
   * size live; otherwise waits at most options.wait for one to come back
   * (std::errc::timed_out). A new one's connect error is ec's. */
  Lease acquire(std::error_code& ec) {
    std::unique_lock<std::mutex> lock(mutex_);
    if (!ready_) {
      detail::refuse(std::errc::operation_not_permitted, ec);
      return Lease();
    }
    const auto deadline = std::chrono::steady_clock::now() + options_.wait;
    while (idle_.empty() && live_ >= options_.size) {
      if (cv_.wait_until(lock, deadline) == std::cv_status::timeout && idle_.empty() && live_ >= options_.size) {
        detail::refuse(std::errc::timed_out, ec);
        return Lease();
      }
    }
    if (!idle_.empty()) {
      Client c = std::move(idle_.back());
      idle_.pop_back();
      ec.clear();
      return Lease(this, std::move(c));
    }
    ++live_;
    lock.unlock();
    Client c = connect(url_, options_.password, ec);
    if (ec) {
      lock.lock();
      --live_;
      cv_.notify_one();
      return Lease();
    }
    return Lease(this, std::move(c));
  }
  /** The same; throws Error. */
  Lease acquire() {
    return detail::or_throw("dbwire::Pool::acquire", [&](std::error_code& ec) { return acquire(ec); });
  }

  /** f(Client&) with a lent Client; its result is run()'s. A dbwire::Error
   * that says the connection was lost frees the Client instead of giving it
   * back; the exception goes on. */
  template <class F>
  decltype(auto) run(F&& f) {
    Lease lease = acquire();
    try {
      return std::forward<F>(f)(*lease);
    } catch (const Error& e) {
      if (lost(e.code())) lease.discard();
      throw;
    }
  }

  /** Whether an error says that a connection can no longer be used. */
  static bool lost(const std::error_code& ec) noexcept {
    return is_socket_error(ec) || ec == errc::not_connected || ec == errc::bad_reply || ec == errc::peer_closed;
  }

  /** The connections that live, lent or idle. */
  std::size_t live() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return live_;
  }
  /** The connections waiting to be lent. */
  std::size_t idle() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return idle_.size();
  }

 private:
  void start(std::error_code& ec) {
    if (options_.size < 1 || options_.size > 256 || options_.wait.count() < 0) {
      detail::refuse(std::errc::invalid_argument, ec);
      return;
    }
#ifdef DBWIRE_HAS_CALL_LOCK
    const std::int32_t r = ::DbwireSetCallLock(DBWIRE_CALL_LOCK_HANDLER);
    if (r == ErrCallLockInUse && options_.handler_lock_chosen) {
      ec.clear();
    } else if (detail::failed(r, ec)) {
      return;
    }
    ready_ = true;
    idle_.reserve(options_.size);
#else
    ec = make_error_code(errc::not_supported);
#endif
  }
  void take_back(Client c, bool lost) noexcept {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      if (!lost && c) {
        idle_.push_back(std::move(c));
        cv_.notify_one();
        return;
      }
      --live_;
      cv_.notify_one();
    }
    // c goes here, outside the lock: its log-off waits for the server.
  }

  Url url_;
  PoolOptions options_;
  mutable std::mutex mutex_;
  std::condition_variable cv_;
  std::vector<Client> idle_;
  std::size_t live_ = 0;
  bool ready_ = false;
};

#endif  // a pool where the standard library has threads

// The throwing form of each function of this namespace that takes a
// std::error_code (generated from protocol/exports.json).
#define DBWIRE_THROWING_IN_NAMESPACE
#include "dbwire_throwing.hpp"
#undef DBWIRE_THROWING_IN_NAMESPACE

}  // namespace dbwire

#endif  // DBWIRE_HPP
