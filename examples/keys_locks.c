/*
 * keys_locks: key lists, relation groups, locks, transactions, cursors and
 * bookmarks, in plain C.
 *
 *   keys_locks [address]      address defaults to 127.0.0.1 (port 39421)
 *
 * The bundled demo store does not keep keys, locks or cursors, so this
 * session runs against the test server with a rules file that scripts the
 * server's side (examples/keys_locks.rules): what matters here is the
 * client's side of each call, which argument goes where and what comes back
 * into which buffer. The library gives none of the numbers a meaning.
 */
#include <stdio.h>
#include <string.h>

#include "dbwire.h"
#include "dbwire_result.h"

#define KEY_BYTES 8 /* the scripted server's keys: 8 bytes each, zero-padded */

static int32_t check(const char* what, int32_t result) {
  char meaning[160];
  if (result == 0)
    printf("%-30s -> 0\n", what);
  else
    printf("%-30s -> %d  %s\n", what, (int)result, DbwireResultDescribe(result, meaning, sizeof meaning));
  return result;
}

static void print_keys(const void* list, uint32_t bytes) {
  uint32_t i;
  for (i = 0; i + KEY_BYTES <= bytes; i += KEY_BYTES) printf("  key %.8s\n", (const char*)list + i);
}

static int key_lists(int32_t handle) {
  char key[KEY_BYTES] = "A-1";
  void* keyAddress = key; /* FindList takes the address of this variable */
  void* list = NULL;
  /* keyLength goes in as the key's size and comes back as the list's. */
  uint32_t keyLength = sizeof key;
  char low[KEY_BYTES] = "A-100", high[KEY_BYTES] = "A-300";

  if (check("FindList \"A-1\"", FindList(handle, &keyLength, &keyAddress, &list, 3, 1, 0)) != 0) return 1;
  printf("  %u bytes: %u keys\n", (unsigned)keyLength, (unsigned)(keyLength / KEY_BYTES));
  print_keys(list, keyLength);
  FreePtr(list);

  /* FindBetween: two keys of one length, and the length is the last argument. */
  keyLength = KEY_BYTES;
  list = NULL;
  if (check("FindBetween A-100..A-300", FindBetween(handle, 3, 1, low, high, &list, 0, &keyLength)) != 0)
    return 1;
  print_keys(list, keyLength);
  FreePtr(list);
  return 0;
}

static int relations(int32_t handle) {
  /* A link is seven integers; they go out as a 28-byte payload. */
  return check("NewRelationGroup", NewRelationGroup(handle, 3, 4)) != 0 ||
         check("AddParent", AddParent(handle, 3, 100, 4, 200, 0, 0, 1)) != 0;
}

static int locks_and_transactions(int32_t handle) {
  UserInfoRecord owner;
  int32_t r;
  static const char change[] = "stock A-200 -1";

  if (check("BeginTransaction \"stock\"", BeginTransaction(handle, "stock", (int32_t)sizeof change, change)) != 0)
    return 1;
  if (check("LockRecord 3/200", LockRecord(handle, 3, 200, 0)) != 0) return 1;
  /* The scripted server says record 300 is locked by another connection:
   * a server status, passed through unchanged. */
  r = check("LockRecord 3/300", LockRecord(handle, 3, 300, 0));
  if (DbwireResultKind(r) != DbwireResultServer) return 1;
  /* WhoMadeLock takes no capacity: the buffer must hold one whole entry.
   * Bytes the reply does not cover stay as they were, so clear it first. */
  memset(&owner, 0, sizeof owner);
  if (check("WhoMadeLock 3/300", WhoMadeLock(handle, 3, 300, 0, &owner)) != 0) return 1;
  printf("  held by %.32s (%.32s)\n", owner.logonText4, owner.logonText2);
  if (check("UnlockRecord 3/200", UnlockRecord(handle, 3, 200, 0)) != 0) return 1;
  return check("EndTransaction (commit)", EndTransaction(handle, 1)) != 0;
}

static int cursors(int32_t handle) {
  int32_t cursor = 0, bookmark = 0, i;
  /* The new cursor's and bookmark's numbers travel in the reply's header. */
  if (check("CursorCreate", CursorCreate(handle, 3, 0, 0, &cursor)) != 0) return 1;
  printf("  cursor %d\n", (int)cursor);
  for (i = 0; i < 2; ++i) {
    void* rows = NULL;
    /* dataLength (here 2) is an argument for the server; no bytes are sent,
     * and the block's length is not reported: these rows are texts. */
    if (check("CursorOperation (2 rows)", CursorOperation(handle, cursor, 1, 2, &rows)) != 0) return 1;
    printf("  rows: %s\n", (const char*)rows);
    FreePtr(rows);
    if (i == 0) {
      if (check("BookmarkCreate", BookmarkCreate(handle, cursor, 0, &bookmark)) != 0) return 1;
      printf("  bookmark %d\n", (int)bookmark);
    }
  }
  return check("BookmarkOperation (go back)", BookmarkOperation(handle, bookmark, 0)) != 0 ||
         check("BookmarkDrop", BookmarkDrop(handle, bookmark)) != 0 ||
         check("CursorDrop", CursorDrop(handle, cursor)) != 0;
}

int main(int argc, char** argv) {
  const char* address = argc > 1 ? argv[1] : "127.0.0.1";
  int32_t handle = -1;
  int failed;
  if (check("CreateDbHandler", CreateDbHandler(&handle)) != 0) return 1;
  /* Connect only: the scripted server asks for no logon. */
  failed = check("Connect", Connect(handle, address)) != 0 || key_lists(handle) || relations(handle) ||
           locks_and_transactions(handle) || cursors(handle);
  check("FreeDbHandler (log off)", FreeDbHandler(handle));
  printf(failed ? "keys_locks: FAILED\n" : "keys_locks: done\n");
  return failed;
}
