/**
 * @file dbwire_result.h
 * dbwire_result.h: result codes of the dbwire library in words.
 *
 * Header-only, so the library keeps exactly its exports: include it in the
 * program that wants to show a result and call
 *
 *   DbwireResultName(code)   a short name: "ErrBusy", "WSAECONNREFUSED",
 *                            "DbwireOk", or "" for a server status
 *   DbwireResultText(code)   a one-line meaning for a person to read
 *   DbwireResultDescribe(code, buffer, size)
 *                            the whole line, with the number: "ErrBusy
 *                            (10054): busy: …", "server status 42"
 *
 * A result is one of four kinds (DbwireResultKind tells which):
 *   - 0, success;
 *   - a library code (10008 to 10059, and ErrPeerClosed);
 *   - a transport code -(e + 10000), where e is a Windows Sockets error
 *     number on every platform (the library maps POSIX errors to them), so
 *     -20061 is WSAECONNREFUSED on Windows and on Linux alike;
 *   - anything else, the server's reply status passed through unchanged,
 *     which only the server's documentation can explain.
 *
 * Beware searching for a bare number: the library's own codes reuse numbers
 * of other tables (10054 is ErrBusy here and a connection reset in every
 * Windows Sockets table). The transport codes are negative for that reason.
 *
 * The returned texts are static and never null. Compiles as C99 and C++.
 */
#ifndef DBWIRE_RESULT_H
#define DBWIRE_RESULT_H

#include <stddef.h>
#include <stdint.h>
#include <stdio.h>

