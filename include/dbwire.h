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
  int32_t blockSize;     /**< 251 in a current block */
  int32_t blockVersion;  /**< 4 in a current block; older blocks are upgraded */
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

/** The library's own version, as GetOrvVersion reports it. */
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
 */
/** @{ */

/** Creates a handler (not connected) and stores its number (0 to 255) in
 * *handle. ErrNoFreeHandle when all 256 are taken (*handle then holds 256). */
DBWIRE_API int32_t DBWIRE_CALL CreateDbHandler(int32_t* handle) DBWIRE_NOEXCEPT;
/** Logs off (sends the log-off request when connected), closes the connection
 * and frees the slot; returns the log-off result (ErrNotConnected for a
 * handler that never connected). The slot is free afterwards in every case. */
DBWIRE_API int32_t DBWIRE_CALL FreeDbHandler(int32_t handle) DBWIRE_NOEXCEPT;
/** The same as FreeDbHandler. */
DBWIRE_API int32_t DBWIRE_CALL LogoffUser(int32_t handle) DBWIRE_NOEXCEPT;
/** Releases a result block of the library; ErrNoMemory for null. */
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
 * is created, "process" or "handler"). 0; ErrCallLockInUse while any handler
 * lives (nothing changes); ErrNotSupported for another mode. */
DBWIRE_API int32_t DBWIRE_CALL DbwireSetCallLock(int32_t mode) DBWIRE_NOEXCEPT;

/** @} */

/** @name Logon, connection and events
 */
/** @{ */

/** Creates a handler, makes it the default handler (used by SetOpenMode,
 * InitUser, UserLogon, ServerLog), connects it to address and checks the
 * server's version. modeText "init_ex" selects the logon with a LogonBlock.
 * The last three arguments are ignored. */
DBWIRE_API int32_t DBWIRE_CALL RemoteParams(const char* modeText, const char* address,
                                            int32_t ignored1, int32_t ignored2,
                                            int32_t ignored3) DBWIRE_NOEXCEPT;
/** Sets the open mode of the default handler: kept for the LogonBlock logon
 * (nothing sent) or sent to the server. Texts longer than 31 characters are
 * cut at 31; a null text counts as empty. */
DBWIRE_API int32_t DBWIRE_CALL SetOpenMode(const char* modeText, int32_t flag1, int32_t flag2,
                                           const char* text2, int32_t flag3) DBWIRE_NOEXCEPT;
/** Logs the default handler on with four texts; returns the handler number
 * (0 to 255) on success. Texts longer than 31 characters are cut at 31 in the
 * logon block; a null text counts as empty. */
DBWIRE_API int32_t DBWIRE_CALL InitUser(const char* text1, const char* text2, const char* text3,
                                        const char* text4) DBWIRE_NOEXCEPT;
/** Connects the handler to the block's serverAddress (with the version check)
 * and logs on with the block; older blocks are upgraded to 251 bytes. */
DBWIRE_API int32_t DBWIRE_CALL InitUserEx(int32_t handle, const LogonBlock* block) DBWIRE_NOEXCEPT;
/** Connects the handler and checks the server's version; no logon. */
DBWIRE_API int32_t DBWIRE_CALL Connect(int32_t handle, const char* address) DBWIRE_NOEXCEPT;
/** Not provided: ErrNotSupported (ErrBadHandle before RemoteParams). */
DBWIRE_API int32_t DBWIRE_CALL UserLogon(int32_t ignored1, int32_t ignored2) DBWIRE_NOEXCEPT;
DBWIRE_API int32_t DBWIRE_CALL ServerLog(int32_t ignored1, int32_t ignored2) DBWIRE_NOEXCEPT;
/** Events: the library delivers none. */
DBWIRE_API int32_t DBWIRE_CALL SetEventPtr(int32_t handle, void* ignored) DBWIRE_NOEXCEPT;
DBWIRE_API int32_t DBWIRE_CALL SetEventCookie(int32_t handle, int32_t ignored) DBWIRE_NOEXCEPT;
/** Locked. Stores null in *events and 0 in *eventsSize. */
DBWIRE_API int32_t DBWIRE_CALL GetEvents(int32_t handle, void** events,
                                         int32_t* eventsSize) DBWIRE_NOEXCEPT;

/** @} */

/** @name Databases
 * All locked. The result is the server's status; the library keeps no record
 * of which databases are open.
 */
/** @{ */

/** Database numbers 0 to DBWIRE_DATABASE_COUNT - 1 name the entries of the
 * deployment's database name table (fixed when the library is built). */
#define DBWIRE_DATABASE_COUNT 25
/** Opens database dbNumber under dbName (sent with its zero byte) in openMode.
 * A null dbName is refused with ErrNoMemory; nothing is sent. */
DBWIRE_API int32_t DBWIRE_CALL OpenDbExA(int32_t handle, int32_t dbNumber, const char* dbName,
                                         int32_t openMode) DBWIRE_NOEXCEPT;
