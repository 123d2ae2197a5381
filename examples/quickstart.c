/*
 * quickstart: a first session with dbwire, in plain C through the public
 * header only.
 *
 *   quickstart [address]      address defaults to 127.0.0.1 (port 39421)
 *
 * It creates a handler, connects (with the server version check) and logs on
 * with four texts. Then it opens a database, makes three records, finds one,
 * walks through them all and counts them, stores a blob and reads it back,
 * lists the users that are logged on, asks an SQL question, and logs off.
 *
 * The library carries numbers and bytes to the server and back without
 * looking at them: what a database number, a key or a status means is the
 * server's business. The meanings below are those of the bundled demo server
 * (dbwire-testserver --demo, which `make demo` starts).
 */
#include <stdio.h>
#include <string.h>

#include "dbwire.h"
#include "dbwire_result.h"
#include "dbwire_version.h"

/* Statuses of the demo server that this session expects to meet. */
#define DEMO_END_OF_DATA 1   /* FirstRec/NextRec: there is no further record */
#define DEMO_DUPLICATE_KEY 3 /* NewRec: a record with that key exists */

/* The database number under which the session opens the ARTICLE database:
 * the connection's own number for it, used by every record call below. */
#define ARTICLES 3

/* A record of ARTICLE. The server stores records as bytes; NewRec and FindRec
 * tell it (in their param2) how many leading bytes form the key: here the
 * article code. */
typedef struct Article {
  char code[8];
  char name[24];
  int32_t stock;
} Article;
#define ARTICLE_KEY 8 /* bytes of Article.code */

/* Prints the call and its result; a result other than 0 in words too. */
static int32_t check(const char* what, int32_t result) {
  char meaning[160];
  if (result == 0) {
    printf("%-30s -> 0\n", what);
  } else {
    printf("%-30s -> %d  %s\n", what, (int)result, DbwireResultDescribe(result, meaning, sizeof meaning));
  }
  return result;
}

/* Each step returns 0 when it went as expected, 1 otherwise. */

static int open_databases(int32_t handle) {
  /* The server knows its databases by name and refuses other names. */
  if (check("OpenDbEx 5 \"NOSUCHDB\"", OpenDbEx(handle, 5, "NOSUCHDB")) == 0) return 1;
  printf("  refused, as it should be\n");
  if (check("OpenDbEx 3 \"ARTICLE\"", OpenDbEx(handle, ARTICLES, "ARTICLE")) != 0) return 1;
  /* OpenDb takes the name from the library's table of the deployment's
   * databases; number 13 is the one the blob calls without a number use. */
  if (check("OpenDb 13 (the blob database)", OpenDb(handle, DBWIRE_BLOB_DATABASE)) != 0) return 1;
  return 0;
}

static int create_records(int32_t handle) {
  static const Article articles[3] = {{"A-100", "hammer", 12},
                                      {"A-200", "screwdriver", 40},
                                      {"A-300", "spirit level", 7}};
  int i;
  for (i = 0; i < 3; ++i) {
    /* NewRec sends the buffer whose address the pointer variable holds, and
     * the server's copy of the record comes back into the same buffer. */
    Article a = articles[i];
    void* buffer = &a;
    int32_t rc = check("NewRec", NewRec(handle, ARTICLES, ARTICLE_KEY, (int32_t)sizeof a, &buffer));
    if (rc == DEMO_DUPLICATE_KEY)
      printf("  %s is there already (from an earlier session)\n", articles[i].code);
    else if (rc != 0)
      return 1;
    else
      printf("  stored %.8s %.24s, %d in stock\n", a.code, a.name, (int)a.stock);
  }
  return 0;
}

static int find_record(int32_t handle) {
  /* Only the key needs filling in; the record found comes back in place. */
  Article a;
  void* buffer = &a;
  memset(&a, 0, sizeof a);
  strcpy(a.code, "A-200");
  if (check("FindRec A-200", FindRec(handle, ARTICLES, ARTICLE_KEY, (int32_t)sizeof a, &buffer))) return 1;
  printf("  found %.8s: %.24s, %d in stock\n", a.code, a.name, (int)a.stock);
  return 0;
}

static int walk_records(int32_t handle) {
  /* Each record comes in a new block of the library's, released with
   * FreePtr. Every record of ARTICLE is an Article. */
  void* block = NULL;
  int n;
  int32_t rc = check("FirstRec", FirstRec(handle, ARTICLES, 0, (int32_t)sizeof(Article), &block));
  for (n = 0; rc == 0 && n < 1000; ++n) { /* bounded, should the end never come */
    const Article* a = (const Article*)block;
    printf("  %d: %.8s %.24s\n", n + 1, a->code, a->name);
    FreePtr(block);
    block = NULL;
    rc = check("NextRec", NextRec(handle, ARTICLES, 0, (int32_t)sizeof(Article), &block));
  }
  if (rc != DEMO_END_OF_DATA) return 1;
  printf("  end of data after %d records\n", n);
  return 0;
}

static int count_records(int32_t handle) {
  int32_t count = -1;
  if (check("GetCount", GetCount(handle, ARTICLES, 0, &count)) != 0) return 1;
  printf("  %d records in ARTICLE\n", (int)count);
  return count >= 3 ? 0 : 1;
}