#ifdef __cplusplus
extern "C" {
#endif

/** The four kinds of result that DbwireResultKind tells apart. */
enum DbwireResultKindValue {
  DbwireResultSuccess = 0,   /**< 0 */
  DbwireResultLibrary = 1,   /**< one of the library's codes (enum DbwireResult) */
  DbwireResultTransport = 2, /**< -(e + 10000) for a Windows Sockets error number e */
  DbwireResultServer = 3     /**< the server's reply status, passed through */
};

/** One row of the tables: a code, its name and its meaning. */
typedef struct DbwireResultEntry {
  int32_t code;
  const char* name;
  const char* text;
} DbwireResultEntry;

/* The library's own codes. ErrPeerClosed is also the transport code of
 * WSAECONNABORTED: the library reports a close in the middle of a reply with
 * the number Windows gives an aborted connection. */
/* One row per line: the Python package, the dissector and the tests read
 * these tables row by row. */
/* clang-format off */
static const DbwireResultEntry dbwire_result_library_[] = {
    {0, "DbwireOk", "success"},
    {10008, "ErrNoFreeHandle", "no free handler: all 256 handler slots are taken"},
    {10014, "ErrBadHandle", "bad handler number: not a handler of this process, or not in use"},
    {10015, "ErrNotConnected", "not connected: the handler has no connection, or the server closed it before a reply began"},
    {10016, "ErrNoMemory", "no memory, or a missing buffer or a negative byte count in the arguments"},
    {10036, "ErrBadReply", "bad reply from the server: malformed header, length or payload"},
    {10038, "ErrNotSupported", "the operation is not provided by this library"},
    {10043, "ErrVersionMismatch", "the server's version does not match the library's"},
    {10048, "ErrBadAddress", "the server address is not a valid host[:port]"},
    {10049, "ErrNameTooLong", "a name argument is longer than 30 characters"},
    {10050, "ErrNameEmpty", "a name argument is missing or empty"},
    {10054, "ErrBusy", "busy: another call held the call mutex (or the handler's lock) for 5 seconds, or its owner thread ended"},
    {10056, "ErrCallLockInUse", "the call lock mode cannot change while handlers live"},
    {10057, "ErrTimedOut", "timed out: the handler's connect or call limit passed; a call that had sent bytes closed the connection"},
    {10058, "ErrCancelled", "cancelled by DbwireCancel; a call that had sent bytes closed the connection"},
    {10059, "ErrBadArgument", "an argument is out of its range (a negative time limit)"},
    {-20053, "ErrPeerClosed", "the server closed the connection in the middle of a reply (WSAECONNABORTED)"},
};
/* clang-format on */

/* Windows Sockets error numbers e of the transport codes -(e + 10000). */
/* One row per line: the Python package, the dissector and the tests read
 * these tables row by row. */
/* clang-format off */
static const DbwireResultEntry dbwire_result_wsa_[] = {
    {8, "WSA_NOT_ENOUGH_MEMORY", "not enough memory to resolve the name"},
    {10004, "WSAEINTR", "the call was interrupted"},
    {10009, "WSAEBADF", "bad socket descriptor"},
    {10013, "WSAEACCES", "permission denied"},
    {10014, "WSAEFAULT", "bad address argument"},
    {10022, "WSAEINVAL", "invalid argument"},
    {10024, "WSAEMFILE", "too many open sockets or files"},
    {10035, "WSAEWOULDBLOCK", "the operation would block"},
    {10036, "WSAEINPROGRESS", "an operation is already in progress"},
    {10037, "WSAEALREADY", "the operation is already under way"},
    {10038, "WSAENOTSOCK", "not a socket"},
    {10039, "WSAEDESTADDRREQ", "destination address required"},
    {10040, "WSAEMSGSIZE", "message too long"},
    {10041, "WSAEPROTOTYPE", "wrong protocol type for the socket"},
    {10042, "WSAENOPROTOOPT", "bad protocol option"},
    {10043, "WSAEPROTONOSUPPORT", "protocol not supported"},
    {10044, "WSAESOCKTNOSUPPORT", "socket type not supported"},
    {10045, "WSAEOPNOTSUPP", "operation not supported"},
    {10046, "WSAEPFNOSUPPORT", "protocol family not supported"},
    {10047, "WSAEAFNOSUPPORT", "address family not supported"},
    {10048, "WSAEADDRINUSE", "address already in use"},
    {10049, "WSAEADDRNOTAVAIL", "the address is not available on this machine"},
    {10050, "WSAENETDOWN", "the network is down"},
    {10051, "WSAENETUNREACH", "the network is unreachable"},
    {10052, "WSAENETRESET", "the network dropped the connection"},
    {10053, "WSAECONNABORTED", "the connection was aborted"},
    {10054, "WSAECONNRESET", "the connection was reset by the server"},
    {10055, "WSAENOBUFS", "no buffer space available"},
    {10056, "WSAEISCONN", "the socket is already connected"},
    {10057, "WSAENOTCONN", "the socket is not connected"},
    {10058, "WSAESHUTDOWN", "the socket was shut down"},
    {10059, "WSAETOOMANYREFS", "too many references"},
    {10060, "WSAETIMEDOUT", "the connection timed out (the server host does not answer)"},
    {10061, "WSAECONNREFUSED", "connection refused: no server listens on that address and port"},
    {10062, "WSAELOOP", "too many levels of symbolic links"},
    {10063, "WSAENAMETOOLONG", "name too long"},
    {10064, "WSAEHOSTDOWN", "the host is down"},
    {10065, "WSAEHOSTUNREACH", "no route to the host"},
    {10091, "WSASYSNOTREADY", "the network subsystem is not ready"},
    {10092, "WSAVERNOTSUPPORTED", "this Windows Sockets version is not supported"},
    {10093, "WSANOTINITIALISED", "Windows Sockets was not started"},
    {10101, "WSAEDISCON", "the peer is shutting the connection down"},
    {10109, "WSATYPE_NOT_FOUND", "the service (port) was not found"},
    {11001, "WSAHOST_NOT_FOUND", "host not found"},
    {11002, "WSATRY_AGAIN", "the name server did not answer; try again"},
    {11003, "WSANO_RECOVERY", "name resolution failed and cannot recover"},
    {11004, "WSANO_DATA", "the name has no address of the requested kind"},
};
/* clang-format on */

#define DBWIRE_RESULT_COUNT_(table) ((int)(sizeof(table) / sizeof((table)[0])))

static inline const DbwireResultEntry* DbwireResultFind_(const DbwireResultEntry* table, int count,
                                                         int32_t code) {
  int i;
  for (i = 0; i < count; ++i) {
    if (table[i].code == code) return &table[i];
  }
  return 0;
}

/** Which of the four kinds the code is. */
static inline int DbwireResultKind(int32_t code) {
  if (code == 0) return DbwireResultSuccess;
  if (DbwireResultFind_(dbwire_result_library_, DBWIRE_RESULT_COUNT_(dbwire_result_library_), code))
    return DbwireResultLibrary;
  /* -(e + 10000) for a Windows Sockets number e >= 1; the library never
   * passes a server status through as such a number on its own. */
  if (code <= -10001 && code >= -(10000 + 99999)) return DbwireResultTransport;
  return DbwireResultServer;
}

/** The Windows Sockets number e of a transport code, or 0 for other kinds. */
static inline int32_t DbwireResultSocketError(int32_t code) {
  return DbwireResultKind(code) == DbwireResultTransport ? -code - 10000 : 0;
}

/* The table entry of a success or library code, or of the Windows Sockets
 * number of a transport code; null for a server status or an unnamed
 * socket error. */
static inline const DbwireResultEntry* DbwireResultEntryOf_(int32_t code) {
  switch (DbwireResultKind(code)) {
    case DbwireResultSuccess:
    case DbwireResultLibrary:
      return DbwireResultFind_(dbwire_result_library_, DBWIRE_RESULT_COUNT_(dbwire_result_library_), code);
    case DbwireResultTransport:
      return DbwireResultFind_(dbwire_result_wsa_, DBWIRE_RESULT_COUNT_(dbwire_result_wsa_),
                               DbwireResultSocketError(code));
    default: return 0;
  }
}

/** The short name: the library code's enumerator, the Windows Sockets name
 * of a transport code ("WSAE…"; "" for a number without a name), or "" for
 * a server status. */
static inline const char* DbwireResultName(int32_t code) {
  const DbwireResultEntry* e = DbwireResultEntryOf_(code);
  return e ? e->name : "";
}

/** One line of meaning. A transport code without a known name reads "socket
 * error"; a server status reads "server status" (DbwireResultDescribe adds
 * the number: these texts are static). */
static inline const char* DbwireResultText(int32_t code) {
  const DbwireResultEntry* e = DbwireResultEntryOf_(code);
  if (e) return e->text;
  return DbwireResultKind(code) == DbwireResultTransport ? "socket error" : "server status";
}

/** Writes one line about the code into buffer (always terminated when size
 * is not 0, cut to fit): "<name> (<code>): <text>" for the library's and the
 * transport codes, "socket error <e> (<code>)" for a transport code without a
 * name, "server status <code>" for a server status, "success" for 0. Returns
 * buffer. */
static inline char* DbwireResultDescribe(int32_t code, char* buffer, size_t size) {
  const char* name = DbwireResultName(code);
  if (buffer == 0 || size == 0) return buffer;
  switch (DbwireResultKind(code)) {
    case DbwireResultSuccess: snprintf(buffer, size, "%s", DbwireResultText(code)); break;
    case DbwireResultServer: snprintf(buffer, size, "server status %ld", (long)code); break;
    default:
      if (name[0] != '\0') {
        snprintf(buffer, size, "%s (%ld): %s", name, (long)code, DbwireResultText(code));
      } else {
        snprintf(buffer, size, "socket error %ld (%ld)", (long)DbwireResultSocketError(code), (long)code);
      }
      break;
  }
  return buffer;
}

#ifdef __cplusplus
}
#endif

#endif /* DBWIRE_RESULT_H */