/** OpenDbExA with openMode 1. */
DBWIRE_API int32_t DBWIRE_CALL OpenDbEx(int32_t handle, int32_t dbNumber, const char* dbName) DBWIRE_NOEXCEPT;
/** OpenDbEx with the table's name for dbNumber. A number outside 0 to
 * DBWIRE_DATABASE_COUNT - 1 has no name: ErrNameEmpty, nothing is sent. */
DBWIRE_API int32_t DBWIRE_CALL OpenDb(int32_t handle, int32_t dbNumber) DBWIRE_NOEXCEPT;
DBWIRE_API int32_t DBWIRE_CALL CloseDb(int32_t handle, int32_t dbNumber) DBWIRE_NOEXCEPT;

/** @} */

/** @name Records
 * All locked except New, Modify and Delete, which take the lock of the export
 * they call. param1 to param3 travel unchanged. Byte counts and pointers: a
 * negative count, or a null pointer with a non-zero count, is refused with
 * ErrNoMemory and nothing is sent. A null integer or length output is skipped
 * (the request is still made); a null destination for reply data gives
 * ErrNoMemory after the exchange. Outputs are written only on a zero status,
 * except where a comment says otherwise. Result blocks belong to the caller,
 * who frees them with FreePtr; a reply without data still yields a
 * (zero-length) block.
 */
/** @{ */

/** In place: *record holds the address of a buffer of recordLength bytes. The
 * bytes are sent, and the reply data overwrites them (at most recordLength
 * bytes; the count that came back is not reported). The variable *record
 * itself is not changed. With recordLength 0 and a null buffer the request is
 * made, and the result is ErrNoMemory (the reply has no destination). */
DBWIRE_API int32_t DBWIRE_CALL NewRec(int32_t handle, int32_t param1, int32_t param2, int32_t recordLength,
                                      void* const* record) DBWIRE_NOEXCEPT;
DBWIRE_API int32_t DBWIRE_CALL DelRec(int32_t handle, int32_t param1, int32_t param2, int32_t recordLength,
                                      void* const* record) DBWIRE_NOEXCEPT;
DBWIRE_API int32_t DBWIRE_CALL ModRec(int32_t handle, int32_t param1, int32_t param2, int32_t recordLength,
                                      void* const* record) DBWIRE_NOEXCEPT;
DBWIRE_API int32_t DBWIRE_CALL FindRec(int32_t handle, int32_t param1, int32_t param2, int32_t recordLength,
                                       void* const* record) DBWIRE_NOEXCEPT;
DBWIRE_API int32_t DBWIRE_CALL FindRecNext(int32_t handle, int32_t param1, int32_t param2, int32_t recordLength,
                                           void* const* record) DBWIRE_NOEXCEPT;
DBWIRE_API int32_t DBWIRE_CALL FindRecPrev(int32_t handle, int32_t param1, int32_t param2, int32_t recordLength,
                                           void* const* record) DBWIRE_NOEXCEPT;
/** New block: recordLength is sent as a size hint (any value, no data), and
 * the record comes back in a new result block stored in *result; its byte
 * count is not reported. */
DBWIRE_API int32_t DBWIRE_CALL FirstRec(int32_t handle, int32_t param1, int32_t param2, int32_t recordLength,
                                        void** result) DBWIRE_NOEXCEPT;
DBWIRE_API int32_t DBWIRE_CALL LastRec(int32_t handle, int32_t param1, int32_t param2, int32_t recordLength,
                                       void** result) DBWIRE_NOEXCEPT;
DBWIRE_API int32_t DBWIRE_CALL NextRec(int32_t handle, int32_t param1, int32_t param2, int32_t recordLength,
                                       void** result) DBWIRE_NOEXCEPT;
DBWIRE_API int32_t DBWIRE_CALL PrevRec(int32_t handle, int32_t param1, int32_t param2, int32_t recordLength,
                                       void** result) DBWIRE_NOEXCEPT;
DBWIRE_API int32_t DBWIRE_CALL ReadCurrentRec(int32_t handle, int32_t param1, int32_t param2,
                                              int32_t recordLength, void** result) DBWIRE_NOEXCEPT;
/** Split, two blocks: *recordLength (read, not changed; sent as a size hint)
 * is the size of the record part. The first *recordLength bytes of the reply
 * come back in a new block stored in *record, the rest in a second new block
 * stored in *rest, whose byte count is stored in *restLength. A reply shorter
 * than the record part, or a block that cannot be allocated, gives
 * ErrNoMemory with *restLength holding the (negative) difference and null in
 * *record and *rest: no block is handed out then. A null recordLength or a
 * negative *recordLength is refused with ErrNoMemory; nothing is sent. */
DBWIRE_API int32_t DBWIRE_CALL FirstRecEx(int32_t handle, int32_t param1, int32_t param2,
                                          const int32_t* recordLength, void** record, int32_t* restLength,
                                          void** rest) DBWIRE_NOEXCEPT;
DBWIRE_API int32_t DBWIRE_CALL LastRecEx(int32_t handle, int32_t param1, int32_t param2,
                                         const int32_t* recordLength, void** record, int32_t* restLength,
                                         void** rest) DBWIRE_NOEXCEPT;
