/*
 * The DLL as an application sees it: loaded with LoadLibraryA, every export
 * resolved by its plain name with GetProcAddress, and called through the
 * public header's prototypes. On 32-bit Windows every export must be
 * __stdcall (the callee pops its arguments); a wrong convention or a wrong
 * argument count in the export list leaves the stack pointer off after the
 * call, which this program measures around each call instead of waiting for
 * an application to crash somewhere later.
 *
 * No handler is live during the first pass, so every export that takes one
 * is refused by its frame (busy or bad handler) before it touches any of its
 * other arguments; the second pass calls one export of each parameter shape
 * of the header with real arguments. The only address used is 127.0.0.1,
 * port 1, where nothing listens.
 */
#include <windows.h>

#include <stdint.h>
#include <stdio.h>
#include <string.h>

#include "dbwire.h"

#include "abi_exports.h" /* DBWIRE_ABI_EXPORTS(X): X(Name, argumentCount) per export */

static int failures = 0;

#define CHECK(cond, ...)                       \
  do {                                         \
    if (!(cond)) {                             \
      fprintf(stderr, "FAILED: " __VA_ARGS__); \
      fputc('\n', stderr);                     \
      ++failures;                              \
    }                                          \
  } while (0)

/* The stack pointer, read where the compiler has finished with the call
 * sequence. The test is built with -O0 and frame pointers, so nothing of the
 * caller's own frame moves between two reads around a call. */
#if defined(__i386__)
#define READ_SP(v) __asm__ __volatile__("movl %%esp, %0" : "=r"(v))
#elif defined(__x86_64__)
#define READ_SP(v) __asm__ __volatile__("movq %%rsp, %0" : "=r"(v))
#else
#error "unknown architecture"
#endif

/* Calls fn through the pointer type given, with the arguments, and checks
 * that the stack pointer is where it was. */
#define ABI_CALL(label, type, fn, result, ...)                                      \
  do {                                                                              \
    uintptr_t sp_before_, sp_after_;                                                \
    READ_SP(sp_before_);                                                            \
    (result) = ((type)(uintptr_t)(fn))(__VA_ARGS__);                                \
    READ_SP(sp_after_);                                                             \
    CHECK(sp_before_ == sp_after_, "%s: stack pointer moved by %ld bytes", (label), \
          (long)((intptr_t)sp_after_ - (intptr_t)sp_before_));                      \
  } while (0)

/* ---- the probe detects a mismatch -------------------------------------------- */

/* A function that does not pop its arguments, called as if it did: the
 * measurement must see the 12 bytes. The frame pointer of this function
 * restores the stack on the way out, so the mismatch stays in here. */
#if defined(__i386__)
static int32_t __cdecl cdecl_three(int32_t a, int32_t b, int32_t c) { return a + b + c; }

typedef int32_t(__stdcall* stdcall_three_fn)(int32_t, int32_t, int32_t);

__attribute__((noinline, optimize("no-omit-frame-pointer"))) static long mismatch_delta(void) {
  uintptr_t before, after;
  volatile int32_t r;
  volatile uintptr_t target = (uintptr_t)cdecl_three;
  READ_SP(before);
  r = ((stdcall_three_fn)target)(1, 2, 3);
  READ_SP(after);
  (void)r;
  return (long)((intptr_t)after - (intptr_t)before);
}
#endif

/* ---- generic calls: every export, with no live handler ------------------------- */

