/*
 * streams_admin: blob streams and server administration, in plain C.
 *
 *   streams_admin [address]      address defaults to 127.0.0.1 (port 39421)
 *
 * It logs on the other way, with RemoteParams and four texts (InitUser, on
 * the default handler), writes a blob in pieces through a blob stream and
 * reads it back in pieces, then keeps and reads a server parameter, draws
 * numbers from a named counter, reads its own entry of the status list, and
 * shows how a refused argument and a server status are told apart.
 *
 * Numbers and statuses below are those of the bundled demo server
 * (dbwire-testserver --demo): the library gives them no meaning.
 */
#include <stdio.h>
#include <string.h>

#include "dbwire.h"
#include "dbwire_result.h"

#define BLOBS 2           /* this connection's number for the database DOCUMENT */
#define PIECE 1000        /* bytes per WriteBlobStream */
#define DEMO_NO_STREAM 12 /* demo store: no such stream on this connection */

static int32_t check(const char* what, int32_t result) {
  char meaning[160];
  if (result == 0)
    printf("%-34s -> 0\n", what);
  else
    printf("%-34s -> %d  %s\n", what, (int)result, DbwireResultDescribe(result, meaning, sizeof meaning));
  return result;
}

static int write_stream(int32_t handle, int32_t* blob, const unsigned char* data, int32_t size) {
  /* value 0 asks the demo store for a new blob; the answer (its number, also
   * the stream's) comes back in the same variable. */
  int32_t value = 0, at;
  if (check("CreateBlobStream (new blob)", CreateBlobStream(handle, BLOBS, &value)) != 0) return 1;
  *blob = value;
  printf("  stream %d\n", (int)value);
  for (at = 0; at < size; at += PIECE) {
    int32_t n = size - at < PIECE ? size - at : PIECE;
    if (WriteBlobStream(handle, value, n, data + at) != 0) return check("WriteBlobStream", 1), 1;
  }
  printf("  wrote %d bytes in %d pieces\n", (int)size, (int)((size + PIECE - 1) / PIECE));
  return check("CloseBlobStream (store it)", CloseBlobStream(handle, value, 0)) != 0;
}

static int read_stream(int32_t handle, int32_t blob, const unsigned char* expected, int32_t size) {
  /* value N opens blob N for reading; the demo store answers its size. */
  int32_t value = blob, total = 0, pieces = 0, same = 1;
  if (check("CreateBlobStream (read blob)", CreateBlobStream(handle, BLOBS, &value)) != 0) return 1;
  printf("  blob %d has %d bytes\n", (int)blob, (int)value);
  for (pieces = 0; pieces < 1000; ++pieces) { /* bounded, should the end never come */
    void* piece = NULL;
    uint32_t n = 0;
    if (ReadBlobStream(handle, blob, &n, &piece) != 0) return check("ReadBlobStream", 1), 1;
    if (total + (int32_t)n > size || memcmp(piece, expected + total, n) != 0) same = 0;
    total += (int32_t)n;
    FreePtr(piece); /* every block, the empty last one too */
    if (n == 0) break;
  }
  printf("  read %d bytes back: %s\n", (int)total, same && total == size ? "the same" : "DIFFERENT");
  if (check("CloseBlobStream (done reading)", CloseBlobStream(handle, blob, 0)) != 0) return 1;
  {
    /* The stream is gone now: the server says so with a status of its own,
     * and no block is handed out. */
    void* none = NULL;
    uint32_t n = 0;
    if (check("ReadBlobStream (after close)", ReadBlobStream(handle, blob, &n, &none)) != DEMO_NO_STREAM)
      return 1;
    if (none != NULL) return 1;
  }
  return !(same && total == size);
}

static int parameters(int32_t handle) {
  void* value = NULL;
  if (check("SetServerParam colour=teal", SetServerParam(handle, "colour", "teal")) != 0) return 1;
  /* The value comes without a length: every result block has a zero byte
   * behind its data, so it reads safely as a text. */
  if (check("GetServerParam colour", GetServerParam(handle, "colour", &value)) != 0) return 1;
  printf("  colour is \"%s\"\n", (const char*)value);
  FreePtr(value);
  return 0;
}

static int counters(int32_t handle) {
  int32_t id = 0, i;
  for (i = 0; i < 3; ++i) {
    if (check("GetNextId invoice", GetNextId(handle, "invoice", &id)) != 0) return 1;
    printf("  invoice number %d\n", (int)id);
  }
  /* A name the protocol cannot carry is refused before anything is sent:
   * a library code, not a server status. */
  if (check("GetNextId (31-byte name)", GetNextId(handle, "a-counter-name-of-31-characters", &id)) !=
      ErrNameTooLong)
    return 1;
  printf("  kind: %s\n", DbwireResultKind(ErrNameTooLong) == DbwireResultLibrary ? "library code" : "other");
  return 0;
}

static int own_entry(int32_t handle) {
  UserInfoRecord me;
  /* GetUserInfo takes no capacity: the buffer must hold one whole entry. */
  if (check("GetUserInfo", GetUserInfo(handle, &me)) != 0) return 1;
  printf("  %.32s / %.32s, program %.260s\n", me.logonText1, me.logonText4, me.programName);
  return 0;
}

int main(int argc, char** argv) {
  const char* address = argc > 1 ? argv[1] : "127.0.0.1";
  unsigned char data[4500];
  int32_t handle, blob = 0, i;
  int failed;

  for (i = 0; i < (int32_t)sizeof data; ++i) data[i] = (unsigned char)(i * 7);
  /* RemoteParams creates the default handler and connects it; InitUser logs
   * it on with four texts and returns its number. */
  if (check("RemoteParams", RemoteParams("", address, 0, 0, 0)) != 0) return 1;
  handle = InitUser("demo", "streams", "demo-password", "demo-user");
  if (handle < 0 || handle > 255) return check("InitUser", handle), 1;
  printf("InitUser                           -> handler %d\n", (int)handle);

  failed = check("OpenDbEx 2 \"DOCUMENT\"", OpenDbEx(handle, BLOBS, "DOCUMENT")) != 0 ||
           write_stream(handle, &blob, data, (int32_t)sizeof data) ||
           read_stream(handle, blob, data, (int32_t)sizeof data) || parameters(handle) || counters(handle) ||
           own_entry(handle);
  check("FreeDbHandler (log off)", FreeDbHandler(handle));
  printf(failed ? "streams_admin: FAILED\n" : "streams_admin: done\n");
  return failed;
}