DBWIRE_API int32_t DBWIRE_CALL NextRecEx(int32_t handle, int32_t param1, int32_t param2,
                                         const int32_t* recordLength, void** record, int32_t* restLength,
                                         void** rest) DBWIRE_NOEXCEPT;
DBWIRE_API int32_t DBWIRE_CALL PrevRecEx(int32_t handle, int32_t param1, int32_t param2,
                                         const int32_t* recordLength, void** record, int32_t* restLength,
                                         void** rest) DBWIRE_NOEXCEPT;
/** Split, in place: record is a buffer of recordLength bytes (not a pointer
 * variable). Its bytes are sent; the first recordLength bytes of the reply
 * overwrite them and the rest comes back in a new block stored in *rest, its
 * byte count in *restLength. When the rest block cannot be made (a reply
 * shorter than recordLength, or no memory) the result is ErrNoMemory,
 * *restLength holds the difference, *rest null, and the buffer is unchanged. */
DBWIRE_API int32_t DBWIRE_CALL FindRecEx(int32_t handle, int32_t param1, int32_t param2, int32_t recordLength,
                                         void* record, int32_t* restLength, void** rest) DBWIRE_NOEXCEPT;
/** *resultLength is sent as a size hint (a null resultLength is refused with
 * ErrNoMemory); the records come back in a new block stored in *result, its
 * byte count in *resultLength. */
DBWIRE_API int32_t DBWIRE_CALL GetAllRec(int32_t handle, int32_t param1, int32_t param2, uint32_t* resultLength,
                                         void** result) DBWIRE_NOEXCEPT;
/** Sends keyLength bytes of key; the record comes back in a new block stored
 * in *result, its byte count not reported. */
DBWIRE_API int32_t DBWIRE_CALL FindByKey(int32_t handle, int32_t param1, int32_t param2, int32_t keyLength,
                                         const void* key, int32_t param3, void** result) DBWIRE_NOEXCEPT;
/** Store the server's count or size in *count or *size. */
DBWIRE_API int32_t DBWIRE_CALL GetCount(int32_t handle, int32_t param1, int32_t param2,
                                        int32_t* count) DBWIRE_NOEXCEPT;
DBWIRE_API int32_t DBWIRE_CALL GetRecSize(int32_t handle, int32_t param1, int32_t param2,
                                          int32_t* size) DBWIRE_NOEXCEPT;
/** Sends valueLength bytes of firstValue followed by valueLength bytes of
 * secondValue and stores the server's count in *count. Whenever a reply
 * arrives *count is written: with 0 when the result is a non-zero server
 * status. */
DBWIRE_API int32_t DBWIRE_CALL GetConditionedCount(int32_t handle, int32_t param1, int32_t param2, int32_t* count,
                                                   int32_t valueLength, const void* firstValue,
                                                   const void* secondValue, int32_t param3) DBWIRE_NOEXCEPT;
DBWIRE_API int32_t DBWIRE_CALL StepToRelative(int32_t handle, int32_t param1, int32_t param2,
                                              int32_t param3) DBWIRE_NOEXCEPT;
/** NewRec, ModRec and DelRec with the length taken from *recordLength (not
 * changed; a null recordLength is refused with ErrNoMemory). The last two
 * arguments are ignored. No lock of their own: the called export's applies. */
DBWIRE_API int32_t DBWIRE_CALL New(int32_t handle, int32_t param1, int32_t param2, const int32_t* recordLength,
                                   void* const* record, int32_t ignored1, int32_t ignored2) DBWIRE_NOEXCEPT;
DBWIRE_API int32_t DBWIRE_CALL Modify(int32_t handle, int32_t param1, int32_t param2, const int32_t* recordLength,
                                      void* const* record, int32_t ignored1, int32_t ignored2) DBWIRE_NOEXCEPT;
DBWIRE_API int32_t DBWIRE_CALL Delete(int32_t handle, int32_t param1, int32_t param2, const int32_t* recordLength,
                                      void* const* record, int32_t ignored1, int32_t ignored2) DBWIRE_NOEXCEPT;

/** @} */

/** @name Key searches and lists
 * All locked except FindListOr and Find, which take FindList's lock. Byte
 * counts, pointers, null outputs and result blocks as for records above.
 */
/** @{ */

/** Key list searches: *keyLength (read) is the byte count of the key whose
 * address the variable *key holds (*key is not changed). The list comes back
 * in a new block stored in *result, and *keyLength is overwritten with its
 * byte count. A null keyLength, or a count of 2^31 or more (a negative int),
 * is refused with ErrNoMemory; nothing is sent. */
DBWIRE_API int32_t DBWIRE_CALL FindList(int32_t handle, uint32_t* keyLength, void* const* key, void** result,
                                        int32_t param1, int32_t param2, int32_t param3) DBWIRE_NOEXCEPT;
/** FindList under older names. */
DBWIRE_API int32_t DBWIRE_CALL FindListOr(int32_t handle, uint32_t* keyLength, void* const* key, void** result,
                                          int32_t param1, int32_t param2, int32_t param3) DBWIRE_NOEXCEPT;
