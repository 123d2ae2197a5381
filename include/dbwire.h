/**
 * @file dbwire.h
 * dbwire: client library of the remote database server.
 *
 * Every export is a plain C function of 32-bit integers and pointers that
 * returns a signed 32-bit result: 0 for success, one of the library's result
 * codes below, a negative transport code -(e + 10000) where e is a Windows
 * Sockets error number (the same number on every platform), or the server's
 * reply status passed through unchanged.
 *
 * Memory: every block that the library hands out (a "result block") belongs
 * to the application and is released with FreePtr, never with the
 * application's own free(): the library and the application may use
 * different C runtimes. Every result block has one zero byte behind its
 * data, counted in no length, so a block handed out without its length
 * (GetServerParam) can be read as a text that ends inside the block.
 *
 * Threads: by default the exports marked "locked" are serialised by one
 * process-wide, re-entrant call mutex (a call that cannot take it within
 * 5000 ms returns ErrBusy). The others take no lock and must not run at the
 * same time as any other call of the process. In the per-handler mode
 * (DbwireSetCallLock, or DBWIRE_CALL_LOCK=handler in the environment) every
 * export is safe from any thread, and calls on different handlers run in
 * parallel.
 *
 * This header compiles on its own as C99 and as C++.
 */
#ifndef DBWIRE_H
#define DBWIRE_H

#include <stddef.h>
#include <stdint.h>

/* Calling convention: __stdcall on 32-bit Windows (undecorated names through
 * the library's .def file), the platform's only convention elsewhere. */
#if defined(_WIN32) && !defined(_WIN64)
#define DBWIRE_CALL __stdcall
#else
#define DBWIRE_CALL
#endif

/* Exports are listed in the library's .def file on Windows; on ELF platforms
 * the library is built with hidden visibility and these names alone are
 * made visible. */
#if defined(DBWIRE_BUILDING_LIBRARY) && !defined(_WIN32) && defined(__GNUC__)
#define DBWIRE_API_VISIBILITY __attribute__((visibility("default")))
#else
#define DBWIRE_API_VISIBILITY
#endif

/* No C++ exception ever leaves an export, but the exports are not declared
 * noexcept: a thread that is cancelled (pthread_cancel) while a call waits on
 * its server unwinds through the export, and a noexcept frame on that path
 * would end the process instead. */
#ifdef __cplusplus
#define DBWIRE_API extern "C" DBWIRE_API_VISIBILITY
#define DBWIRE_NOEXCEPT
#else
#define DBWIRE_API extern DBWIRE_API_VISIBILITY
#define DBWIRE_NOEXCEPT
#endif

#ifdef __cplusplus
#define DBWIRE_STATIC_ASSERT(cond, tag) static_assert(cond, #tag)
#else
#define DBWIRE_STATIC_ASSERT(cond, tag) typedef char dbwire_assert_##tag[(cond) ? 1 : -1]
#endif

/** @name Result codes
 * A result is 0, one of the library's codes below, a transport code, or the
 * server's reply status passed through unchanged. Transport codes:
 * -(e + 10000) for the Windows Sockets error number e, e.g. -20061 for a
 * refused connection, -20054 for a reset, -21001 for a host name that does
 * not resolve. dbwire_result.h turns any of them into words.
 */
/** @{ */

/** The library's own result codes. */
enum DbwireResult {
  DbwireOk = 0,
  ErrNoFreeHandle = 10008,    /**< all 256 handler slots are taken */
  ErrBadHandle = 10014,       /**< the handler number fails the slot check */
  ErrNotConnected = 10015,    /**< no connection, or the peer closed before a reply began */
  ErrNoMemory = 10016,        /**< memory exhausted; null block to FreePtr; reply data
                                 with no destination; a negative byte count or a null
                                 buffer with a non-zero count */
  ErrBadReply = 10036,        /**< a malformed reply (shorter than a header, an announced
                                 length below 56, a payloadLength beyond the data
                                 received); GetOrvVersion cannot report the version */
  ErrNotSupported = 10038,    /**< the operation is not provided by this library */
  ErrVersionMismatch = 10043, /**< the version check after connecting failed */
  ErrBadAddress = 10048,      /**< the server address text is rejected */
  ErrNameTooLong = 10049,     /**< a name argument is longer than 30 characters */
  ErrNameEmpty = 10050,       /**< a name argument is missing or empty */
  ErrBusy = 10054,            /**< the call mutex (or, in the per-handler mode, the
                                 handler's lock) was not obtained within 5000 ms */
  ErrCallLockInUse = 10056,   /**< DbwireSetCallLock while handlers live */
  ErrTimedOut = 10057,        /**< the handler's connect or call limit passed (DbwireSetTimeouts) */
  ErrCancelled = 10058,       /**< the call was stopped by DbwireCancel */
  ErrBadArgument = 10059,     /**< an argument out of its range (a negative time limit) */
  ErrPeerClosed = -20053      /**< the peer closed the connection in the middle of a reply */
};

/** The server port used when the address text names none. */
#define DBWIRE_DEFAULT_PORT 39421

/** @} */

/** @name Record layouts (wire formats: packed, little-endian integers)
 */
/** @{ */

#pragma pack(push, 1)

/** The logon parameter block given to InitUserEx; sent whole to the server. */
typedef struct LogonBlock {
  int32_t blockSize;    /**< 251 in a current block */
  int32_t blockVersion; /**< 4 in a current block; blocks of versions 1 to 3 are upgraded */
  char logonText1[32];
  char logonText2[32];
  char serverAddress[32]; /**< host, IPv4 or IPv6 address, optional ":port" / "[v6]:port" */
  char logonText4[32];    /**< identifies the user for DropDatabase's log-off */
  char logonText3[32];
  char openModeText[32];
  uint8_t openFlag2;
  uint8_t openFlag1;
  uint8_t openFlag3;
  uint8_t reserved203[4];
  int32_t option207;
  uint8_t option211;
  uint8_t reserved212[31];
  int32_t option243;
  int32_t option247;
} LogonBlock;

/** One connection's entry: what the library sends about itself at logon, and
 * the element of the status list. Texts are zero-terminated in their field. */
typedef struct UserInfoRecord {
  char logonText1[32];
  char logonText2[32];
  char logonText4[32];
  int32_t logonResult;
  uint32_t clientTag;
  int32_t clientId;
  int32_t mark1;
  int32_t mark2;
  uint8_t keepFlag;
  char programName[260];
} UserInfoRecord;

/** A four-part version, as GetOrvVersion reports the library's server version. */
typedef struct VersionRecord {
  int32_t major;
  int32_t minor;
  int32_t build;
  int32_t revision;
} VersionRecord;

#pragma pack(pop)

DBWIRE_STATIC_ASSERT(sizeof(LogonBlock) == 251, logon_block_size);
DBWIRE_STATIC_ASSERT(offsetof(LogonBlock, logonText1) == 8, logon_text1);
DBWIRE_STATIC_ASSERT(offsetof(LogonBlock, logonText2) == 40, logon_text2);
DBWIRE_STATIC_ASSERT(offsetof(LogonBlock, serverAddress) == 72, logon_address);
DBWIRE_STATIC_ASSERT(offsetof(LogonBlock, logonText4) == 104, logon_text4);
DBWIRE_STATIC_ASSERT(offsetof(LogonBlock, logonText3) == 136, logon_text3);
DBWIRE_STATIC_ASSERT(offsetof(LogonBlock, openModeText) == 168, logon_mode_text);
DBWIRE_STATIC_ASSERT(offsetof(LogonBlock, openFlag2) == 200, logon_flag2);
DBWIRE_STATIC_ASSERT(offsetof(LogonBlock, openFlag1) == 201, logon_flag1);
DBWIRE_STATIC_ASSERT(offsetof(LogonBlock, openFlag3) == 202, logon_flag3);
DBWIRE_STATIC_ASSERT(offsetof(LogonBlock, option207) == 207, logon_option207);
DBWIRE_STATIC_ASSERT(offsetof(LogonBlock, option211) == 211, logon_option211);
DBWIRE_STATIC_ASSERT(offsetof(LogonBlock, option243) == 243, logon_option243);
DBWIRE_STATIC_ASSERT(offsetof(LogonBlock, option247) == 247, logon_option247);
DBWIRE_STATIC_ASSERT(sizeof(UserInfoRecord) == 377, user_info_size);
DBWIRE_STATIC_ASSERT(offsetof(UserInfoRecord, logonText4) == 64, user_info_text4);
DBWIRE_STATIC_ASSERT(offsetof(UserInfoRecord, logonResult) == 96, user_info_result);
DBWIRE_STATIC_ASSERT(offsetof(UserInfoRecord, clientTag) == 100, user_info_tag);
DBWIRE_STATIC_ASSERT(offsetof(UserInfoRecord, clientId) == 104, user_info_id);
DBWIRE_STATIC_ASSERT(offsetof(UserInfoRecord, mark1) == 108, user_info_mark1);
DBWIRE_STATIC_ASSERT(offsetof(UserInfoRecord, mark2) == 112, user_info_mark2);
DBWIRE_STATIC_ASSERT(offsetof(UserInfoRecord, keepFlag) == 116, user_info_keep);
DBWIRE_STATIC_ASSERT(offsetof(UserInfoRecord, programName) == 117, user_info_program);
DBWIRE_STATIC_ASSERT(sizeof(VersionRecord) == 16, version_record_size);

/** @} */

/** @name Handlers and memory
 * A handler is a number from 0 to 255 that names one connection of the
 * process. Numbers are reused, lowest free first, once a handler is freed.
 */
/** @{ */

/** Creates a handler (not yet connected).
 * The first CreateDbHandler of the process also creates the handler table and
 * the call mutex; until then (and again after the last FreeDbHandler) every
 * locked export returns ErrBusy at once.
 * @param handle out: receives the new handler's number (0 to 255); 256 when
 *        all slots are taken. Must not be null.
 * @return 0; ErrNoFreeHandle when all 256 handlers exist; ErrNoMemory. */
DBWIRE_API int32_t DBWIRE_CALL CreateDbHandler(int32_t* handle) DBWIRE_NOEXCEPT;
/** Logs off (sends the log-off request when connected and waits for its
 * reply), closes the connection and frees the slot. The slot is free
 * afterwards in every case, also when the log-off failed. Freeing the last
 * handler destroys the handler table and the call mutex.
 * @param handle in: a handler number from CreateDbHandler.
 * @return the log-off's result: 0, the server's status or a transport code;
 *         ErrNotConnected for a handler that never connected (nothing sent);
 *         ErrBadHandle for a number that is not a created handler. */
DBWIRE_API int32_t DBWIRE_CALL FreeDbHandler(int32_t handle) DBWIRE_NOEXCEPT;
/** Exactly FreeDbHandler under another name.
 * @param handle in: a handler number from CreateDbHandler.
 * @return what FreeDbHandler returns for the same number. */
DBWIRE_API int32_t DBWIRE_CALL LogoffUser(int32_t handle) DBWIRE_NOEXCEPT;
/** Releases a result block that the library handed out (never release one
 * with the application's own free(): the library may use another C runtime).
 * @param block in: the block's address, as stored by the export that made it.
 * @return 0; ErrNoMemory for a null block. */
