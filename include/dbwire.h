/*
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
 * different C runtimes.
 *
 * Threads: the exports marked "locked" are serialised by one process-wide,
 * re-entrant call mutex (a call that cannot take it within 5000 ms returns
 * ErrBusy). The others take no lock and must not run at the same time as any
 * other call of the process.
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

#ifdef __cplusplus
#define DBWIRE_API extern "C" DBWIRE_API_VISIBILITY
#define DBWIRE_NOEXCEPT noexcept
#else
#define DBWIRE_API extern DBWIRE_API_VISIBILITY
#define DBWIRE_NOEXCEPT
#endif

#ifdef __cplusplus
#define DBWIRE_STATIC_ASSERT(cond, tag) static_assert(cond, #tag)
#else
#define DBWIRE_STATIC_ASSERT(cond, tag) typedef char dbwire_assert_##tag[(cond) ? 1 : -1]
#endif

/* ---- result codes ----------------------------------------------------------- */
enum DbwireResult {
  DbwireOk = 0,
  ErrNoFreeHandle = 10008,    /* all 256 handler slots are taken */
  ErrBadHandle = 10014,       /* the handler number fails the slot check */
  ErrNotConnected = 10015,    /* no connection, or the peer closed before a reply began */
  ErrNoMemory = 10016,        /* memory exhausted; null block to FreePtr; reply data
                                 with no destination; a negative byte count or a null
                                 buffer with a non-zero count */
  ErrBadReply = 10036,        /* a malformed reply (shorter than a header, an announced
                                 length below 56, a payloadLength beyond the data
                                 received); GetOrvVersion cannot report the version */
  ErrNotSupported = 10038,    /* the operation is not provided by this library */
  ErrVersionMismatch = 10043, /* the version check after connecting failed */
  ErrBadAddress = 10048,      /* the server address text is rejected */
  ErrNameTooLong = 10049,     /* a name argument is longer than 30 characters */
  ErrNameEmpty = 10050,       /* a name argument is missing or empty */
  ErrBusy = 10054,            /* the call mutex was not obtained within 5000 ms */
  ErrPeerClosed = -20053      /* the peer closed the connection in the middle of a reply */
};
/* Transport codes: -(e + 10000) for the Windows Sockets error number e, e.g.
 * -20061 for a refused connection, -20054 for a reset, -21001 for a host name
 * that does not resolve. */

/* The server port used when the address text names none. */
#define DBWIRE_DEFAULT_PORT 39421

/* ---- record layouts (wire formats: packed, little-endian integers) ------------ */
#pragma pack(push, 1)