DBWIRE_API int32_t DBWIRE_CALL Find(int32_t handle, uint32_t* keyLength, void* const* key, void** result,
                                    int32_t param1, int32_t param2, int32_t param3) DBWIRE_NOEXCEPT;
DBWIRE_API int32_t DBWIRE_CALL FindGreater(int32_t handle, uint32_t* keyLength, void* const* key, void** result,
                                           int32_t param1, int32_t param2, int32_t param3) DBWIRE_NOEXCEPT;
DBWIRE_API int32_t DBWIRE_CALL FindLess(int32_t handle, uint32_t* keyLength, void* const* key, void** result,
                                        int32_t param1, int32_t param2, int32_t param3) DBWIRE_NOEXCEPT;
/** Sends the *keyLength bytes of firstKey followed by as many of secondKey
 * (note the argument order); the list comes back as for FindList, its byte
 * count in *keyLength. */
DBWIRE_API int32_t DBWIRE_CALL FindBetween(int32_t handle, int32_t param1, int32_t param2, const void* firstKey,
                                           const void* secondKey, void** result, int32_t param3,
                                           uint32_t* keyLength) DBWIRE_NOEXCEPT;
/** The list comes back in a new block stored in *result, its byte count in
 * *resultLength. */
DBWIRE_API int32_t DBWIRE_CALL GetList(int32_t handle, int32_t param1, int32_t param2, uint32_t* resultLength,
                                       void** result) DBWIRE_NOEXCEPT;
DBWIRE_API int32_t DBWIRE_CALL DefineKey(int32_t handle, int32_t param1, int32_t param2,
                                         int32_t param3) DBWIRE_NOEXCEPT;
/** dataLength is sent as a size hint (any value, no data). Only the low 8 bits
 * of param2 count: they are sent as a signed byte (200 is sent as -56). The
 * data comes back in a new block stored in *result, its byte count in
 * *resultLength. */
DBWIRE_API int32_t DBWIRE_CALL FindData(int32_t handle, uint32_t* resultLength, void** result, int32_t dataLength,
                                        int32_t param3, int32_t param1, int32_t param2) DBWIRE_NOEXCEPT;
/** Sends dataLength bytes from the address that the variable *data holds (*data
 * is not changed) and stores the server's answer in *value. param2 as for
 * FindData. */
DBWIRE_API int32_t DBWIRE_CALL WriteData(int32_t handle, int32_t dataLength, void* const* data, int32_t* value,
                                         int32_t param1, int32_t param2) DBWIRE_NOEXCEPT;

/** @} */

/** @name Relation groups
 */
/** @{ */

/** All locked. The arguments travel unchanged; the result is the server's
 * status. No data comes back. */
DBWIRE_API int32_t DBWIRE_CALL NewRelationGroup(int32_t handle, int32_t param1, int32_t param2) DBWIRE_NOEXCEPT;
DBWIRE_API int32_t DBWIRE_CALL AddRelationGroup(int32_t handle, int32_t param1, int32_t param2) DBWIRE_NOEXCEPT;
/** The seven values go to the server, in this order, as a 28-byte link of
 * little-endian integers. AddChild differs from AddParent only in what the
 * server does with the link. */
DBWIRE_API int32_t DBWIRE_CALL AddParent(int32_t handle, int32_t value1, int32_t value2, int32_t value3,
                                         int32_t value4, int32_t value5, int32_t value6,
                                         int32_t value7) DBWIRE_NOEXCEPT;
DBWIRE_API int32_t DBWIRE_CALL AddChild(int32_t handle, int32_t value1, int32_t value2, int32_t value3,
                                        int32_t value4, int32_t value5, int32_t value6,
                                        int32_t value7) DBWIRE_NOEXCEPT;
DBWIRE_API int32_t DBWIRE_CALL SetRelationGroup(int32_t handle, int32_t param1, int32_t param2,
                                                int32_t param3) DBWIRE_NOEXCEPT;

/** @} */

/** @name Transactions, locks and counters
 * All locked. Transactions and locks live on the server; the library keeps
 * no state and checks no order. Byte counts and pointers: a negative count,
 * or a null pointer with a non-zero count, is refused with ErrNoMemory and
 * nothing is sent. A null integer output is skipped (the request is still
 * made); a null destination for reply data gives ErrNoMemory after the
 * exchange. Outputs are written only on a zero status.
 */
/** @{ */

/** Sends name (with its zero byte) followed by dataLength bytes of data. A
 * null name is refused with ErrNoMemory. */
DBWIRE_API int32_t DBWIRE_CALL BeginTransaction(int32_t handle, const char* name, int32_t dataLength,
                                                const void* data) DBWIRE_NOEXCEPT;
/** Sends dataLength bytes of data. */
DBWIRE_API int32_t DBWIRE_CALL AddToTransaction(int32_t handle, int32_t dataLength, const void* data) DBWIRE_NOEXCEPT;
DBWIRE_API int32_t DBWIRE_CALL EndTransaction(int32_t handle, int32_t param1) DBWIRE_NOEXCEPT;
/** Sends dataLength bytes of data. */
DBWIRE_API int32_t DBWIRE_CALL LockRecords(int32_t handle, int32_t dataLength, const void* data) DBWIRE_NOEXCEPT;
DBWIRE_API int32_t DBWIRE_CALL UnlockRecords(int32_t handle) DBWIRE_NOEXCEPT;
DBWIRE_API int32_t DBWIRE_CALL LockRecord(int32_t handle, int32_t param1, int32_t param2,
                                          int32_t param3) DBWIRE_NOEXCEPT;