DBWIRE_API int32_t DBWIRE_CALL FreePtr(void* block) DBWIRE_NOEXCEPT;

/** Defined where DbwireSetCallLock exists (library 1.1 and later). */
#define DBWIRE_HAS_CALL_LOCK 1
/** One process-wide call mutex serialises the locked exports (the default). */
#define DBWIRE_CALL_LOCK_PROCESS 0
/** Each handler has its own re-entrant lock (5000 ms, then ErrBusy): calls on
 * different handlers run in parallel, and every export may be called from
 * any thread at any time. */
#define DBWIRE_CALL_LOCK_HANDLER 1
/** Chooses the call lock for the handlers created from now on; it wins over
 * DBWIRE_CALL_LOCK in the environment (which is read when the first handler
 * is created: "process" or "handler"). Which lock each export takes in each
 * mode is in the behaviours page ("Threads"). Nothing is sent.
 * @param mode in: DBWIRE_CALL_LOCK_PROCESS (0) or DBWIRE_CALL_LOCK_HANDLER (1).
 * @return 0; ErrCallLockInUse while any handler lives (nothing changes);
 *         ErrNotSupported for another mode. */
DBWIRE_API int32_t DBWIRE_CALL DbwireSetCallLock(int32_t mode) DBWIRE_NOEXCEPT;

/** Defined where DbwireSetTimeouts and DbwireCancel exist (library 1.2 and
 * later), with ErrTimedOut, ErrCancelled and ErrBadArgument. */
#define DBWIRE_HAS_TIMEOUTS 1
/** DbwireCancel's result when no call was in flight on the handler. */
#define DBWIRE_NOTHING_TO_CANCEL 1
/** Sets a handler's time limits, or with handle -1 those that handlers
 * created from now on start with (which otherwise come from
 * DBWIRE_CONNECT_TIMEOUT_MS and DBWIRE_CALL_TIMEOUT_MS in the environment,
 * read when the first handler is created; 0 without them). 0 means no
 * limit. The connect limit bounds a connect (Connect, RemoteParams,
 * InitUserEx): the TCP connect, the opening message and the version check;
 * the name's resolution is not bounded. The call limit bounds one export
 * call, all of its exchanges; the wait for the call mutex keeps its own
 * 5000 ms. A limit that passes gives ErrTimedOut; once bytes of the call
 * went out the connection is closed (the handler then gives
 * ErrNotConnected until it connects again; see the behaviours page). A call
 * already running keeps the limits it started with. Nothing is sent.
 * @param handle in: a handler number, or -1 for the defaults.
 * @param connectMs in: milliseconds, 0 for none.
 * @param callMs in: milliseconds, 0 for none.
 * @return 0; ErrBadArgument for a negative limit (nothing changes);
 *         ErrBadHandle for a number that is not a created handler. */
DBWIRE_API int32_t DBWIRE_CALL DbwireSetTimeouts(int32_t handle, int32_t connectMs,
                                                 int32_t callMs) DBWIRE_NOEXCEPT;
/** Stops the call in flight on the handler, from any thread, without
 * waiting for any lock: that call returns ErrCancelled at once. Before its
 * first byte went out its connection stays; after, the connection is closed
 * (as for ErrTimedOut). Async-signal-safe on Linux, and safe in a console
 * control handler on Windows: it touches only atomics and, for a call on
 * the wire, shuts its socket. It never reaches a later call. The trace
 * shows no line for it (the cancelled call's line says ErrCancelled).
 * @param handle in: a handler number (0 to 255).
 * @return 0 when a call was in flight and is being stopped;
 *         DBWIRE_NOTHING_TO_CANCEL (1) when none was (nothing changes);
 *         ErrBadHandle for a number that is no handler slot. */
DBWIRE_API int32_t DBWIRE_CALL DbwireCancel(int32_t handle) DBWIRE_NOEXCEPT;

/** @} */

/** @name Logon, connection and events
 * Two ways to log on: RemoteParams, then (optionally) SetOpenMode, then
 * InitUser, all on the default handler; or CreateDbHandler, then InitUserEx
 * with a filled LogonBlock, which names the server. Texts are 8-bit bytes
 * with no encoding imposed; a cut "at 31" counts bytes, not characters.
 */
/** @{ */

/** Creates a handler, makes it the default handler (the one SetOpenMode,
 * InitUser, UserLogon and ServerLog use), connects it to address and checks
 * the server's version. The default handler is not reset when that handler
 * is freed.
 * @param modeText in: "init_ex" makes InitUser log on with the handler's
 *        LogonBlock (filled here with address, open mode "s" and both open
 *        flags 1); any other text or null, with the four texts. Not sent.
 * @param address in: the server address ("host", "host:port", "1.2.3.4",
 *        "[v6]:port"; port 39421 when none is named).
 * @param ignored1 ignored.
 * @param ignored2 ignored.
 * @param ignored3 ignored.
 * @return 0; the codes of CreateDbHandler; ErrBadAddress; ErrVersionMismatch;
 *         a transport code (a resolver or connect failure). */
DBWIRE_API int32_t DBWIRE_CALL RemoteParams(const char* modeText, const char* address, int32_t ignored1,
                                            int32_t ignored2, int32_t ignored3) DBWIRE_NOEXCEPT;
/** Sets the open mode of the default handler. After RemoteParams with
 * "init_ex" the values are kept in its LogonBlock and nothing is sent;
 * otherwise a 67-byte block (modeText[32], flag1, flag2, text2[32], flag3) is
 * sent to the server.
 * @param modeText in: the open mode text; cut at 31 bytes; null counts as empty.
 * @param flag1 in: its low 8 bits are sent (openFlag1).
 * @param flag2 in: its low 8 bits are sent (openFlag2).
 * @param text2 in: a second text (not kept in the LogonBlock); cut at 31
 *        bytes; null counts as empty.
 * @param flag3 in: its low 8 bits are sent (openFlag3).
 * @return 0 or the server's status; ErrBadHandle before RemoteParams. */
DBWIRE_API int32_t DBWIRE_CALL SetOpenMode(const char* modeText, int32_t flag1, int32_t flag2, const char* text2,
                                           int32_t flag3) DBWIRE_NOEXCEPT;
/** Logs the default handler on with four texts. It sends the connection's
 * UserInfoRecord, then the logon (the four texts, or the LogonBlock after
 * RemoteParams "init_ex"), then the UserInfoRecord again with the logon's
 * result. The texts are also kept in the handler's LogonBlock (the library's
 * one copy of them, cleared when the handler is freed). The program name sent
 * is the file name of the running program (Windows: of its module file).
 * @param text1 in: the first logon text; cut at 31 bytes in the block; null counts as empty.
 * @param text2 in: the second logon text; as text1.
 * @param text3 in: the third logon text (the password: the status list does
 *        not show it to other connections); as text1.
 * @param text4 in: the fourth logon text (the user; DropDatabase compares
 *        it); as text1.
 * @return the default handler's number (0 to 255) on success; otherwise a
 *         server status outside 0 to 256 (text logon) or 0 to 255 (block
 *         logon), ErrBadHandle before RemoteParams, ErrNotConnected or a
 *         transport code. */
DBWIRE_API int32_t DBWIRE_CALL InitUser(const char* text1, const char* text2, const char* text3,
                                        const char* text4) DBWIRE_NOEXCEPT;
/** Connects the handler to the block's serverAddress (with the version check;
 * nothing is done when it is connected already) and logs on with the block:
 * the UserInfoRecord, then the whole 251-byte block. The block is copied into
 * the handler (the library's one copy) and sent as the caller filled it,
 * except that a block whose blockSize is not 251 and whose blockVersion is
 * not 4 (an earlier layout) is upgraded: blockSize becomes 251 and the fields
 * that later versions added get their defaults.
 * @param handle in: a handler from CreateDbHandler.
 * @param block in: the logon block (at most blockSize bytes, up to 251, are
 *        read); not kept by reference. Null: ErrNoMemory, nothing sent.
 * @return 0 when the server's logon status is 0 to 255, else that status;
 *         ErrBadAddress, ErrVersionMismatch, ErrNotConnected or a transport
 *         code. */
DBWIRE_API int32_t DBWIRE_CALL InitUserEx(int32_t handle, const LogonBlock* block) DBWIRE_NOEXCEPT;
/** Connects the handler and checks the server's version (major, minor and
 * build must equal the library's own); no logon. Nothing is done when the
 * handler is connected already.
 * @param handle in: a handler from CreateDbHandler.
 * @param address in: the server address, as for RemoteParams.
 * @return 0; ErrBadAddress; ErrVersionMismatch; the server's status of the
 *         version query; a transport code. */
DBWIRE_API int32_t DBWIRE_CALL Connect(int32_t handle, const char* address) DBWIRE_NOEXCEPT;
/** Not provided by this library; nothing is sent.
 * @param ignored1 ignored.
 * @param ignored2 ignored.
 * @return ErrNotSupported; ErrBadHandle before RemoteParams. */
DBWIRE_API int32_t DBWIRE_CALL UserLogon(int32_t ignored1, int32_t ignored2) DBWIRE_NOEXCEPT;
/** Not provided by this library; nothing is sent.
 * @param ignored1 ignored.
 * @param ignored2 ignored.
 * @return ErrNotSupported; ErrBadHandle before RemoteParams. */
DBWIRE_API int32_t DBWIRE_CALL ServerLog(int32_t ignored1, int32_t ignored2) DBWIRE_NOEXCEPT;
/** Events: the library delivers none; the call only checks the handler.
 * @param handle in: a handler from CreateDbHandler.
 * @param ignored ignored (not called, not stored).
 * @return 0; ErrBadHandle. */
DBWIRE_API int32_t DBWIRE_CALL SetEventPtr(int32_t handle, void* ignored) DBWIRE_NOEXCEPT;
/** Events: the library delivers none; the call only checks the handler.
 * @param handle in: a handler from CreateDbHandler.
 * @param ignored ignored.
 * @return 0; ErrBadHandle. */
DBWIRE_API int32_t DBWIRE_CALL SetEventCookie(int32_t handle, int32_t ignored) DBWIRE_NOEXCEPT;
/** Events: there never are any.
 * @param handle in: a handler from CreateDbHandler.
 * @param events out: receives null (skipped when null).
 * @param eventsSize out: receives 0 (skipped when null).
 * @return 0; ErrBusy; ErrBadHandle. */
DBWIRE_API int32_t DBWIRE_CALL GetEvents(int32_t handle, void** events, int32_t* eventsSize) DBWIRE_NOEXCEPT;

/** @} */

/** @name Databases
 * The result is the server's status; the library keeps no record of which
 * databases are open.
 */
/** @{ */

/** Database numbers 0 to DBWIRE_DATABASE_COUNT - 1 name the entries of the
 * deployment's database name table (fixed when the library is built). */