typedef int32_t(DBWIRE_CALL* fn0)(void);
typedef int32_t(DBWIRE_CALL* fn1)(intptr_t);
typedef int32_t(DBWIRE_CALL* fn2)(intptr_t, intptr_t);
typedef int32_t(DBWIRE_CALL* fn3)(intptr_t, intptr_t, intptr_t);
typedef int32_t(DBWIRE_CALL* fn4)(intptr_t, intptr_t, intptr_t, intptr_t);
typedef int32_t(DBWIRE_CALL* fn5)(intptr_t, intptr_t, intptr_t, intptr_t, intptr_t);
typedef int32_t(DBWIRE_CALL* fn6)(intptr_t, intptr_t, intptr_t, intptr_t, intptr_t, intptr_t);
typedef int32_t(DBWIRE_CALL* fn7)(intptr_t, intptr_t, intptr_t, intptr_t, intptr_t, intptr_t, intptr_t);
typedef int32_t(DBWIRE_CALL* fn8)(intptr_t, intptr_t, intptr_t, intptr_t, intptr_t, intptr_t, intptr_t, intptr_t);
typedef int32_t(DBWIRE_CALL* fn9)(intptr_t, intptr_t, intptr_t, intptr_t, intptr_t, intptr_t, intptr_t, intptr_t,
                                  intptr_t);
typedef int32_t(DBWIRE_CALL* fn10)(intptr_t, intptr_t, intptr_t, intptr_t, intptr_t, intptr_t, intptr_t, intptr_t,
                                   intptr_t, intptr_t);

/* Exports that need no handler and so would act on null arguments: they get
 * real ones in the second pass instead. */
static const char* const kNoHandler[] = {"CreateDbHandler", "FreePtr",           "RemoteParams",
                                         "GetOrvVersion",   "DbwireSetTimeouts", NULL};

static int needs_real_arguments(const char* name) {
  int i;
  for (i = 0; kNoHandler[i] != NULL; ++i) {
    if (strcmp(kNoHandler[i], name) == 0) return 1;
  }
  return 0;
}

/* Handler -1 first, zero for the rest: refused by every frame. */
static void call_generic(const char* name, FARPROC proc, int argc) {
  int32_t r = 0;
  const intptr_t h = -1;
  switch (argc) {
    case 0: ABI_CALL(name, fn0, proc, r, ); break;
    case 1: ABI_CALL(name, fn1, proc, r, h); break;
    case 2: ABI_CALL(name, fn2, proc, r, h, 0); break;
    case 3: ABI_CALL(name, fn3, proc, r, h, 0, 0); break;
    case 4: ABI_CALL(name, fn4, proc, r, h, 0, 0, 0); break;
    case 5: ABI_CALL(name, fn5, proc, r, h, 0, 0, 0, 0); break;
    case 6: ABI_CALL(name, fn6, proc, r, h, 0, 0, 0, 0, 0); break;
    case 7: ABI_CALL(name, fn7, proc, r, h, 0, 0, 0, 0, 0, 0); break;
    case 8: ABI_CALL(name, fn8, proc, r, h, 0, 0, 0, 0, 0, 0, 0); break;
    case 9: ABI_CALL(name, fn9, proc, r, h, 0, 0, 0, 0, 0, 0, 0, 0); break;
    case 10: ABI_CALL(name, fn10, proc, r, h, 0, 0, 0, 0, 0, 0, 0, 0, 0); break;
    default: CHECK(0, "%s: %d arguments, more than this test knows how to pass", name, argc); return;
  }
  /* Refused before any work: by the frame (busy, as there is no call mutex
   * yet; bad handler), as not provided, or for its null arguments. */
  CHECK(r == ErrBusy || r == ErrBadHandle || r == ErrNotSupported || r == ErrNoMemory || r == ErrNameEmpty,
        "%s(-1, 0...) returned %ld, expected a refusal", name, (long)r);
}

struct ExportEntry {
  const char* name;
  int argc;
};

#define DBWIRE_ABI_ENTRY(name, argc) {#name, argc},
static const struct ExportEntry kExports[] = {DBWIRE_ABI_EXPORTS(DBWIRE_ABI_ENTRY){NULL, 0}};

/* Resolves one export by the header's type: a missing or wrongly typed
 * prototype fails to compile, a missing export fails here. */
#define RESOLVE(lib, name) ((__typeof__(&name))(uintptr_t)GetProcAddress((lib), #name))