DBWIRE_API int32_t DBWIRE_CALL UnlockRecord(int32_t handle, int32_t param1, int32_t param2,
                                            int32_t param3) DBWIRE_NOEXCEPT;

/** The most bytes WhoMadeLock copies into ownerInfo: one UserInfoRecord, the
 * server's entry for a connection (here: the one that holds the lock). */
#define DBWIRE_WHO_MADE_LOCK_MAX 377
DBWIRE_STATIC_ASSERT(DBWIRE_WHO_MADE_LOCK_MAX == sizeof(UserInfoRecord), who_made_lock_max);
/** Copies the reply data (who holds the lock) into ownerInfo. The call takes
 * no capacity: ownerInfo must hold DBWIRE_WHO_MADE_LOCK_MAX bytes, and a
 * longer reply is cut there. The byte count is not reported; bytes beyond a
 * shorter reply are left as they were. */
DBWIRE_API int32_t DBWIRE_CALL WhoMadeLock(int32_t handle, int32_t param1, int32_t param2, int32_t param3,
                                           void* ownerInfo) DBWIRE_NOEXCEPT;
/** Stores the lock list in a new result block (*result, freed by the caller
 * with FreePtr) and its byte count in *resultLength. A reply without data
 * still yields a (zero-length) block. */
DBWIRE_API int32_t DBWIRE_CALL GetRecLocks(int32_t handle, uint32_t* resultLength, void** result) DBWIRE_NOEXCEPT;
/** Stores the server's integer answer (the reply's length field) in *value. */
DBWIRE_API int32_t DBWIRE_CALL IncSysFld(int32_t handle, int32_t param1, int32_t param2, int32_t param3,
                                         int32_t* value) DBWIRE_NOEXCEPT;
/** *record holds the address of a record buffer of recordLength bytes: it is
 * sent and then overwritten by the reply data, at most recordLength bytes.
 * The variable *record itself is not changed. */
DBWIRE_API int32_t DBWIRE_CALL IncFld(int32_t handle, int32_t param1, int32_t param2, int32_t param3,
                                      int32_t recordLength, void* const* record) DBWIRE_NOEXCEPT;
DBWIRE_API int32_t DBWIRE_CALL isFalse(int32_t handle) DBWIRE_NOEXCEPT;

/** @} */

/** @name Blobs and blob streams
 * The blob exports are locked with the full handler check; the stream
 * exports and TruncateFile are locked with the in-use check. Blob, stream and
 * other numbers are the server's. Byte counts, pointers and null outputs as
 * for transactions above. Result blocks are freed by the caller with FreePtr;
 * a reply without data still yields a (zero-length) block.
 */
/** @{ */

/** The database that FindBlob, NewBlob and DelBlob use. */
#define DBWIRE_BLOB_DATABASE 13

/** Reads blob blobId of database dbNumber into a new result block (*result)
 * and its byte count (*resultLength). */
DBWIRE_API int32_t DBWIRE_CALL FindBlobEx(int32_t handle, int32_t dbNumber, int32_t blobId,
                                          uint32_t* resultLength, void** result) DBWIRE_NOEXCEPT;
/** FindBlobEx on DBWIRE_BLOB_DATABASE. */
DBWIRE_API int32_t DBWIRE_CALL FindBlob(int32_t handle, int32_t blobId, uint32_t* resultLength,
                                        void** result) DBWIRE_NOEXCEPT;
/** Stores dataLength bytes of data as a new blob of database dbNumber and its
 * number in *blobId. */
DBWIRE_API int32_t DBWIRE_CALL NewBlobEx(int32_t handle, int32_t dbNumber, int32_t* blobId, int32_t dataLength,
                                         const void* data) DBWIRE_NOEXCEPT;
/** NewBlobEx on DBWIRE_BLOB_DATABASE. */
DBWIRE_API int32_t DBWIRE_CALL NewBlob(int32_t handle, int32_t* blobId, int32_t dataLength,
                                       const void* data) DBWIRE_NOEXCEPT;
DBWIRE_API int32_t DBWIRE_CALL DelBlobEx(int32_t handle, int32_t dbNumber, int32_t blobId) DBWIRE_NOEXCEPT;
/** DelBlobEx on DBWIRE_BLOB_DATABASE. */
DBWIRE_API int32_t DBWIRE_CALL DelBlob(int32_t handle, int32_t blobId) DBWIRE_NOEXCEPT;
/** Sends name with its zero byte; a null name is refused with ErrNoMemory. */
DBWIRE_API int32_t DBWIRE_CALL OpenBlob(int32_t handle, int32_t param1, const char* name) DBWIRE_NOEXCEPT;
DBWIRE_API int32_t DBWIRE_CALL TruncateFile(int32_t handle, int32_t param1, int32_t param2) DBWIRE_NOEXCEPT;
/** Sends *value and stores the server's answer in *value whenever a reply
 * arrives, also when the result is a non-zero server status; only a failed
 * exchange leaves it unchanged. A null value is refused with ErrNoMemory. */