#define DBWIRE_DATABASE_COUNT 25
/** Opens database dbNumber under dbName in openMode.
 * @param handle in: a connected handler.
 * @param dbNumber in: the database number, sent in param1.
 * @param dbName in: the name, sent with its zero byte. Null: ErrNoMemory, nothing sent.
 * @param openMode in: sent in param3 (1 opens for writing in OpenDbEx's use).
 * @return 0 or the server's status; ErrBusy, ErrBadHandle, ErrNotConnected,
 *         ErrNoMemory, ErrBadReply or a transport code. */
DBWIRE_API int32_t DBWIRE_CALL OpenDbExA(int32_t handle, int32_t dbNumber, const char* dbName,
                                         int32_t openMode) DBWIRE_NOEXCEPT;
/** OpenDbExA with openMode 1.
 * @param handle in: a connected handler.
 * @param dbNumber in: the database number.
 * @param dbName in: the name; null: ErrNoMemory, nothing sent.
 * @return as OpenDbExA. */
DBWIRE_API int32_t DBWIRE_CALL OpenDbEx(int32_t handle, int32_t dbNumber, const char* dbName) DBWIRE_NOEXCEPT;
/** OpenDbEx with the database name table's name for dbNumber.
 * @param handle in: a connected handler.
 * @param dbNumber in: 0 to DBWIRE_DATABASE_COUNT - 1; any other number has no
 *        name: ErrNameEmpty, nothing sent.
 * @return as OpenDbExA; ErrNameEmpty. */
DBWIRE_API int32_t DBWIRE_CALL OpenDb(int32_t handle, int32_t dbNumber) DBWIRE_NOEXCEPT;
/** Closes database dbNumber.
 * @param handle in: a connected handler.
 * @param dbNumber in: the database number, sent in param1.
 * @return 0 or the server's status; the library's codes as for OpenDbExA. */
DBWIRE_API int32_t DBWIRE_CALL CloseDb(int32_t handle, int32_t dbNumber) DBWIRE_NOEXCEPT;

/** @} */

/** @name Records
 * param1 to param3 travel unchanged in the header fields of those names (the
 * library gives them no meaning: they are the server's database, record type
 * or key numbers). Byte counts and pointers: a negative count, or a null
 * pointer with a non-zero count, is refused with ErrNoMemory and nothing is
 * sent. A null integer or length output is skipped (the request is still
 * made); a null destination for reply data gives ErrNoMemory after the
 * exchange. Outputs are written only on a zero status, except where an
 * export says otherwise. Result blocks belong to the caller, who frees them
 * with FreePtr; a reply without data still yields a (zero-length) block.
 *
 * Two kinds of record argument:
 * | kind | type | exports | what the library does with it |
 * |---|---|---|---|
 * | pointer variable | `void* const* record` | NewRec, DelRec, ModRec, FindRec, FindRecNext, FindRecPrev, New,
 * Modify, Delete, IncFld, the FindList family's key, WriteData | reads the buffer address from the caller's
 * variable `*record` (never changes the variable), sends the buffer's bytes and (in place) overwrites the buffer
 * | | plain buffer | `void* record` | FindRecEx | the buffer itself |
 *
 * Every result of these exports is 0, the server's status, or one of the
 * library's codes: ErrBusy, ErrBadHandle, ErrNotConnected, ErrNoMemory,
 * ErrBadReply, ErrPeerClosed or a transport code. Note that a server status
 * may carry the same number as a library code.
 */
/** @{ */

/** Creates a record: in place. The buffer's bytes are sent, and the reply's
 * data overwrites them (at most recordLength bytes; the count that came back
 * is not reported; bytes beyond a shorter reply stay as they were). The
 * buffer is written only once the whole reply is in.
 * @param handle in: a connected handler.
 * @param param1 in: sent in param1.
 * @param param2 in: sent in param2.
 * @param recordLength in: the buffer's size in bytes (0 to 2^31 - 1).
 * @param record in: the address of the caller's variable that holds the
 *        buffer's address (void* const*). With recordLength 0 and a null
 *        buffer the request is made and the result is ErrNoMemory (the reply
 *        has no destination).
 * @return 0 or the server's status; the library's codes above. */
DBWIRE_API int32_t DBWIRE_CALL NewRec(int32_t handle, int32_t param1, int32_t param2, int32_t recordLength,
                                      void* const* record) DBWIRE_NOEXCEPT;
/** Deletes a record: in place, as NewRec.
 * @param handle in: a connected handler.
 * @param param1 in: sent in param1.
 * @param param2 in: sent in param2.
 * @param recordLength in: the buffer's size in bytes.
 * @param record in: the address of the caller's variable holding the buffer's address.
 * @return 0 or the server's status; the library's codes above. */
DBWIRE_API int32_t DBWIRE_CALL DelRec(int32_t handle, int32_t param1, int32_t param2, int32_t recordLength,
                                      void* const* record) DBWIRE_NOEXCEPT;
/** Modifies a record: in place, as NewRec.
 * @param handle in: a connected handler.
 * @param param1 in: sent in param1.
 * @param param2 in: sent in param2.
 * @param recordLength in: the buffer's size in bytes.
 * @param record in: the address of the caller's variable holding the buffer's address.
 * @return 0 or the server's status; the library's codes above. */
DBWIRE_API int32_t DBWIRE_CALL ModRec(int32_t handle, int32_t param1, int32_t param2, int32_t recordLength,
                                      void* const* record) DBWIRE_NOEXCEPT;
/** Finds a record by the key fields in the buffer: in place, as NewRec (the
 * found record overwrites the buffer, at most recordLength bytes).
 * @param handle in: a connected handler.
 * @param param1 in: sent in param1.
 * @param param2 in: sent in param2.
 * @param recordLength in: the buffer's size in bytes.
 * @param record in: the address of the caller's variable holding the buffer's address.
 * @return 0 or the server's status; the library's codes above. */
DBWIRE_API int32_t DBWIRE_CALL FindRec(int32_t handle, int32_t param1, int32_t param2, int32_t recordLength,
                                       void* const* record) DBWIRE_NOEXCEPT;
/** Finds the next record: in place, as FindRec.
 * @param handle in: a connected handler.
 * @param param1 in: sent in param1.
 * @param param2 in: sent in param2.
 * @param recordLength in: the buffer's size in bytes.
 * @param record in: the address of the caller's variable holding the buffer's address.
 * @return 0 or the server's status; the library's codes above. */
DBWIRE_API int32_t DBWIRE_CALL FindRecNext(int32_t handle, int32_t param1, int32_t param2, int32_t recordLength,
                                           void* const* record) DBWIRE_NOEXCEPT;
/** Finds the previous record: in place, as FindRec.
 * @param handle in: a connected handler.
 * @param param1 in: sent in param1.
 * @param param2 in: sent in param2.
 * @param recordLength in: the buffer's size in bytes.
 * @param record in: the address of the caller's variable holding the buffer's address.
 * @return 0 or the server's status; the library's codes above. */
DBWIRE_API int32_t DBWIRE_CALL FindRecPrev(int32_t handle, int32_t param1, int32_t param2, int32_t recordLength,
                                           void* const* record) DBWIRE_NOEXCEPT;
/** Reads the first record: new block. recordLength travels as a size hint in
 * the request's payloadLength field (no data is sent); the record comes back
 * in a new result block.
 * @param handle in: a connected handler.
 * @param param1 in: sent in param1.
 * @param param2 in: sent in param2.
 * @param recordLength in: the size hint (any value).
 * @param result out: receives a new result block with the record (release
 *        with FreePtr); its byte count is not reported (ask GetRecSize, or
 *        use FirstRecEx). Null: ErrNoMemory after the exchange.
 * @return 0 or the server's status; the library's codes above. */
DBWIRE_API int32_t DBWIRE_CALL FirstRec(int32_t handle, int32_t param1, int32_t param2, int32_t recordLength,
                                        void** result) DBWIRE_NOEXCEPT;
/** Reads the last record: new block, as FirstRec.
 * @param handle in: a connected handler.
 * @param param1 in: sent in param1.
 * @param param2 in: sent in param2.
 * @param recordLength in: the size hint.
 * @param result out: receives a new result block (FreePtr).
 * @return 0 or the server's status; the library's codes above. */
DBWIRE_API int32_t DBWIRE_CALL LastRec(int32_t handle, int32_t param1, int32_t param2, int32_t recordLength,
                                       void** result) DBWIRE_NOEXCEPT;
/** Reads the next record: new block, as FirstRec.
 * @param handle in: a connected handler.
 * @param param1 in: sent in param1.
 * @param param2 in: sent in param2.
 * @param recordLength in: the size hint.
 * @param result out: receives a new result block (FreePtr).
 * @return 0 or the server's status; the library's codes above. */
DBWIRE_API int32_t DBWIRE_CALL NextRec(int32_t handle, int32_t param1, int32_t param2, int32_t recordLength,
                                       void** result) DBWIRE_NOEXCEPT;
/** Reads the previous record: new block, as FirstRec.
 * @param handle in: a connected handler.
 * @param param1 in: sent in param1.
 * @param param2 in: sent in param2.
 * @param recordLength in: the size hint.
 * @param result out: receives a new result block (FreePtr).
 * @return 0 or the server's status; the library's codes above. */
DBWIRE_API int32_t DBWIRE_CALL PrevRec(int32_t handle, int32_t param1, int32_t param2, int32_t recordLength,
                                       void** result) DBWIRE_NOEXCEPT;
/** Reads the current record again: new block, as FirstRec.
 * @param handle in: a connected handler.
 * @param param1 in: sent in param1.
 * @param param2 in: sent in param2.
 * @param recordLength in: the size hint.
 * @param result out: receives a new result block (FreePtr).
 * @return 0 or the server's status; the library's codes above. */
DBWIRE_API int32_t DBWIRE_CALL ReadCurrentRec(int32_t handle, int32_t param1, int32_t param2,
                                              int32_t recordLength, void** result) DBWIRE_NOEXCEPT;
/** Reads the first record split in two blocks. *recordLength (read, not
 * changed; also sent as a size hint in payloadLength) is the size of the
 * record part: the first *recordLength bytes of the reply come back in one
 * new block, the rest in a second. A reply shorter than the record part, or a
 * block that cannot be allocated, gives ErrNoMemory with *restLength holding
 * the (negative) difference and null in *record and *rest: no block is
 * handed out then.
 * @param handle in: a connected handler.
 * @param param1 in: sent in param1.
 * @param param2 in: sent in param2.
 * @param recordLength in: the address of the record part's size. Null or a
 *        negative size: ErrNoMemory, nothing sent.
 * @param record out: receives the record part's new block (FreePtr).
 * @param restLength out: receives the rest's byte count (or the negative
 *        difference, see above).
 * @param rest out: receives the rest's new block (FreePtr).
 * @return 0 or the server's status; the library's codes above. */
DBWIRE_API int32_t DBWIRE_CALL FirstRecEx(int32_t handle, int32_t param1, int32_t param2,
                                          const int32_t* recordLength, void** record, int32_t* restLength,
                                          void** rest) DBWIRE_NOEXCEPT;