int main(void) {
  HMODULE lib;
  int i, count = 0;
  int32_t r;

#if defined(__i386__)
  {
    long delta = mismatch_delta();
    CHECK(delta == -12, "the probe did not see a calling-convention mismatch (moved %ld)", delta);
  }
#endif

  lib = LoadLibraryA("dbwire.dll");
  if (lib == NULL) {
    fprintf(stderr, "FAILED: LoadLibraryA(dbwire.dll): error %lu\n", (unsigned long)GetLastError());
    return 1;
  }

  /* Every export by its plain name, and no decorated alias beside it. */
  for (i = 0; kExports[i].name != NULL; ++i) {
    char decorated[128];
    FARPROC proc = GetProcAddress(lib, kExports[i].name);
    CHECK(proc != NULL, "GetProcAddress(%s) failed", kExports[i].name);
    snprintf(decorated, sizeof decorated, "%s@%d", kExports[i].name, kExports[i].argc * 4);
    CHECK(GetProcAddress(lib, decorated) == NULL, "%s is exported decorated too", decorated);
    snprintf(decorated, sizeof decorated, "_%s@%d", kExports[i].name, kExports[i].argc * 4);
    CHECK(GetProcAddress(lib, decorated) == NULL, "%s is exported decorated too", decorated);
    if (proc != NULL && !needs_real_arguments(kExports[i].name)) {
      call_generic(kExports[i].name, proc, kExports[i].argc);
    }
    ++count;
  }
  printf("%d exports resolved by plain name; generic calls done\n", count);

  /* One export of each parameter shape of the header, with real arguments. */
  {
    VersionRecord version;
    int32_t kind = 0, handle = -1, size = -1;
    void* events = &handle;
    LogonBlock block;

    ABI_CALL("GetOrvVersion", __typeof__(&GetOrvVersion), RESOLVE(lib, GetOrvVersion), r, &kind,
             (int32_t)sizeof version, &version);
    /* Nothing has found the library's file yet. */
    CHECK(r == ErrBadReply, "GetOrvVersion before CreateDbHandler returned %ld", (long)r);

    /* (int*) */
    ABI_CALL("CreateDbHandler", __typeof__(&CreateDbHandler), RESOLVE(lib, CreateDbHandler), r, &handle);
    CHECK(r == 0 && handle == 0, "CreateDbHandler returned %ld, handle %ld", (long)r, (long)handle);

    /* (int*, int, struct*) */
    memset(&version, 0xff, sizeof version);
    ABI_CALL("GetOrvVersion", __typeof__(&GetOrvVersion), RESOLVE(lib, GetOrvVersion), r, &kind,
             (int32_t)sizeof version, &version);
    CHECK(r == 0 && kind == 1, "GetOrvVersion returned %ld, kind %ld", (long)r, (long)kind);
    CHECK(version.major == DBWIRE_TEST_SERVER_VERSION_MAJOR &&
              version.minor == DBWIRE_TEST_SERVER_VERSION_MINOR &&
              version.build == DBWIRE_TEST_SERVER_VERSION_BUILD &&
              version.revision == DBWIRE_TEST_SERVER_VERSION_REVISION,
          "GetOrvVersion gave %ld.%ld.%ld.%ld", (long)version.major, (long)version.minor, (long)version.build,
          (long)version.revision);

    /* (int, void**, int*) */
    ABI_CALL("GetEvents", __typeof__(&GetEvents), RESOLVE(lib, GetEvents), r, handle, &events, &size);
    CHECK(r == 0 && events == NULL && size == 0, "GetEvents returned %ld", (long)r);
    /* (int, void*) and (int, int) */
    ABI_CALL("SetEventPtr", __typeof__(&SetEventPtr), RESOLVE(lib, SetEventPtr), r, handle, &size);
    ABI_CALL("SetEventCookie", __typeof__(&SetEventCookie), RESOLVE(lib, SetEventCookie), r, handle, 7);
    /* (int, const char*) */
    ABI_CALL("Connect", __typeof__(&Connect), RESOLVE(lib, Connect), r, handle, "127.0.0.1:1");
    CHECK(r == -20061, "Connect to a closed loopback port returned %ld", (long)r);
    /* (int, const struct*) */
    memset(&block, 0, sizeof block);
    block.blockSize = (int32_t)sizeof block;
    block.blockVersion = 4;
    strcpy(block.serverAddress, "127.0.0.1:1");
    ABI_CALL("InitUserEx", __typeof__(&InitUserEx), RESOLVE(lib, InitUserEx), r, handle, &block);
    CHECK(r == -20061, "InitUserEx to a closed loopback port returned %ld", (long)r);
    /* (int, int, int) and (int) of the time limits */
    ABI_CALL("DbwireSetTimeouts", __typeof__(&DbwireSetTimeouts), RESOLVE(lib, DbwireSetTimeouts), r, handle, 250,
             0);
    CHECK(r == 0, "DbwireSetTimeouts returned %ld", (long)r);
    ABI_CALL("DbwireSetTimeouts", __typeof__(&DbwireSetTimeouts), RESOLVE(lib, DbwireSetTimeouts), r, handle, 0,
             -1);
    CHECK(r == ErrBadArgument, "DbwireSetTimeouts with a negative limit returned %ld", (long)r);
    ABI_CALL("DbwireCancel", __typeof__(&DbwireCancel), RESOLVE(lib, DbwireCancel), r, handle);
    CHECK(r == DBWIRE_NOTHING_TO_CANCEL, "DbwireCancel returned %ld", (long)r);
    /* (int) */
    ABI_CALL("FreeDbHandler", __typeof__(&FreeDbHandler), RESOLVE(lib, FreeDbHandler), r, handle);
    CHECK(r == ErrNotConnected, "FreeDbHandler returned %ld", (long)r);

    /* (const char*, const char*, int, int, int): makes handler 0 the default */
    ABI_CALL("RemoteParams", __typeof__(&RemoteParams), RESOLVE(lib, RemoteParams), r, "x", "127.0.0.1:1", 0, 0,
             0);
    CHECK(r == -20061, "RemoteParams to a closed loopback port returned %ld", (long)r);
    /* (const char*, int, int, const char*, int) */
    ABI_CALL("SetOpenMode", __typeof__(&SetOpenMode), RESOLVE(lib, SetOpenMode), r, "s", 1, 1, "t", 0);
    CHECK(r == ErrNotConnected, "SetOpenMode returned %ld", (long)r);
    /* (const char* x4) */
    ABI_CALL("InitUser", __typeof__(&InitUser), RESOLVE(lib, InitUser), r, "a", "b", "c", "d");
    CHECK(r == ErrNotConnected, "InitUser returned %ld", (long)r);
    /* (int, int) without a handler */
    ABI_CALL("ServerLog", __typeof__(&ServerLog), RESOLVE(lib, ServerLog), r, 0, 0);
    CHECK(r == ErrNotSupported, "ServerLog returned %ld", (long)r);
    ABI_CALL("LogoffUser", __typeof__(&LogoffUser), RESOLVE(lib, LogoffUser), r, 0);
    CHECK(r == ErrNotConnected, "LogoffUser returned %ld", (long)r);
    /* (void*) */
    ABI_CALL("FreePtr", __typeof__(&FreePtr), RESOLVE(lib, FreePtr), r, NULL);
    CHECK(r == ErrNoMemory, "FreePtr(NULL) returned %ld", (long)r);
  }

  if (!FreeLibrary(lib)) {
    CHECK(0, "FreeLibrary failed: %lu", (unsigned long)GetLastError());
  }
  if (failures != 0) {
    fprintf(stderr, "%d check(s) failed\n", failures);
    return 1;
  }
  printf("calling convention and exports: all checks passed\n");
  return 0;
}