DBWIRE_API int32_t DBWIRE_CALL CreateBlobStream(int32_t handle, int32_t param1, int32_t* value) DBWIRE_NOEXCEPT;
/** Sends dataLength bytes of data to the stream (0: a request with no data). */
DBWIRE_API int32_t DBWIRE_CALL WriteBlobStream(int32_t handle, int32_t stream, int32_t dataLength,
                                               const void* data) DBWIRE_NOEXCEPT;
/** Reads the next piece of the stream into a new result block (*result) and
 * its byte count (*resultLength). */
DBWIRE_API int32_t DBWIRE_CALL ReadBlobStream(int32_t handle, int32_t stream, uint32_t* resultLength,
                                              void** result) DBWIRE_NOEXCEPT;
DBWIRE_API int32_t DBWIRE_CALL CloseBlobStream(int32_t handle, int32_t stream, int32_t param2) DBWIRE_NOEXCEPT;
DBWIRE_API int32_t DBWIRE_CALL DestroyBlobStream(int32_t handle, int32_t stream) DBWIRE_NOEXCEPT;

/** @} */

/** @name Users and statuses
 */
/** @{ */

/** GetUserInfo's buffer comes with no capacity: at most this many bytes (one
 * UserInfoRecord) are copied into it, whatever the server sends. */
#define DBWIRE_USER_INFO_MAX 377

/** Locked. Reads this connection's entry from the server into buffer, which
 * must hold DBWIRE_USER_INFO_MAX bytes; a longer reply is cut there. A null
 * buffer gives ErrNoMemory after the request. */
DBWIRE_API int32_t DBWIRE_CALL GetUserInfo(int32_t handle, void* buffer) DBWIRE_NOEXCEPT;
/** Locked. Sends record as this connection's entry, after writing the
 * connection's logonResult, clientTag and clientId, mark1 = mark2 = 1 and
 * keepFlag = 0 into it (the record keeps them). Not connected: ErrNotConnected
 * and the record untouched. A null record: ErrNoMemory, nothing sent. */
DBWIRE_API int32_t DBWIRE_CALL SetUserInfo(int32_t handle, UserInfoRecord* record) DBWIRE_NOEXCEPT;
/** Locked. The server's user limit: the reply's status is the result, whatever
 * its value (or a library or transport code). */
DBWIRE_API int32_t DBWIRE_CALL GetMaxuser(int32_t handle) DBWIRE_NOEXCEPT;
/** Locked. The status list: UserInfoRecord entries back to back in a new
 * result block stored in *result (release it with FreePtr), its byte count in
 * *resultLength (the entries are *resultLength / 377). A null result gives
 * ErrNoMemory after the request; a null resultLength is skipped. */
DBWIRE_API int32_t DBWIRE_CALL GetStatuses(int32_t handle, void** result,
                                           uint32_t* resultLength) DBWIRE_NOEXCEPT;
/** Locked. Logs off the connection of entry (only its clientId is read),
 * normally an entry of the status list. A null entry: ErrNoMemory. */
DBWIRE_API int32_t DBWIRE_CALL KillUser(int32_t handle, const UserInfoRecord* entry) DBWIRE_NOEXCEPT;
/** Locked. Not provided: ErrNotSupported (ErrBusy when the lock is not had);
 * nothing is sent. */
DBWIRE_API int32_t DBWIRE_CALL GetUserStatus(int32_t handle, int32_t ignored) DBWIRE_NOEXCEPT;
DBWIRE_API int32_t DBWIRE_CALL GetUserCount(void) DBWIRE_NOEXCEPT;
DBWIRE_API int32_t DBWIRE_CALL RefreshUser(int32_t ignored) DBWIRE_NOEXCEPT;

/** @} */

/** @name Database maintenance
 * All locked. Texts are sent with their zero byte, unread; a null text is
 * refused with ErrNoMemory before anything is sent, as are a negative
 * dataLength and a null data with a non-zero dataLength. Results are 0, a
 * library or transport code, or the server's status.
 */
/** @{ */

/** Archives the database (nothing but the request). */
DBWIRE_API int32_t DBWIRE_CALL ArchiveDb(int32_t handle) DBWIRE_NOEXCEPT;
/** Restores the archive of that name. */
DBWIRE_API int32_t DBWIRE_CALL RestoreArchive(int32_t handle, const char* name) DBWIRE_NOEXCEPT;
/** Creates a database from the three texts. */
DBWIRE_API int32_t DBWIRE_CALL CreateDatabase(int32_t handle, const char* firstText,
                                              const char* secondText,
                                              const char* thirdText) DBWIRE_NOEXCEPT;
/** Logs off the other connections of this handler's user (the status list's
 * entries with the same fourth logon text, ignoring letter case, other than
 * this connection and those with keepFlag set), then drops the database. When
 * the status list cannot be had, its result is returned and nothing is
 * dropped. A null name: ErrNoMemory before anything is sent. */