/** Reads the last record split in two blocks, as FirstRecEx.
 * @param handle in: a connected handler.
 * @param param1 in: sent in param1.
 * @param param2 in: sent in param2.
 * @param recordLength in: the address of the record part's size.
 * @param record out: receives the record part's new block (FreePtr).
 * @param restLength out: receives the rest's byte count.
 * @param rest out: receives the rest's new block (FreePtr).
 * @return 0 or the server's status; the library's codes above. */
DBWIRE_API int32_t DBWIRE_CALL LastRecEx(int32_t handle, int32_t param1, int32_t param2,
                                         const int32_t* recordLength, void** record, int32_t* restLength,
                                         void** rest) DBWIRE_NOEXCEPT;
/** Reads the next record split in two blocks, as FirstRecEx.
 * @param handle in: a connected handler.
 * @param param1 in: sent in param1.
 * @param param2 in: sent in param2.
 * @param recordLength in: the address of the record part's size.
 * @param record out: receives the record part's new block (FreePtr).
 * @param restLength out: receives the rest's byte count.
 * @param rest out: receives the rest's new block (FreePtr).
 * @return 0 or the server's status; the library's codes above. */
DBWIRE_API int32_t DBWIRE_CALL NextRecEx(int32_t handle, int32_t param1, int32_t param2,
                                         const int32_t* recordLength, void** record, int32_t* restLength,
                                         void** rest) DBWIRE_NOEXCEPT;
/** Reads the previous record split in two blocks, as FirstRecEx.
 * @param handle in: a connected handler.
 * @param param1 in: sent in param1.
 * @param param2 in: sent in param2.
 * @param recordLength in: the address of the record part's size.
 * @param record out: receives the record part's new block (FreePtr).
 * @param restLength out: receives the rest's byte count.
 * @param rest out: receives the rest's new block (FreePtr).
 * @return 0 or the server's status; the library's codes above. */
DBWIRE_API int32_t DBWIRE_CALL PrevRecEx(int32_t handle, int32_t param1, int32_t param2,
                                         const int32_t* recordLength, void** record, int32_t* restLength,
                                         void** rest) DBWIRE_NOEXCEPT;
/** Finds a record, split in place: the buffer's bytes are sent; the first
 * recordLength bytes of the reply overwrite them and the rest comes back in
 * a new block. When the rest block cannot be made (a reply shorter than
 * recordLength, or no memory) the result is ErrNoMemory, *restLength holds
 * the difference, *rest is null, and the buffer is unchanged.
 * @param handle in: a connected handler.
 * @param param1 in: sent in param1.
 * @param param2 in: sent in param2.
 * @param recordLength in: the buffer's size in bytes.
 * @param record in/out: the buffer itself (a plain buffer, not a pointer variable).
 * @param restLength out: receives the rest's byte count.
 * @param rest out: receives the rest's new block (FreePtr).
 * @return 0 or the server's status; the library's codes above. */
DBWIRE_API int32_t DBWIRE_CALL FindRecEx(int32_t handle, int32_t param1, int32_t param2, int32_t recordLength,
                                         void* record, int32_t* restLength, void** rest) DBWIRE_NOEXCEPT;
/** Reads all records in one new block.
 * @param handle in: a connected handler.
 * @param param1 in: sent in param1.
 * @param param2 in: sent in param2.
 * @param resultLength in/out: in, a size hint sent in payloadLength; out, the
 *        block's byte count. Null: ErrNoMemory, nothing sent.
 * @param result out: receives the new block (FreePtr).
 * @return 0 or the server's status; the library's codes above. */
DBWIRE_API int32_t DBWIRE_CALL GetAllRec(int32_t handle, int32_t param1, int32_t param2, uint32_t* resultLength,
                                         void** result) DBWIRE_NOEXCEPT;
/** Finds a record by a key value; the record comes back in a new block.
 * @param handle in: a connected handler.
 * @param param1 in: sent in param1.
 * @param param2 in: sent in param2.
 * @param keyLength in: the key's byte count.
 * @param key in: the key's bytes (a plain buffer).
 * @param param3 in: sent in param3.
 * @param result out: receives the new block (FreePtr); its byte count is not reported.
 * @return 0 or the server's status; the library's codes above. */
DBWIRE_API int32_t DBWIRE_CALL FindByKey(int32_t handle, int32_t param1, int32_t param2, int32_t keyLength,
                                         const void* key, int32_t param3, void** result) DBWIRE_NOEXCEPT;
/** The server's record count (the reply's param3).
 * @param handle in: a connected handler.
 * @param param1 in: sent in param1.
 * @param param2 in: sent in param2.
 * @param count out: receives the count on a zero status (skipped when null).
 * @return 0 or the server's status; the library's codes above. */
DBWIRE_API int32_t DBWIRE_CALL GetCount(int32_t handle, int32_t param1, int32_t param2,
                                        int32_t* count) DBWIRE_NOEXCEPT;
/** The server's record size (the reply's param3).
 * @param handle in: a connected handler.
 * @param param1 in: sent in param1.
 * @param param2 in: sent in param2.
 * @param size out: receives the size on a zero status (skipped when null).
 * @return 0 or the server's status; the library's codes above. */
DBWIRE_API int32_t DBWIRE_CALL GetRecSize(int32_t handle, int32_t param1, int32_t param2,
                                          int32_t* size) DBWIRE_NOEXCEPT;
/** Counts the records between two values. Sends valueLength bytes of
 * firstValue followed by valueLength bytes of secondValue.
 * @param handle in: a connected handler.
 * @param param1 in: sent in param1.
 * @param param2 in: sent in param2.
 * @param count out: whenever a reply arrives, receives the reply's param3
 *        (0 when the result is a non-zero server status); skipped when null.
 * @param valueLength in: the byte count of each value.
 * @param firstValue in: the first value's bytes.
 * @param secondValue in: the second value's bytes.
 * @param param3 in: sent in param3.
 * @return 0 or the server's status; the library's codes above. */
DBWIRE_API int32_t DBWIRE_CALL GetConditionedCount(int32_t handle, int32_t param1, int32_t param2, int32_t* count,
                                                   int32_t valueLength, const void* firstValue,
                                                   const void* secondValue, int32_t param3) DBWIRE_NOEXCEPT;
/** Moves the server's position by a relative step; nothing comes back.
 * @param handle in: a connected handler.
 * @param param1 in: sent in param1.
 * @param param2 in: sent in param2.
 * @param param3 in: sent in param3.
 * @return 0 or the server's status; the library's codes above. */
DBWIRE_API int32_t DBWIRE_CALL StepToRelative(int32_t handle, int32_t param1, int32_t param2,
                                              int32_t param3) DBWIRE_NOEXCEPT;
/** NewRec with the length taken from *recordLength. No lock of its own:
 * NewRec's applies.
 * @param handle in: a connected handler.
 * @param param1 in: sent in param1.
 * @param param2 in: sent in param2.
 * @param recordLength in: the address of the buffer's size (read, not
 *        changed). Null: ErrNoMemory, nothing sent.
 * @param record in: the address of the caller's variable holding the buffer's address.
 * @param ignored1 ignored.
 * @param ignored2 ignored.
 * @return what NewRec returns. */
DBWIRE_API int32_t DBWIRE_CALL New(int32_t handle, int32_t param1, int32_t param2, const int32_t* recordLength,
                                   void* const* record, int32_t ignored1, int32_t ignored2) DBWIRE_NOEXCEPT;
/** ModRec with the length taken from *recordLength. No lock of its own:
 * ModRec's applies.
 * @param handle in: a connected handler.
 * @param param1 in: sent in param1.
 * @param param2 in: sent in param2.
 * @param recordLength in: the address of the buffer's size. Null: ErrNoMemory, nothing sent.
 * @param record in: the address of the caller's variable holding the buffer's address.
 * @param ignored1 ignored.
 * @param ignored2 ignored.
 * @return what ModRec returns. */
DBWIRE_API int32_t DBWIRE_CALL Modify(int32_t handle, int32_t param1, int32_t param2, const int32_t* recordLength,
                                      void* const* record, int32_t ignored1, int32_t ignored2) DBWIRE_NOEXCEPT;
/** DelRec with the length taken from *recordLength. No lock of its own:
 * DelRec's applies.
 * @param handle in: a connected handler.
 * @param param1 in: sent in param1.
 * @param param2 in: sent in param2.
 * @param recordLength in: the address of the buffer's size. Null: ErrNoMemory, nothing sent.
 * @param record in: the address of the caller's variable holding the buffer's address.
 * @param ignored1 ignored.
 * @param ignored2 ignored.
 * @return what DelRec returns. */
DBWIRE_API int32_t DBWIRE_CALL Delete(int32_t handle, int32_t param1, int32_t param2, const int32_t* recordLength,
                                      void* const* record, int32_t ignored1, int32_t ignored2) DBWIRE_NOEXCEPT;

/** @} */

/** @name Key searches and lists
 * Byte counts, pointers, null outputs and result blocks as for records above.
 * Every result is 0, the server's status, or one of the library's codes
 * (ErrBusy, ErrBadHandle, ErrNotConnected, ErrNoMemory, ErrBadReply,
 * ErrPeerClosed, a transport code).
 */
/** @{ */

/** Key list search: sends the key and gets the list of matches in a new
 * block. Note that keyLength changes its meaning on the way: in, the key's
 * byte count; out, the list's byte count.
 * @param handle in: a connected handler.
 * @param keyLength in/out: in, the key's byte count; out (on a zero status),
 *        the list block's byte count. Null, or a count of 2^31 or more (a
 *        negative int), is refused with ErrNoMemory; nothing is sent.
 * @param key in: the address of the caller's variable that holds the key's
 *        address (void* const*; the variable is not changed).
 * @param result out: receives the list's new block (FreePtr).
 * @param param1 in: sent in param1.
 * @param param2 in: sent in param2.
 * @param param3 in: sent in param3.
 * @return 0 or the server's status; the library's codes above. */
DBWIRE_API int32_t DBWIRE_CALL FindList(int32_t handle, uint32_t* keyLength, void* const* key, void** result,
                                        int32_t param1, int32_t param2, int32_t param3) DBWIRE_NOEXCEPT;
/** FindList under another name (FindList's frame and request).
 * @param handle in: a connected handler.
 * @param keyLength in/out: as for FindList.
 * @param key in: as for FindList.
 * @param result out: as for FindList.
 * @param param1 in: sent in param1.
 * @param param2 in: sent in param2.
 * @param param3 in: sent in param3.
 * @return what FindList returns. */
DBWIRE_API int32_t DBWIRE_CALL FindListOr(int32_t handle, uint32_t* keyLength, void* const* key, void** result,
                                          int32_t param1, int32_t param2, int32_t param3) DBWIRE_NOEXCEPT;
/** FindList under another name (FindList's frame and request).
 * @param handle in: a connected handler.
 * @param keyLength in/out: as for FindList.
 * @param key in: as for FindList.
 * @param result out: as for FindList.
 * @param param1 in: sent in param1.
 * @param param2 in: sent in param2.
 * @param param3 in: sent in param3.
 * @return what FindList returns. */
