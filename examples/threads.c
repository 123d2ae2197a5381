/*
 * threads: handlers used from several threads at once, and a child process
 * that works with handlers of its own, in plain C.
 *
 *   threads [address]      address defaults to 127.0.0.1 (port 39421)
 *
 * Before its first handler the program asks for the per-handler call lock
 * (DbwireSetCallLock): each handler then has a lock of its own, so threads
 * that each use a handler of their own make their calls in parallel, and
 * every export may be called from any thread. (With the default,
 * process-wide call mutex the same program works too, one call at a time.)
 * After the threads it forks: the child leaves the parent's handlers alone
 * and connects one of its own.
 *
 * Numbers and statuses are those of the bundled demo server
 * (dbwire-testserver --demo).
 */
#include <stdio.h>
#include <string.h>

#include "dbwire.h"
#include "dbwire_result.h"

#ifdef _WIN32
#include <windows.h>
#else
#include <pthread.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

#define THREADS 4
#define CALLS 50

static const char* gAddress = "127.0.0.1";

static int32_t check(const char* what, int32_t result) {
  char meaning[160];
  if (result == 0)
    printf("%-40s -> 0\n", what);
  else
    printf("%-40s -> %d  %s\n", what, (int)result, DbwireResultDescribe(result, meaning, sizeof meaning));
  return result;
}

/* One worker: a handler of its own, logged on, CALLS counts of ARTICLE,
 * then freed. Returns the number of calls that failed. */
static int work(void) {
  int32_t handle = -1, count = 0;
  int failed = 0, i;
  LogonBlock block;
  if (CreateDbHandler(&handle) != 0) return CALLS;
  memset(&block, 0, sizeof block);
  block.blockSize = (int32_t)sizeof block;
  block.blockVersion = 4;
  strncpy(block.logonText1, "demo", sizeof block.logonText1 - 1);
  strncpy(block.logonText4, "demo-user", sizeof block.logonText4 - 1);
  strncpy(block.serverAddress, gAddress, sizeof block.serverAddress - 1);
  if (InitUserEx(handle, &block) != 0 || OpenDbEx(handle, 3, "ARTICLE") != 0) {
    FreeDbHandler(handle);
    return CALLS;
  }
  for (i = 0; i < CALLS; ++i)
    if (GetCount(handle, 3, 0, &count) != 0) ++failed;
  FreeDbHandler(handle);
  return failed;
}

#ifdef _WIN32
static DWORD WINAPI worker(LPVOID result) {
  *(int*)result = work();
  return 0;
}
#else
static void* worker(void* result) {
  *(int*)result = work();
  return NULL;
}
#endif

static int run_threads(void) {
  int results[THREADS], failed = 0, i;
#ifdef _WIN32
  HANDLE threads[THREADS];
  for (i = 0; i < THREADS; ++i) threads[i] = CreateThread(NULL, 0, worker, &results[i], 0, NULL);
  WaitForMultipleObjects(THREADS, threads, TRUE, INFINITE);
  for (i = 0; i < THREADS; ++i) CloseHandle(threads[i]);
#else
  pthread_t threads[THREADS];
  for (i = 0; i < THREADS; ++i) pthread_create(&threads[i], NULL, worker, &results[i]);
  for (i = 0; i < THREADS; ++i) pthread_join(threads[i], NULL);
#endif
  for (i = 0; i < THREADS; ++i) failed += results[i];
  printf("  %d threads x %d calls, each thread on a handler of its own: %d failed\n", THREADS, CALLS, failed);
  return failed != 0;
}

#ifndef _WIN32
/* The child inherits the parent's handlers, which are the parent's
 * connections: it must not use them, nor free them (that would log the
 * parent off). It makes its own. */
static int run_child(void) {
  int status = 0;
  pid_t pid = fork();
  if (pid < 0) return 1;
  if (pid == 0) {
    int32_t own = -1, serverTime = 0;
    int ok = CreateDbHandler(&own) == 0 && Connect(own, gAddress) == 0 && GetServerTime(own, &serverTime) == 0;
    FreeDbHandler(own);
    _exit(ok ? 0 : 1);
  }
  if (waitpid(pid, &status, 0) != pid) return 1;
  printf("  the child process, on a handler of its own: %s\n",
         WIFEXITED(status) && WEXITSTATUS(status) == 0 ? "done" : "FAILED");
  return !(WIFEXITED(status) && WEXITSTATUS(status) == 0);
}
#endif

int main(int argc, char** argv) {
  int32_t keeper = -1;
  int failed;
  if (argc > 1) gAddress = argv[1];
  /* Only while no handler lives: later it is refused with ErrCallLockInUse. */
  if (check("DbwireSetCallLock (per handler)", DbwireSetCallLock(DBWIRE_CALL_LOCK_HANDLER)) != 0) return 1;
  /* One handler of the parent's own, held through the whole program. */
  if (check("CreateDbHandler", CreateDbHandler(&keeper)) != 0) return 1;
  if (check("Connect", Connect(keeper, gAddress)) != 0) return 1;
  check("DbwireSetCallLock while a handler lives", DbwireSetCallLock(DBWIRE_CALL_LOCK_PROCESS));
  failed = run_threads();
#ifndef _WIN32
  if (!failed) failed = run_child();
#endif
  check("FreeDbHandler", FreeDbHandler(keeper));
  printf(failed ? "threads: FAILED\n" : "threads: done\n");
  return failed;
}