DBWIRE_API int32_t DBWIRE_CALL DropDatabase(int32_t handle, const char* name) DBWIRE_NOEXCEPT;
/** Creates the tablespace of that name. */
DBWIRE_API int32_t DBWIRE_CALL CreateTablespace(int32_t handle, const char* name) DBWIRE_NOEXCEPT;
/** Reindexes; param1 is forwarded unread. */
DBWIRE_API int32_t DBWIRE_CALL Reindex(int32_t handle, int32_t param1) DBWIRE_NOEXCEPT;
/** Restores timestamps as the three texts say. */
DBWIRE_API int32_t DBWIRE_CALL RestoreTimestamps(int32_t handle, const char* firstText,
                                                 const char* secondText,
                                                 const char* thirdText) DBWIRE_NOEXCEPT;
/** Asks about a file named by two texts; on success the reply's three
 * integers go to *result1, *result2, *result3 (a null one is skipped). */
DBWIRE_API int32_t DBWIRE_CALL GetV3FileInfo(int32_t handle, const char* firstText,
                                             const char* secondText, int32_t* result1,
                                             int32_t* result2, int32_t* result3) DBWIRE_NOEXCEPT;
/** The binary descriptors of name in a new result block in *result (release
 * with FreePtr), its byte count in *resultLength. A null result gives
 * ErrNoMemory after the request; a null resultLength is skipped. */
DBWIRE_API int32_t DBWIRE_CALL GetAllBinaryDescriptor(int32_t handle, const char* name,
                                                      void** result,
                                                      uint32_t* resultLength) DBWIRE_NOEXCEPT;
/** Restructures with the dataLength bytes of data, for the database name, or
 * without a name when name is null or empty. */
DBWIRE_API int32_t DBWIRE_CALL Restructure(int32_t handle, const char* name, const void* data,
                                           int32_t dataLength) DBWIRE_NOEXCEPT;

/** @} */

/** @name SQL, cursors and bookmarks
 * All locked. Results are 0, a library or transport code, or the server's
 * status; on a non-zero status no output is touched. Blocks stored in the
 * outputs are result blocks, each released with FreePtr. A null block output
 * gives ErrNoMemory after the request; a null integer output is skipped.
 */
/** @{ */

/** Sends a statement (with its zero byte); param1 is forwarded. A null
 * sqlText: ErrNoMemory, nothing sent. */
DBWIRE_API int32_t DBWIRE_CALL SqlOperation(int32_t handle, const char* sqlText,
                                            int32_t param1) DBWIRE_NOEXCEPT;
/** Fetches a result: its text (zero-terminated) in a new block in *text, its
 * data in a new block in *result and the data's byte count in *resultLength.
 * A reply with no zero byte in its data (or no data) has no text:
 * ErrBadReply, outputs untouched. The two ignored arguments are not sent. */
DBWIRE_API int32_t DBWIRE_CALL SqlGetResult(int32_t handle, int32_t ignored1, int32_t ignored2,
                                            void** result, int32_t* resultLength,
                                            char** text) DBWIRE_NOEXCEPT;
/** Fetches a result as one new block in *result; its byte count is not
 * passed back. */
DBWIRE_API int32_t DBWIRE_CALL SqlGetResultText(int32_t handle, void** result) DBWIRE_NOEXCEPT;
/** Creates a cursor; the server's answer (the reply's payloadLength field)
 * goes to *value. */
DBWIRE_API int32_t DBWIRE_CALL CursorCreate(int32_t handle, int32_t param1, int32_t param2,
                                            int32_t param3, int32_t* value) DBWIRE_NOEXCEPT;
DBWIRE_API int32_t DBWIRE_CALL CursorDrop(int32_t handle, int32_t cursor) DBWIRE_NOEXCEPT;
/** Works on a cursor; dataLength is an argument for the server (no bytes are
 * sent). The answer in a new block in *result; its byte count is not passed
 * back. */
DBWIRE_API int32_t DBWIRE_CALL CursorOperation(int32_t handle, int32_t cursor, int32_t param2,
                                               int32_t dataLength, void** result) DBWIRE_NOEXCEPT;
/** Creates a bookmark; the server's answer (the reply's payloadLength field)
 * goes to *value. */
DBWIRE_API int32_t DBWIRE_CALL BookmarkCreate(int32_t handle, int32_t param1, int32_t param2,
                                              int32_t* value) DBWIRE_NOEXCEPT;
DBWIRE_API int32_t DBWIRE_CALL BookmarkDrop(int32_t handle, int32_t bookmark) DBWIRE_NOEXCEPT;
DBWIRE_API int32_t DBWIRE_CALL BookmarkOperation(int32_t handle, int32_t bookmark,
                                                 int32_t param2) DBWIRE_NOEXCEPT;

/** @} */

/** @name Server information and parameters
 */
/** @{ */

/** RaimaStatistic's buffer comes with no capacity: at most this many bytes are
 * copied into it, whatever the server sends. */
#define DBWIRE_STATISTIC_MAX 4096