DBWIRE_API int32_t DBWIRE_CALL Find(int32_t handle, uint32_t* keyLength, void* const* key, void** result,
                                    int32_t param1, int32_t param2, int32_t param3) DBWIRE_NOEXCEPT;
/** The list of keys greater than the key, as FindList.
 * @param handle in: a connected handler.
 * @param keyLength in/out: in, the key's byte count; out, the list's.
 * @param key in: the address of the caller's variable holding the key's address.
 * @param result out: receives the list's new block (FreePtr).
 * @param param1 in: sent in param1.
 * @param param2 in: sent in param2.
 * @param param3 in: sent in param3.
 * @return 0 or the server's status; the library's codes above. */
DBWIRE_API int32_t DBWIRE_CALL FindGreater(int32_t handle, uint32_t* keyLength, void* const* key, void** result,
                                           int32_t param1, int32_t param2, int32_t param3) DBWIRE_NOEXCEPT;
/** The list of keys less than the key, as FindList.
 * @param handle in: a connected handler.
 * @param keyLength in/out: in, the key's byte count; out, the list's.
 * @param key in: the address of the caller's variable holding the key's address.
 * @param result out: receives the list's new block (FreePtr).
 * @param param1 in: sent in param1.
 * @param param2 in: sent in param2.
 * @param param3 in: sent in param3.
 * @return 0 or the server's status; the library's codes above. */
DBWIRE_API int32_t DBWIRE_CALL FindLess(int32_t handle, uint32_t* keyLength, void* const* key, void** result,
                                        int32_t param1, int32_t param2, int32_t param3) DBWIRE_NOEXCEPT;
/** The list of keys between two keys. Sends the *keyLength bytes of firstKey
 * followed by as many of secondKey (note the argument order: keyLength comes
 * last).
 * @param handle in: a connected handler.
 * @param param1 in: sent in param1.
 * @param param2 in: sent in param2.
 * @param firstKey in: the first key's bytes (a plain buffer).
 * @param secondKey in: the second key's bytes (a plain buffer).
 * @param result out: receives the list's new block (FreePtr).
 * @param param3 in: sent in param3.
 * @param keyLength in/out: in, each key's byte count; out, the list's byte
 *        count. Null, or 2^31 or more: ErrNoMemory, nothing sent.
 * @return 0 or the server's status; the library's codes above. */
DBWIRE_API int32_t DBWIRE_CALL FindBetween(int32_t handle, int32_t param1, int32_t param2, const void* firstKey,
                                           const void* secondKey, void** result, int32_t param3,
                                           uint32_t* keyLength) DBWIRE_NOEXCEPT;
/** The current list in a new block.
 * @param handle in: a connected handler.
 * @param param1 in: sent in param1.
 * @param param2 in: sent in param2.
 * @param resultLength out: receives the block's byte count (skipped when null).
 * @param result out: receives the list's new block (FreePtr).
 * @return 0 or the server's status; the library's codes above. */
DBWIRE_API int32_t DBWIRE_CALL GetList(int32_t handle, int32_t param1, int32_t param2, uint32_t* resultLength,
                                       void** result) DBWIRE_NOEXCEPT;
/** Defines a key on the server; nothing comes back.
 * @param handle in: a connected handler.
 * @param param1 in: sent in param1.
 * @param param2 in: sent in param2.
 * @param param3 in: sent in param3.
 * @return 0 or the server's status; the library's codes above. */
DBWIRE_API int32_t DBWIRE_CALL DefineKey(int32_t handle, int32_t param1, int32_t param2,
                                         int32_t param3) DBWIRE_NOEXCEPT;
/** Finds data: dataLength is sent as a size hint in payloadLength (no data);
 * the data comes back in a new block.
 * @param handle in: a connected handler.
 * @param resultLength out: receives the block's byte count (skipped when null).
 * @param result out: receives the new block (FreePtr).
 * @param dataLength in: the size hint (any value).
 * @param param3 in: sent in param3.
 * @param param1 in: sent in param1.
 * @param param2 in: only its low 8 bits count: they are sent as a signed
 *        byte widened to 32 bits (200 is sent as -56).
 * @return 0 or the server's status; the library's codes above. */
DBWIRE_API int32_t DBWIRE_CALL FindData(int32_t handle, uint32_t* resultLength, void** result, int32_t dataLength,
                                        int32_t param3, int32_t param1, int32_t param2) DBWIRE_NOEXCEPT;
/** Writes data and gets the server's answer (the reply's param3).
 * @param handle in: a connected handler.
 * @param dataLength in: the data's byte count.
 * @param data in: the address of the caller's variable that holds the data's
 *        address (void* const*; the variable is not changed).
 * @param value out: receives the answer on a zero status (skipped when null).
 * @param param1 in: sent in param1.
 * @param param2 in: low 8 bits, sent as a signed byte (as for FindData).
 * @return 0 or the server's status; the library's codes above. */
DBWIRE_API int32_t DBWIRE_CALL WriteData(int32_t handle, int32_t dataLength, void* const* data, int32_t* value,
                                         int32_t param1, int32_t param2) DBWIRE_NOEXCEPT;

/** @} */

/** @name Relation groups
 * The arguments travel unchanged; the result is 0, the server's status or one
 * of the library's codes (ErrBusy, ErrBadHandle, ErrNotConnected,
 * ErrBadReply, ErrPeerClosed, a transport code). No data comes back.
 */
/** @{ */

/** Starts a new relation group.
 * @param handle in: a connected handler.
 * @param param1 in: sent in param1.
 * @param param2 in: sent in param2.
 * @return 0 or the server's status; the library's codes above. */
DBWIRE_API int32_t DBWIRE_CALL NewRelationGroup(int32_t handle, int32_t param1, int32_t param2) DBWIRE_NOEXCEPT;
/** Adds to a relation group.
 * @param handle in: a connected handler.
 * @param param1 in: sent in param1.
 * @param param2 in: sent in param2.
 * @return 0 or the server's status; the library's codes above. */
DBWIRE_API int32_t DBWIRE_CALL AddRelationGroup(int32_t handle, int32_t param1, int32_t param2) DBWIRE_NOEXCEPT;
/** Adds a parent link: the seven values go to the server, in this order, as a
 * 28-byte payload of little-endian integers.
 * @param handle in: a connected handler.
 * @param value1 in: the link's first integer.
 * @param value2 in: the second.
 * @param value3 in: the third.
 * @param value4 in: the fourth.
 * @param value5 in: the fifth.
 * @param value6 in: the sixth.
 * @param value7 in: the seventh.
 * @return 0 or the server's status; the library's codes above. */
DBWIRE_API int32_t DBWIRE_CALL AddParent(int32_t handle, int32_t value1, int32_t value2, int32_t value3,
                                         int32_t value4, int32_t value5, int32_t value6,
                                         int32_t value7) DBWIRE_NOEXCEPT;
/** Adds a child link: as AddParent; only what the server does with the link differs.
 * @param handle in: a connected handler.
 * @param value1 in: the link's first integer.
 * @param value2 in: the second.
 * @param value3 in: the third.
 * @param value4 in: the fourth.
 * @param value5 in: the fifth.
 * @param value6 in: the sixth.
 * @param value7 in: the seventh.
 * @return 0 or the server's status; the library's codes above. */
DBWIRE_API int32_t DBWIRE_CALL AddChild(int32_t handle, int32_t value1, int32_t value2, int32_t value3,
                                        int32_t value4, int32_t value5, int32_t value6,
                                        int32_t value7) DBWIRE_NOEXCEPT;
/** Sets the relation group.
 * @param handle in: a connected handler.
 * @param param1 in: sent in param1.
 * @param param2 in: sent in param2.
 * @param param3 in: sent in param3.
 * @return 0 or the server's status; the library's codes above. */
DBWIRE_API int32_t DBWIRE_CALL SetRelationGroup(int32_t handle, int32_t param1, int32_t param2,
                                                int32_t param3) DBWIRE_NOEXCEPT;

/** @} */

/** @name Transactions, locks and counters
 * Transactions and locks live on the server; the library keeps no state and
 * checks no order. Byte counts and pointers: a negative count, or a null
 * pointer with a non-zero count, is refused with ErrNoMemory and nothing is
 * sent. A null integer output is skipped (the request is still made); a null
 * destination for reply data gives ErrNoMemory after the exchange. Outputs
 * are written only on a zero status. Every result is 0, the server's status,
 * or one of the library's codes (ErrBusy, ErrBadHandle, ErrNotConnected,
 * ErrNoMemory, ErrBadReply, ErrPeerClosed, a transport code).
 */
/** @{ */

/** Begins a transaction: sends name (with its zero byte) followed by
 * dataLength bytes of data, in one payload.
 * @param handle in: a connected handler.
 * @param name in: the transaction's name. Null: ErrNoMemory, nothing sent.
 * @param dataLength in: the data's byte count (0: no data).
 * @param data in: the data's bytes.
 * @return 0 or the server's status; the library's codes above. */
DBWIRE_API int32_t DBWIRE_CALL BeginTransaction(int32_t handle, const char* name, int32_t dataLength,
                                                const void* data) DBWIRE_NOEXCEPT;
/** Adds data to the open transaction.
 * @param handle in: a connected handler.
 * @param dataLength in: the data's byte count.
 * @param data in: the data's bytes.
 * @return 0 or the server's status; the library's codes above. */
DBWIRE_API int32_t DBWIRE_CALL AddToTransaction(int32_t handle, int32_t dataLength,
                                                const void* data) DBWIRE_NOEXCEPT;
/** Ends the transaction (commit or roll back as param1 tells the server).
 * @param handle in: a connected handler.
 * @param param1 in: sent in param1.
 * @return 0 or the server's status; the library's codes above. */
DBWIRE_API int32_t DBWIRE_CALL EndTransaction(int32_t handle, int32_t param1) DBWIRE_NOEXCEPT;
/** Locks the records that the data names.
 * @param handle in: a connected handler.
 * @param dataLength in: the data's byte count.
 * @param data in: the data's bytes.
 * @return 0 or the server's status; the library's codes above. */
DBWIRE_API int32_t DBWIRE_CALL LockRecords(int32_t handle, int32_t dataLength, const void* data) DBWIRE_NOEXCEPT;
/** Releases the locks of LockRecords.
 * @param handle in: a connected handler.
 * @return 0 or the server's status; the library's codes above. */
DBWIRE_API int32_t DBWIRE_CALL UnlockRecords(int32_t handle) DBWIRE_NOEXCEPT;
/** Locks one record.
 * @param handle in: a connected handler.
 * @param param1 in: sent in param1.
 * @param param2 in: sent in param2.
 * @param param3 in: sent in param3.
 * @return 0 or the server's status; the library's codes above. */
DBWIRE_API int32_t DBWIRE_CALL LockRecord(int32_t handle, int32_t param1, int32_t param2,
                                          int32_t param3) DBWIRE_NOEXCEPT;
/** Unlocks one record.
 * @param handle in: a connected handler.
 * @param param1 in: sent in param1.
 * @param param2 in: sent in param2.
 * @param param3 in: sent in param3.
 * @return 0 or the server's status; the library's codes above. */