/* The logon parameter block given to InitUserEx; sent whole to the server. */
typedef struct LogonBlock {
  int32_t blockSize;     /* 251 in a current block */
  int32_t blockVersion;  /* 4 in a current block; older blocks are upgraded */
  char logonText1[32];
  char logonText2[32];
  char serverAddress[32]; /* host, IPv4 or IPv6 address, optional ":port" / "[v6]:port" */
  char logonText4[32];    /* identifies the user for DropDatabase's log-off */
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

/* One connection's entry: what the library sends about itself at logon, and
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

/* The library's own version, as GetOrvVersion reports it. */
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

/* ---- handlers and memory -------------------------------------------------------- */

/* Creates a handler (not connected) and stores its number (0 to 255) in
 * *handle. ErrNoFreeHandle when all 256 are taken (*handle then holds 256). */
DBWIRE_API int32_t DBWIRE_CALL CreateDbHandler(int32_t* handle) DBWIRE_NOEXCEPT;
/* Logs off (sends the log-off request when connected), closes the connection
 * and frees the slot; returns the log-off result (ErrNotConnected for a
 * handler that never connected). The slot is free afterwards in every case. */
DBWIRE_API int32_t DBWIRE_CALL FreeDbHandler(int32_t handle) DBWIRE_NOEXCEPT;
/* The same as FreeDbHandler. */
DBWIRE_API int32_t DBWIRE_CALL LogoffUser(int32_t handle) DBWIRE_NOEXCEPT;
/* Releases a result block of the library; ErrNoMemory for null. */
DBWIRE_API int32_t DBWIRE_CALL FreePtr(void* block) DBWIRE_NOEXCEPT;

/* ---- logon, connection and events ------------------------------------------------- */

/* Creates a handler, makes it the default handler (used by SetOpenMode,
 * InitUser, UserLogon, ServerLog), connects it to address and checks the
 * server's version. modeText "init_ex" selects the logon with a LogonBlock.
 * The last three arguments are ignored. */
DBWIRE_API int32_t DBWIRE_CALL RemoteParams(const char* modeText, const char* address,
                                            int32_t ignored1, int32_t ignored2,
                                            int32_t ignored3) DBWIRE_NOEXCEPT;
/* Sets the open mode of the default handler: kept for the LogonBlock logon
 * (nothing sent) or sent to the server. Texts longer than 31 characters are
 * cut at 31; a null text counts as empty. */
DBWIRE_API int32_t DBWIRE_CALL SetOpenMode(const char* modeText, int32_t flag1, int32_t flag2,
                                           const char* text2, int32_t flag3) DBWIRE_NOEXCEPT;
/* Logs the default handler on with four texts; returns the handler number
 * (0 to 255) on success. Texts longer than 31 characters are cut at 31 in the
 * logon block; a null text counts as empty. */
DBWIRE_API int32_t DBWIRE_CALL InitUser(const char* text1, const char* text2, const char* text3,
                                        const char* text4) DBWIRE_NOEXCEPT;
/* Connects the handler to the block's serverAddress (with the version check)
 * and logs on with the block; older blocks are upgraded to 251 bytes. */
DBWIRE_API int32_t DBWIRE_CALL InitUserEx(int32_t handle, const LogonBlock* block) DBWIRE_NOEXCEPT;
/* Connects the handler and checks the server's version; no logon. */
DBWIRE_API int32_t DBWIRE_CALL Connect(int32_t handle, const char* address) DBWIRE_NOEXCEPT;
/* Not provided: ErrNotSupported (ErrBadHandle before RemoteParams). */
DBWIRE_API int32_t DBWIRE_CALL UserLogon(int32_t ignored1, int32_t ignored2) DBWIRE_NOEXCEPT;
DBWIRE_API int32_t DBWIRE_CALL ServerLog(int32_t ignored1, int32_t ignored2) DBWIRE_NOEXCEPT;
/* Events: the library delivers none. */
DBWIRE_API int32_t DBWIRE_CALL SetEventPtr(int32_t handle, void* ignored) DBWIRE_NOEXCEPT;
DBWIRE_API int32_t DBWIRE_CALL SetEventCookie(int32_t handle, int32_t ignored) DBWIRE_NOEXCEPT;
/* Locked. Stores null in *events and 0 in *eventsSize. */
DBWIRE_API int32_t DBWIRE_CALL GetEvents(int32_t handle, void** events,
                                         int32_t* eventsSize) DBWIRE_NOEXCEPT;

/* ---- databases --------------------------------------------------------------------- */

/* ---- records ----------------------------------------------------------------------- */

/* ---- key searches and lists --------------------------------------------------------- */

/* ---- relation groups ----------------------------------------------------------------- */

/* ---- transactions, locks and counters ------------------------------------------------- */

/* ---- blobs and blob streams ------------------------------------------------------------- */

/* ---- users and statuses ------------------------------------------------------------------ */

/* ---- database maintenance ------------------------------------------------------------------ */

/* ---- SQL, cursors and bookmarks --------------------------------------------------------------- */

/* ---- server information and parameters ---------------------------------------------------------- */

/* The library's own version, read from its file's version resource. No
 * handler, no lock. versionSize must be 16; ErrBadReply when it is not or the
 * version cannot be read (before the first CreateDbHandler, for one). */
DBWIRE_API int32_t DBWIRE_CALL GetOrvVersion(int32_t* versionKind, int32_t versionSize,
                                             VersionRecord* version) DBWIRE_NOEXCEPT;

/* ---- extension packages ------------------------------------------------------------------------ */

#endif /* DBWIRE_H */