/* Results are 0, a library or transport code, or the server's status; on a
 * non-zero status no output is touched. Blocks stored in *result are result
 * blocks, released with FreePtr; a null result gives ErrNoMemory after the
 * request, a null integer or length output is skipped. A null text is
 * refused with ErrNoMemory before anything is sent, as are a negative
 * dataLength and a null data with a non-zero dataLength. */

/** NOT locked. Server statistics selected by param1, copied into buffer,
 * which must hold DBWIRE_STATISTIC_MAX bytes (a longer reply is cut there);
 * a null buffer takes nothing and still returns 0. */
DBWIRE_API int32_t DBWIRE_CALL RaimaStatistic(int32_t handle, int32_t param1, int32_t ignored,
                                              void* buffer) DBWIRE_NOEXCEPT;
/** Locked. The description of database dbNumber in a new block, its byte
 * count in *resultLength. */
DBWIRE_API int32_t DBWIRE_CALL GetDbDescription(int32_t handle, int32_t dbNumber, void** result,
                                                uint32_t* resultLength) DBWIRE_NOEXCEPT;
/** Locked. The company data file in a new block, its byte count in
 * *resultLength. */
DBWIRE_API int32_t DBWIRE_CALL GetCompanyDataFile(int32_t handle, void** result,
                                                  uint32_t* resultLength) DBWIRE_NOEXCEPT;
/** Locked. The server's time in *serverTime. */
DBWIRE_API int32_t DBWIRE_CALL GetServerTime(int32_t handle, int32_t* serverTime) DBWIRE_NOEXCEPT;
/** Locked. Sends the dataLength bytes of data as the code block. */
DBWIRE_API int32_t DBWIRE_CALL SetCode(int32_t handle, int32_t dataLength,
                                       const void* data) DBWIRE_NOEXCEPT;
/** NOT locked. The service names in a new block, its byte count in
 * *resultLength, and the reply's accompanying integer in *value (stored even
 * when the block could not be made). */
DBWIRE_API int32_t DBWIRE_CALL GetServiceNames(int32_t handle, void** result,
                                               uint32_t* resultLength,
                                               int32_t* value) DBWIRE_NOEXCEPT;
/** Locked. The next number for name (1 to 30 characters) in *nextId. A null
 * or empty name: ErrNameEmpty; 31 characters or more: ErrNameTooLong (no more
 * than 31 bytes of it are read); nothing is sent then. */
DBWIRE_API int32_t DBWIRE_CALL GetNextId(int32_t handle, const char* name,
                                         int32_t* nextId) DBWIRE_NOEXCEPT;
/** Locked. The server parameter name in a new block; its byte count is not
 * passed back (the block's hidden terminator ends a text read from it). */
DBWIRE_API int32_t DBWIRE_CALL GetServerParam(int32_t handle, const char* name,
                                              void** result) DBWIRE_NOEXCEPT;
/** Locked. Sets the server parameter name to valueText. */
DBWIRE_API int32_t DBWIRE_CALL SetServerParam(int32_t handle, const char* name,
                                              const char* valueText) DBWIRE_NOEXCEPT;
/** Locked. Writes the two texts to the database log; param1 and param2 are
 * forwarded. */
DBWIRE_API int32_t DBWIRE_CALL WriteDbLog(int32_t handle, int32_t param1, int32_t param2,
                                          const char* firstText,
                                          const char* secondText) DBWIRE_NOEXCEPT;

/** The library's own version, read from its file's version resource. No
 * handler, no lock. versionSize must be 16; ErrBadReply when it is not or the
 * version cannot be read (before the first CreateDbHandler, for one); a null
 * versionKind or version: ErrNoMemory, nothing written. */
DBWIRE_API int32_t DBWIRE_CALL GetOrvVersion(int32_t* versionKind, int32_t versionSize,
                                             VersionRecord* version) DBWIRE_NOEXCEPT;

/** @} */

/** @name Extension packages
 * All locked. Results are 0, a library or transport code, or the server's
 * status. A null packageName or functionName is refused with ErrNoMemory
 * before anything is sent.
 */
/** @{ */

DBWIRE_API int32_t DBWIRE_CALL OpenExtPackage(int32_t handle, const char* packageName) DBWIRE_NOEXCEPT;
DBWIRE_API int32_t DBWIRE_CALL CloseExtPackage(int32_t handle, const char* packageName) DBWIRE_NOEXCEPT;
/** Calls functionName of packageName with the *resultLength bytes of data
 * (data is not read when the count is 0). Once the frame's checks pass,
 * *result is null and *resultLength 0 on every outcome but a zero status with
 * data: then *result is a new block holding the answer (release with FreePtr)
 * and *resultLength its byte count. A null result or resultLength, a null data
 * with a non-zero count, or a count above 2147483647: ErrNoMemory, nothing
 * sent. */
DBWIRE_API int32_t DBWIRE_CALL CallExtFnc(int32_t handle, const char* packageName,
                                          const char* functionName, const void* data,
                                          void** result, uint32_t* resultLength) DBWIRE_NOEXCEPT;

/** @} */

#endif /* DBWIRE_H */