DBWIRE_API int32_t DBWIRE_CALL UnlockRecord(int32_t handle, int32_t param1, int32_t param2,
                                            int32_t param3) DBWIRE_NOEXCEPT;

/** The most bytes WhoMadeLock copies into ownerInfo: one UserInfoRecord, the
 * server's entry for a connection (here: the one that holds the lock). */
#define DBWIRE_WHO_MADE_LOCK_MAX 377
DBWIRE_STATIC_ASSERT(DBWIRE_WHO_MADE_LOCK_MAX == sizeof(UserInfoRecord), who_made_lock_max);
/** Who holds a lock: the reply's data is copied into ownerInfo.
 * @param handle in: a connected handler.
 * @param param1 in: sent in param1.
 * @param param2 in: sent in param2.
 * @param param3 in: sent in param3.
 * @param ownerInfo out: a buffer of DBWIRE_WHO_MADE_LOCK_MAX (377) bytes (the
 *        call takes no capacity; a longer reply is cut there, bytes beyond a
 *        shorter one stay as they were; the count is not reported). Null:
 *        ErrNoMemory after the exchange.
 * @return 0 or the server's status; the library's codes above. */
DBWIRE_API int32_t DBWIRE_CALL WhoMadeLock(int32_t handle, int32_t param1, int32_t param2, int32_t param3,
                                           void* ownerInfo) DBWIRE_NOEXCEPT;
/** The lock list in a new block.
 * @param handle in: a connected handler.
 * @param resultLength out: receives the block's byte count (skipped when null).
 * @param result out: receives the list's new block (FreePtr); a reply
 *        without data still yields a zero-length block.
 * @return 0 or the server's status; the library's codes above. */
DBWIRE_API int32_t DBWIRE_CALL GetRecLocks(int32_t handle, uint32_t* resultLength, void** result) DBWIRE_NOEXCEPT;
/** Increments a system counter; its new value is the reply's payloadLength
 * field (no data is taken).
 * @param handle in: a connected handler.
 * @param param1 in: sent in param1.
 * @param param2 in: sent in param2.
 * @param param3 in: sent in param3.
 * @param value out: receives the new value on a zero status (skipped when null).
 * @return 0 or the server's status; the library's codes above. */
DBWIRE_API int32_t DBWIRE_CALL IncSysFld(int32_t handle, int32_t param1, int32_t param2, int32_t param3,
                                         int32_t* value) DBWIRE_NOEXCEPT;
/** Increments a field of a record: in place, as NewRec.
 * @param handle in: a connected handler.
 * @param param1 in: sent in param1.
 * @param param2 in: sent in param2.
 * @param param3 in: sent in param3.
 * @param recordLength in: the buffer's size in bytes.
 * @param record in: the address of the caller's variable holding the
 *        buffer's address; the buffer is sent and overwritten by the reply
 *        (at most recordLength bytes).
 * @return 0 or the server's status; the library's codes above. */
DBWIRE_API int32_t DBWIRE_CALL IncFld(int32_t handle, int32_t param1, int32_t param2, int32_t param3,
                                      int32_t recordLength, void* const* record) DBWIRE_NOEXCEPT;
/** A request with nothing but its opcode; the server's status is the result.
 * @param handle in: a connected handler.
 * @return 0 or the server's status; the library's codes above. */
DBWIRE_API int32_t DBWIRE_CALL isFalse(int32_t handle) DBWIRE_NOEXCEPT;

/** @} */

/** @name Blobs and blob streams
 * Blob, stream and other numbers are the server's. Byte counts, pointers and
 * null outputs as for transactions above. Result blocks are freed by the
 * caller with FreePtr; a reply without data still yields a (zero-length)
 * block. Every result is 0, the server's status, or one of the library's
 * codes (ErrBusy, ErrBadHandle, ErrNotConnected, ErrNoMemory, ErrBadReply,
 * ErrPeerClosed, a transport code).
 */
/** @{ */

/** The database that FindBlob, NewBlob and DelBlob use. */
#define DBWIRE_BLOB_DATABASE 13

/** Reads a blob into a new block.
 * @param handle in: a connected handler.
 * @param dbNumber in: the database, sent in param1.
 * @param blobId in: the blob's number, sent in param3.
 * @param resultLength out: receives the blob's byte count (skipped when null).
 * @param result out: receives the blob's new block (FreePtr).
 * @return 0 or the server's status; the library's codes above. */
DBWIRE_API int32_t DBWIRE_CALL FindBlobEx(int32_t handle, int32_t dbNumber, int32_t blobId,
                                          uint32_t* resultLength, void** result) DBWIRE_NOEXCEPT;
/** FindBlobEx on DBWIRE_BLOB_DATABASE.
 * @param handle in: a connected handler.
 * @param blobId in: the blob's number.
 * @param resultLength out: receives the blob's byte count (skipped when null).
 * @param result out: receives the blob's new block (FreePtr).
 * @return as FindBlobEx. */
DBWIRE_API int32_t DBWIRE_CALL FindBlob(int32_t handle, int32_t blobId, uint32_t* resultLength,
                                        void** result) DBWIRE_NOEXCEPT;
/** Stores a new blob; its number comes back in the reply's param3.
 * @param handle in: a connected handler.
 * @param dbNumber in: the database, sent in param1.
 * @param blobId out: receives the new blob's number on a zero status (skipped when null).
 * @param dataLength in: the blob's byte count (sent as it is, no terminator added).
 * @param data in: the blob's bytes.
 * @return 0 or the server's status; the library's codes above. */
DBWIRE_API int32_t DBWIRE_CALL NewBlobEx(int32_t handle, int32_t dbNumber, int32_t* blobId, int32_t dataLength,
                                         const void* data) DBWIRE_NOEXCEPT;
/** NewBlobEx on DBWIRE_BLOB_DATABASE.
 * @param handle in: a connected handler.
 * @param blobId out: receives the new blob's number.
 * @param dataLength in: the blob's byte count.
 * @param data in: the blob's bytes.
 * @return as NewBlobEx. */
DBWIRE_API int32_t DBWIRE_CALL NewBlob(int32_t handle, int32_t* blobId, int32_t dataLength,
                                       const void* data) DBWIRE_NOEXCEPT;
/** Deletes a blob.
 * @param handle in: a connected handler.
 * @param dbNumber in: the database, sent in param1.
 * @param blobId in: the blob's number, sent in param3.
 * @return 0 or the server's status; the library's codes above. */
DBWIRE_API int32_t DBWIRE_CALL DelBlobEx(int32_t handle, int32_t dbNumber, int32_t blobId) DBWIRE_NOEXCEPT;
/** DelBlobEx on DBWIRE_BLOB_DATABASE.
 * @param handle in: a connected handler.
 * @param blobId in: the blob's number.
 * @return as DelBlobEx. */
DBWIRE_API int32_t DBWIRE_CALL DelBlob(int32_t handle, int32_t blobId) DBWIRE_NOEXCEPT;
/** Opens a blob file by name.
 * @param handle in: a connected handler.
 * @param param1 in: sent in param1.
 * @param name in: sent with its zero byte. Null: ErrNoMemory, nothing sent.
 * @return 0 or the server's status; the library's codes above. */
DBWIRE_API int32_t DBWIRE_CALL OpenBlob(int32_t handle, int32_t param1, const char* name) DBWIRE_NOEXCEPT;
/** Truncates a file on the server.
 * @param handle in: a created handler (in-use check).
 * @param param1 in: sent in param1.
 * @param param2 in: sent in param2.
 * @return 0 or the server's status; the library's codes above. */
DBWIRE_API int32_t DBWIRE_CALL TruncateFile(int32_t handle, int32_t param1, int32_t param2) DBWIRE_NOEXCEPT;
/** Creates a blob stream. *value is sent in param2, and the reply's param2 is
 * stored back in *value whenever a reply arrives, also when the result is a
 * non-zero server status; only a failed exchange leaves it unchanged.
 * @param handle in: a created handler (in-use check).
 * @param param1 in: sent in param1.
 * @param value in/out: in, sent in param2; out, the server's answer (the
 *        stream's number). Null: ErrNoMemory, nothing sent.
 * @return 0 or the server's status; the library's codes above. */
DBWIRE_API int32_t DBWIRE_CALL CreateBlobStream(int32_t handle, int32_t param1, int32_t* value) DBWIRE_NOEXCEPT;
/** Writes the next piece of a stream.
 * @param handle in: a created handler (in-use check).
 * @param stream in: the stream's number, sent in param1.
 * @param dataLength in: the piece's byte count (0: a request with no data).
 * @param data in: the piece's bytes.
 * @return 0 or the server's status; the library's codes above. */
DBWIRE_API int32_t DBWIRE_CALL WriteBlobStream(int32_t handle, int32_t stream, int32_t dataLength,
                                               const void* data) DBWIRE_NOEXCEPT;
/** Reads the next piece of a stream into a new block.
 * @param handle in: a created handler (in-use check).
 * @param stream in: the stream's number, sent in param1.
 * @param resultLength out: receives the piece's byte count (skipped when null).
 * @param result out: receives the piece's new block (FreePtr).
 * @return 0 or the server's status; the library's codes above. */
DBWIRE_API int32_t DBWIRE_CALL ReadBlobStream(int32_t handle, int32_t stream, uint32_t* resultLength,
                                              void** result) DBWIRE_NOEXCEPT;
/** Closes a stream, keeping what was written.
 * @param handle in: a created handler (in-use check).
 * @param stream in: the stream's number, sent in param1.
 * @param param2 in: sent in param2.
 * @return 0 or the server's status; the library's codes above. */
DBWIRE_API int32_t DBWIRE_CALL CloseBlobStream(int32_t handle, int32_t stream, int32_t param2) DBWIRE_NOEXCEPT;
/** Ends a stream and discards it.
 * @param handle in: a created handler (in-use check).
 * @param stream in: the stream's number, sent in param1.
 * @return 0 or the server's status; the library's codes above. */
DBWIRE_API int32_t DBWIRE_CALL DestroyBlobStream(int32_t handle, int32_t stream) DBWIRE_NOEXCEPT;

/** @} */

/** @name Users and statuses
 * Results are 0, the server's status, or one of the library's codes (ErrBusy,
 * ErrBadHandle, ErrNotConnected, ErrNoMemory, ErrBadReply, ErrPeerClosed, a
 * transport code) unless an export says otherwise.
 */
/** @{ */

/** GetUserInfo's buffer comes with no capacity: at most this many bytes (one
 * UserInfoRecord) are copied into it, whatever the server sends. */
#define DBWIRE_USER_INFO_MAX 377

/** Reads this connection's entry from the server.
 * @param handle in: a connected handler.
 * @param buffer out: a buffer of DBWIRE_USER_INFO_MAX (377) bytes, one
 *        UserInfoRecord; a longer reply is cut there, the count is not
 *        reported. Null: ErrNoMemory after the request.
 * @return 0 or the server's status; the library's codes above. */