static int blob_round_trip(int32_t handle) {
  static const char text[] = "A blob is just bytes: the server keeps them as they come.";
  int32_t id = 0;
  uint32_t length = 0;
  void* back = NULL;
  int same;
  if (check("NewBlob", NewBlob(handle, &id, (int32_t)sizeof text, text)) != 0) return 1;
  printf("  stored %u bytes as blob %d\n", (unsigned)sizeof text, (int)id);
  if (check("FindBlob", FindBlob(handle, id, &length, &back)) != 0) return 1;
  same = length == sizeof text && memcmp(back, text, sizeof text) == 0;
  printf("  read %u bytes back: %s\n", (unsigned)length, same ? "the same" : "DIFFERENT");
  FreePtr(back);
  return same ? 0 : 1;
}

static int show_users(int32_t handle) {
  /* The status list: one UserInfoRecord per connection that is logged on,
   * back to back. Logging on sent ours. */
  void* list = NULL;
  uint32_t bytes = 0, i, n;
  if (check("GetStatuses", GetStatuses(handle, &list, &bytes)) != 0) return 1;
  n = bytes / (uint32_t)sizeof(UserInfoRecord);
  printf("  %u user(s) logged on\n", (unsigned)n);
  for (i = 0; i < n; ++i) {
    UserInfoRecord entry;
    memcpy(&entry, (const char*)list + i * sizeof entry, sizeof entry);
    printf("  connection %d: %.32s running %.260s\n", (int)entry.clientId, entry.logonText1, entry.programName);
  }
  FreePtr(list);
  return n > 0 ? 0 : 1;
}

static int sql_round_trip(int32_t handle) {
  /* A statement goes first; its result is fetched with the next call: a
   * text (here the column's heading) and data (here the count as a 4-byte
   * little-endian integer). */
  const char* statement = "SELECT COUNT(*) FROM ARTICLE";
  char* text = NULL;
  void* data = NULL;
  int32_t length = 0;
  int ok;
  if (check("SqlOperation", SqlOperation(handle, statement, 0)) != 0) return 1;
  printf("  %s\n", statement);
  if (check("SqlGetResult", SqlGetResult(handle, 0, 0, &data, &length, &text)) != 0) return 1;
  ok = length == 4;
  if (ok) {
    const unsigned char* d = (const unsigned char*)data;
    unsigned long value =
        (unsigned long)d[0] | (unsigned long)d[1] << 8 | (unsigned long)d[2] << 16 | (unsigned long)d[3] << 24;
    printf("  %s = %lu\n", text, value);
  } else {
    printf("  text \"%s\" with %d bytes of data\n", text, (int)length);
  }
  FreePtr(text);
  FreePtr(data);
  return ok ? 0 : 1;
}

static int close_databases(int32_t handle) {
  int failed = check("CloseDb 3", CloseDb(handle, ARTICLES)) != 0;
  if (check("CloseDb 13", CloseDb(handle, DBWIRE_BLOB_DATABASE)) != 0) failed = 1;
  return failed;
}

int main(int argc, char** argv) {
  const char* address = argc > 1 ? argv[1] : "127.0.0.1";
  int32_t handle = -1;
  int failed = 0;

  printf("dbwire quickstart (headers %s) against %s\n", DBWIRE_VERSION_STRING, address);
  if (check("CreateDbHandler", CreateDbHandler(&handle)) != 0) return 1;
  printf("  handler number %d\n", (int)handle);

  {
    int32_t kind = 0;
    VersionRecord v;
    if (check("GetOrvVersion", GetOrvVersion(&kind, (int32_t)sizeof v, &v)) == 0)
      printf("  server version %d.%d.%d.%d\n", (int)v.major, (int)v.minor, (int)v.build, (int)v.revision);
  }

  {
    /* Logon with a parameter block: it names the server too. */
    LogonBlock block;
    memset(&block, 0, sizeof block);
    block.blockSize = (int32_t)sizeof block;
    block.blockVersion = 4;
    /* The third text is the one to carry a password: the first, second and
     * fourth go into the user information that every connection can read
     * in the status list. */
    strncpy(block.logonText1, "demo", sizeof block.logonText1 - 1);
    strncpy(block.logonText2, "quickstart", sizeof block.logonText2 - 1);
    strncpy(block.logonText3, "demo-password", sizeof block.logonText3 - 1);
    strncpy(block.logonText4, "demo-user", sizeof block.logonText4 - 1);
    strncpy(block.serverAddress, address, sizeof block.serverAddress - 1);
    if (check("InitUserEx (connect + logon)", InitUserEx(handle, &block)) != 0) failed = 1;
  }

  {
    void* events = NULL;
    int32_t size = -1;
    check("GetEvents", GetEvents(handle, &events, &size));
    printf("  %d pending events\n", (int)size);
  }

  /* The session proper; it stops at the first step that goes wrong. */
  if (!failed)
    failed = open_databases(handle) || create_records(handle) || find_record(handle) || walk_records(handle) ||
             count_records(handle) || blob_round_trip(handle) || show_users(handle) || sql_round_trip(handle) ||
             close_databases(handle);

  check("FreeDbHandler (log off)", FreeDbHandler(handle));
  printf(failed ? "quickstart: FAILED\n" : "quickstart: done\n");
  return failed;
}