DBWIRE_API int32_t DBWIRE_CALL GetUserInfo(int32_t handle, void* buffer) DBWIRE_NOEXCEPT;
/** Sends record as this connection's entry, after writing the connection's
 * logonResult, clientTag and clientId, mark1 = mark2 = 1 and keepFlag = 0
 * into it (the record keeps them).
 * @param handle in: a connected handler.
 * @param record in/out: the 377-byte entry, filled by the caller, with the
 *        fields above overwritten. Not connected: ErrNotConnected and the
 *        record untouched. Null: ErrNoMemory, nothing sent.
 * @return 0 or the server's status; the library's codes above. */
DBWIRE_API int32_t DBWIRE_CALL SetUserInfo(int32_t handle, UserInfoRecord* record) DBWIRE_NOEXCEPT;
/** The server's user limit.
 * @param handle in: a created handler (in-use check).
 * @return the reply's status, whatever its value (that is the limit), or one
 *         of the library's codes. */
DBWIRE_API int32_t DBWIRE_CALL GetMaxuser(int32_t handle) DBWIRE_NOEXCEPT;
/** The status list: one UserInfoRecord per logged-on connection, back to back.
 * The list shows other connections' first, second and fourth logon texts,
 * never their third.
 * @param handle in: a connected handler.
 * @param result out: receives the list's new block (FreePtr). Null:
 *        ErrNoMemory after the request.
 * @param resultLength out: receives the block's byte count; the entries are
 *        *resultLength / 377 (skipped when null).
 * @return 0 or the server's status; the library's codes above. */
DBWIRE_API int32_t DBWIRE_CALL GetStatuses(int32_t handle, void** result, uint32_t* resultLength) DBWIRE_NOEXCEPT;
/** Logs off another connection (the server decides whether this one may).
 * @param handle in: a connected handler.
 * @param entry in: an entry of the status list; only its clientId is read
 *        and sent, as 4 bytes behind the header (whose payloadLength says
 *        0). Null: ErrNoMemory, nothing sent.
 * @return 0 or the server's status; the library's codes above. */
DBWIRE_API int32_t DBWIRE_CALL KillUser(int32_t handle, const UserInfoRecord* entry) DBWIRE_NOEXCEPT;
/** Not provided by this library; nothing is sent.
 * @param handle ignored (no handler check).
 * @param ignored ignored.
 * @return ErrNotSupported; ErrBusy when the call mutex is not had (also
 *         before the first CreateDbHandler). */
DBWIRE_API int32_t DBWIRE_CALL GetUserStatus(int32_t handle, int32_t ignored) DBWIRE_NOEXCEPT;
/** Not provided by this library; nothing is sent.
 * @return ErrNotSupported; ErrBusy as for GetUserStatus. */
DBWIRE_API int32_t DBWIRE_CALL GetUserCount(void) DBWIRE_NOEXCEPT;
/** Not provided by this library; nothing is sent.
 * @param ignored ignored.
 * @return ErrNotSupported; ErrBusy as for GetUserStatus. */
DBWIRE_API int32_t DBWIRE_CALL RefreshUser(int32_t ignored) DBWIRE_NOEXCEPT;

/** @} */

/** @name Database maintenance
 * Texts are sent with their zero byte, unread; a null text is refused with
 * ErrNoMemory before anything is sent, as are a negative dataLength and a
 * null data with a non-zero dataLength. Results are 0, the server's status,
 * or one of the library's codes (ErrBusy, ErrBadHandle, ErrNotConnected,
 * ErrNoMemory, ErrBadReply, ErrPeerClosed, a transport code).
 */
/** @{ */

/** Archives the database (nothing but the request).
 * @param handle in: a connected handler.
 * @return 0 or the server's status; the library's codes above. */
DBWIRE_API int32_t DBWIRE_CALL ArchiveDb(int32_t handle) DBWIRE_NOEXCEPT;
/** Restores an archive.
 * @param handle in: a connected handler.
 * @param name in: the archive's name.
 * @return 0 or the server's status; the library's codes above. */
DBWIRE_API int32_t DBWIRE_CALL RestoreArchive(int32_t handle, const char* name) DBWIRE_NOEXCEPT;
/** Creates a database from three texts, sent one after the other.
 * @param handle in: a created handler (in-use check).
 * @param firstText in: the first text.
 * @param secondText in: the second text.
 * @param thirdText in: the third text.
 * @return 0 or the server's status; the library's codes above. */
DBWIRE_API int32_t DBWIRE_CALL CreateDatabase(int32_t handle, const char* firstText, const char* secondText,
                                              const char* thirdText) DBWIRE_NOEXCEPT;
/** Drops a database. First it logs off the other connections of this
 * handler's user: it asks for the status list (GetStatuses) and calls
 * KillUser for each entry with the same fourth logon text, ignoring letter
 * case, other than this connection and those with keepFlag set; then it
 * sends the drop. When the status list cannot be had, its result is
 * returned and nothing is dropped.
 * @param handle in: a created handler (in-use check).
 * @param name in: the database's name. Null: ErrNoMemory before anything is sent.
 * @return 0 or the server's status; the library's codes above. */
DBWIRE_API int32_t DBWIRE_CALL DropDatabase(int32_t handle, const char* name) DBWIRE_NOEXCEPT;
/** Creates a tablespace.
 * @param handle in: a created handler (in-use check).
 * @param name in: the tablespace's name.
 * @return 0 or the server's status; the library's codes above. */
DBWIRE_API int32_t DBWIRE_CALL CreateTablespace(int32_t handle, const char* name) DBWIRE_NOEXCEPT;
/** Reindexes.
 * @param handle in: a connected handler.
 * @param param1 in: sent in param1, unread.
 * @return 0 or the server's status; the library's codes above. */
DBWIRE_API int32_t DBWIRE_CALL Reindex(int32_t handle, int32_t param1) DBWIRE_NOEXCEPT;
/** Restores timestamps as three texts say, sent one after the other.
 * @param handle in: a created handler (in-use check).
 * @param firstText in: the first text.
 * @param secondText in: the second text.
 * @param thirdText in: the third text.
 * @return 0 or the server's status; the library's codes above. */
DBWIRE_API int32_t DBWIRE_CALL RestoreTimestamps(int32_t handle, const char* firstText, const char* secondText,
                                                 const char* thirdText) DBWIRE_NOEXCEPT;
/** Asks about a file named by two texts; the reply's param1 to param3 are the answer.
 * @param handle in: a created handler (in-use check).
 * @param firstText in: the first text.
 * @param secondText in: the second text.
 * @param result1 out: receives the reply's param1 on a zero status (skipped when null).
 * @param result2 out: receives the reply's param2 (skipped when null).
 * @param result3 out: receives the reply's param3 (skipped when null).
 * @return 0 or the server's status; the library's codes above. */
DBWIRE_API int32_t DBWIRE_CALL GetV3FileInfo(int32_t handle, const char* firstText, const char* secondText,
                                             int32_t* result1, int32_t* result2,
                                             int32_t* result3) DBWIRE_NOEXCEPT;
/** The binary descriptors of a database in a new block.
 * @param handle in: a created handler (in-use check).
 * @param name in: the database's name.
 * @param result out: receives the new block (FreePtr). Null: ErrNoMemory after the request.
 * @param resultLength out: receives its byte count (skipped when null).
 * @return 0 or the server's status; the library's codes above. */
DBWIRE_API int32_t DBWIRE_CALL GetAllBinaryDescriptor(int32_t handle, const char* name, void** result,
                                                      uint32_t* resultLength) DBWIRE_NOEXCEPT;
/** Restructures with the given data, for a database name or for none.
 * @param handle in: a created handler (in-use check).
 * @param name in: the database's name, sent before the data with param1 0;
 *        null or empty: no name is sent, and param1 is -1.
 * @param data in: the data's bytes.
 * @param dataLength in: the data's byte count (note: after data).
 * @return 0 or the server's status; the library's codes above. */
DBWIRE_API int32_t DBWIRE_CALL Restructure(int32_t handle, const char* name, const void* data,
                                           int32_t dataLength) DBWIRE_NOEXCEPT;

/** @} */

/** @name SQL, cursors and bookmarks
 * Results are 0, the server's status, or one of the library's codes (ErrBusy,
 * ErrBadHandle, ErrNotConnected, ErrNoMemory, ErrBadReply, ErrPeerClosed, a
 * transport code); on a non-zero status no output is touched. Blocks stored
 * in the outputs are result blocks, each released with FreePtr. A null block
 * output gives ErrNoMemory after the request; a null integer output is
 * skipped.
 */
/** @{ */

/** Sends an SQL statement; its result is fetched with SqlGetResult or
 * SqlGetResultText. The text goes to the server as it is: the library builds
 * no statement and quotes nothing.
 * @param handle in: a connected handler.
 * @param sqlText in: the statement, sent with its zero byte. Null:
 *        ErrNoMemory, nothing sent.
 * @param param1 in: sent in param1.
 * @return 0 or the server's status; the library's codes above. */
DBWIRE_API int32_t DBWIRE_CALL SqlOperation(int32_t handle, const char* sqlText, int32_t param1) DBWIRE_NOEXCEPT;
/** Fetches a result. The reply's data is a text with its zero byte, then the
 * result data: the text comes back in one new block, the data in another. A
 * reply with no zero byte in its data (or no data) has no text: ErrBadReply,
 * outputs untouched.
 * @param handle in: a connected handler.
 * @param ignored1 ignored (not sent).
 * @param ignored2 ignored (not sent).
 * @param result out: receives the data's new block (FreePtr).
 * @param resultLength out: receives the data's byte count, as a signed
 *        32-bit value (skipped when null).
 * @param text out: receives the text's new block (zero-terminated; FreePtr).
 * @return 0 or the server's status; the library's codes above. */
DBWIRE_API int32_t DBWIRE_CALL SqlGetResult(int32_t handle, int32_t ignored1, int32_t ignored2, void** result,
                                            int32_t* resultLength, char** text) DBWIRE_NOEXCEPT;
/** Fetches a result as one new block.
 * @param handle in: a connected handler.
 * @param result out: receives the new block (FreePtr); its byte count is not
 *        reported (it is a text that ends at the zero byte behind every
 *        result block, if not before).
 * @return 0 or the server's status; the library's codes above. */
DBWIRE_API int32_t DBWIRE_CALL SqlGetResultText(int32_t handle, void** result) DBWIRE_NOEXCEPT;
/** Creates a cursor; its number is the reply's payloadLength field.
 * @param handle in: a created handler (in-use check).
 * @param param1 in: sent in param1.
 * @param param2 in: sent in param2.
 * @param param3 in: sent in param3.
 * @param value out: receives the cursor's number on a zero status (skipped when null).
 * @return 0 or the server's status; the library's codes above. */
DBWIRE_API int32_t DBWIRE_CALL CursorCreate(int32_t handle, int32_t param1, int32_t param2, int32_t param3,
                                            int32_t* value) DBWIRE_NOEXCEPT;
/** Drops a cursor.
 * @param handle in: a created handler (in-use check).
 * @param cursor in: the cursor's number, sent in param1.
 * @return 0 or the server's status; the library's codes above. */
DBWIRE_API int32_t DBWIRE_CALL CursorDrop(int32_t handle, int32_t cursor) DBWIRE_NOEXCEPT;
/** Works on a cursor; the answer comes back in a new block.
 * @param handle in: a created handler (in-use check).
 * @param cursor in: the cursor's number, sent in param1.
 * @param param2 in: sent in param2.
 * @param dataLength in: an argument for the server, sent in payloadLength (no
 *        bytes are sent).
 * @param result out: receives the answer's new block (FreePtr); its byte
 *        count is not reported.
 * @return 0 or the server's status; the library's codes above. */
DBWIRE_API int32_t DBWIRE_CALL CursorOperation(int32_t handle, int32_t cursor, int32_t param2, int32_t dataLength,
                                               void** result) DBWIRE_NOEXCEPT;
/** Creates a bookmark; its number is the reply's payloadLength field.
 * @param handle in: a created handler (in-use check).
 * @param param1 in: sent in param1.
 * @param param2 in: sent in param2.
 * @param value out: receives the bookmark's number on a zero status (skipped when null).
 * @return 0 or the server's status; the library's codes above. */
DBWIRE_API int32_t DBWIRE_CALL BookmarkCreate(int32_t handle, int32_t param1, int32_t param2,
                                              int32_t* value) DBWIRE_NOEXCEPT;
/** Drops a bookmark.
 * @param handle in: a created handler (in-use check).
 * @param bookmark in: the bookmark's number, sent in param1.
 * @return 0 or the server's status; the library's codes above. */
DBWIRE_API int32_t DBWIRE_CALL BookmarkDrop(int32_t handle, int32_t bookmark) DBWIRE_NOEXCEPT;
/** Works on a bookmark, as param2 tells the server.
 * @param handle in: a created handler (in-use check).
 * @param bookmark in: the bookmark's number, sent in param1.
 * @param param2 in: sent in param2.
 * @return 0 or the server's status; the library's codes above. */
DBWIRE_API int32_t DBWIRE_CALL BookmarkOperation(int32_t handle, int32_t bookmark,
                                                 int32_t param2) DBWIRE_NOEXCEPT;

/** @} */

/** @name Server information and parameters
 * Results are 0, the server's status, or one of the library's codes (ErrBusy,
 * ErrBadHandle, ErrNotConnected, ErrNoMemory, ErrBadReply, ErrPeerClosed, a
 * transport code); on a non-zero status no output is touched. Blocks stored
 * in *result are result blocks, released with FreePtr; a null result gives
 * ErrNoMemory after the request, a null integer or length output is skipped.
 * A null text is refused with ErrNoMemory before anything is sent, as are a
 * negative dataLength and a null data with a non-zero dataLength.
 */
/** @{ */

/** RaimaStatistic's buffer comes with no capacity: at most this many bytes are
 * copied into it, whatever the server sends. */
#define DBWIRE_STATISTIC_MAX 4096

/** Server statistics selected by param1, copied into buffer. NOT locked.
 * @param handle in: a connected handler.
 * @param param1 in: sent in param1.
 * @param ignored ignored.
 * @param buffer out: a buffer of DBWIRE_STATISTIC_MAX (4096) bytes; a longer
 *        reply is cut there. Null: the statistics are asked for and dropped,
 *        and the result is still 0.
 * @return 0 or the server's status; the library's codes above (no ErrBusy). */
DBWIRE_API int32_t DBWIRE_CALL RaimaStatistic(int32_t handle, int32_t param1, int32_t ignored,
                                              void* buffer) DBWIRE_NOEXCEPT;
/** The description of a database in a new block.
 * @param handle in: a created handler (in-use check).
 * @param dbNumber in: the database, sent in param1.
 * @param result out: receives the new block (FreePtr).
 * @param resultLength out: receives its byte count (skipped when null).
 * @return 0 or the server's status; the library's codes above. */
DBWIRE_API int32_t DBWIRE_CALL GetDbDescription(int32_t handle, int32_t dbNumber, void** result,
                                                uint32_t* resultLength) DBWIRE_NOEXCEPT;
/** The company data file in a new block.
 * @param handle in: a created handler (in-use check).
 * @param result out: receives the new block (FreePtr).
 * @param resultLength out: receives its byte count (skipped when null).
 * @return 0 or the server's status; the library's codes above. */
DBWIRE_API int32_t DBWIRE_CALL GetCompanyDataFile(int32_t handle, void** result,
                                                  uint32_t* resultLength) DBWIRE_NOEXCEPT;
/** The server's time (the reply's param3).
 * @param handle in: a created handler (in-use check).
 * @param serverTime out: receives the time on a zero status (skipped when null).
 * @return 0 or the server's status; the library's codes above. */
DBWIRE_API int32_t DBWIRE_CALL GetServerTime(int32_t handle, int32_t* serverTime) DBWIRE_NOEXCEPT;
/** Sends a code block.
 * @param handle in: a created handler (in-use check).
 * @param dataLength in: the block's byte count.
 * @param data in: the block's bytes.
 * @return 0 or the server's status; the library's codes above. */
DBWIRE_API int32_t DBWIRE_CALL SetCode(int32_t handle, int32_t dataLength, const void* data) DBWIRE_NOEXCEPT;
/** The service names in a new block, with the reply's param1. NOT locked.
 * @param handle in: a connected handler.
 * @param result out: receives the names' new block (FreePtr).
 * @param resultLength out: receives its byte count (skipped when null).
 * @param value out: receives the reply's param1 on a zero status, also when
 *        the block could not be made (skipped when null).
 * @return 0 or the server's status; the library's codes above (no ErrBusy). */
DBWIRE_API int32_t DBWIRE_CALL GetServiceNames(int32_t handle, void** result, uint32_t* resultLength,
                                               int32_t* value) DBWIRE_NOEXCEPT;
/** The next number of a named counter (the reply's param3).
 * @param handle in: a connected handler.
 * @param name in: 1 to 30 bytes, sent with its zero byte. Null or empty:
 *        ErrNameEmpty; 31 bytes or more: ErrNameTooLong (no more than 31
 *        bytes of it are read); nothing is sent then.
 * @param nextId out: receives the number on a zero status (skipped when null).
 * @return 0 or the server's status; ErrNameEmpty, ErrNameTooLong; the library's codes above. */
DBWIRE_API int32_t DBWIRE_CALL GetNextId(int32_t handle, const char* name, int32_t* nextId) DBWIRE_NOEXCEPT;
/** A server parameter's value in a new block.
 * @param handle in: a created handler (in-use check).
 * @param name in: the parameter's name, sent with its zero byte.
 * @param result out: receives the value's new block (FreePtr); its byte count
 *        is not reported: read it as a text, which ends at the zero byte
 *        behind every result block if not before.
 * @return 0 or the server's status; the library's codes above. */
DBWIRE_API int32_t DBWIRE_CALL GetServerParam(int32_t handle, const char* name, void** result) DBWIRE_NOEXCEPT;
/** Sets a server parameter.
 * @param handle in: a created handler (in-use check).
 * @param name in: the parameter's name, sent with its zero byte.
 * @param valueText in: the value, sent with its zero byte after the name.
 * @return 0 or the server's status; the library's codes above. */
DBWIRE_API int32_t DBWIRE_CALL SetServerParam(int32_t handle, const char* name,
                                              const char* valueText) DBWIRE_NOEXCEPT;
/** Writes two texts to the database log.
 * @param handle in: a created handler (in-use check).
 * @param param1 in: sent in param1.
 * @param param2 in: sent in param2.
 * @param firstText in: the first text, sent with its zero byte.
 * @param secondText in: the second text, sent with its zero byte after the first.
 * @return 0 or the server's status; the library's codes above. */
DBWIRE_API int32_t DBWIRE_CALL WriteDbLog(int32_t handle, int32_t param1, int32_t param2, const char* firstText,
                                          const char* secondText) DBWIRE_NOEXCEPT;

/** The library's server version: the version of the servers it speaks to,
 * whose major, minor and build the check after connecting compares with the
 * server's. Read from the library's file: the FILEVERSION of its version
 * resource (on Linux, the version section of the library file), which the
 * build sets (DBWIRE_SERVER_VERSION, 1.0.0.0 by default) and dbwire-stamp
 * changes. It is not the library's release, the product version of
 * dbwire_version.h. No handler, no lock, no request.
 * @param versionKind out: receives 1 (the kind of version record filled).
 *        Null: ErrNoMemory, nothing written.
 * @param versionSize in: must be 16, sizeof(VersionRecord).
 * @param version out: receives major, minor, build and revision. Null:
 *        ErrNoMemory, nothing written.
 * @return 0; ErrBadReply when versionSize is not 16 or the version cannot be
 *         read (before the first CreateDbHandler, for one); ErrNoMemory. */
DBWIRE_API int32_t DBWIRE_CALL GetOrvVersion(int32_t* versionKind, int32_t versionSize,
                                             VersionRecord* version) DBWIRE_NOEXCEPT;

/** @} */

/** @name Extension packages
 * Results are 0, the server's status, or one of the library's codes (ErrBusy,
 * ErrBadHandle, ErrNotConnected, ErrNoMemory, ErrBadReply, ErrPeerClosed, a
 * transport code). A null packageName or functionName is refused with
 * ErrNoMemory before anything is sent.
 */
/** @{ */

/** Opens an extension package on the server.
 * @param handle in: a connected handler.
 * @param packageName in: the package's name, sent with its zero byte.
 * @return 0 or the server's status; the library's codes above. */
DBWIRE_API int32_t DBWIRE_CALL OpenExtPackage(int32_t handle, const char* packageName) DBWIRE_NOEXCEPT;
/** Closes an extension package.
 * @param handle in: a connected handler.
 * @param packageName in: the package's name, sent with its zero byte.
 * @return 0 or the server's status; the library's codes above. */
DBWIRE_API int32_t DBWIRE_CALL CloseExtPackage(int32_t handle, const char* packageName) DBWIRE_NOEXCEPT;
/** Calls a function of a package. Once the frame's checks pass, *result is
 * set to null and *resultLength to 0 before the exchange, so on every outcome
 * but a zero status with data they stay so; on a zero status with data,
 * *result is a new block holding the answer and *resultLength its byte count.
 * @param handle in: a connected handler.
 * @param packageName in: the package's name, sent with its zero byte.
 * @param functionName in: the function's name, sent with its zero byte.
 * @param data in: the argument's bytes (not read when *resultLength is 0).
 * @param result out: receives the answer's new block (FreePtr). Null: ErrNoMemory, nothing sent.
 * @param resultLength in/out: in, the argument's byte count (at most
 *        2147483647); out, the answer's byte count. Null, or a null data
 *        with a non-zero count: ErrNoMemory, nothing sent.
 * @return 0 or the server's status; the library's codes above. */
DBWIRE_API int32_t DBWIRE_CALL CallExtFnc(int32_t handle, const char* packageName, const char* functionName,
                                          const void* data, void** result,
                                          uint32_t* resultLength) DBWIRE_NOEXCEPT;

/** @} */

#endif /* DBWIRE_H */
