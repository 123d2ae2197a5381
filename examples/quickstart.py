#!/usr/bin/env python3
"""quickstart: the first session of quickstart.c, in Python through the dbwire package.

    quickstart.py [address]      address defaults to 127.0.0.1 (port 39421)

It connects (with the server version check) and logs on, opens a database,
makes three records, finds one, walks through them all and counts them,
stores a blob and reads it back, lists the users that are logged on, asks
an SQL question, and logs off.

The library carries numbers and bytes to the server and back without
looking at them: what a database number, a key or a status means is the
server's business. The meanings below are those of the bundled demo server
(dbwire-testserver --demo, which `make demo` starts).
"""
import struct
import sys

import dbwire

DEMO_END_OF_DATA = 1    # FirstRec/NextRec: there is no further record
DEMO_DUPLICATE_KEY = 3  # NewRec: a record with that key exists
ARTICLES = 3            # the session's database number for ARTICLE

# A record of ARTICLE, as quickstart.c's struct Article: an 8-byte code (the
# key), a 24-byte name and a little-endian int32 stock.
ARTICLE = struct.Struct("<8s24si")
ARTICLE_KEY = 8


def show(what: str, error: "dbwire.Error | None" = None) -> None:
    if error is None:
        print("%-30s -> 0" % what)
    else:
        print("%-30s -> %d  %s" % (what, error.code, dbwire.describe(error.code)))


def text(field: bytes) -> str:
    return field.split(b"\0", 1)[0].decode()


def session(conn: dbwire.Connection) -> None:
    try:
        conn.open_db(5, "NOSUCHDB")
        raise SystemExit("OpenDbEx 5 \"NOSUCHDB\" was accepted")
    except dbwire.ServerStatus as e:
        show('OpenDbEx 5 "NOSUCHDB"', e)
        print("  refused, as it should be")
    conn.open_db(ARTICLES, "ARTICLE")
    show('OpenDbEx 3 "ARTICLE"')
    conn.open_db(dbwire.BLOB_DATABASE)
    show("OpenDb 13 (the blob database)")

    for code, name, stock in [(b"A-100", b"hammer", 12), (b"A-200", b"screwdriver", 40),
                              (b"A-300", b"spirit level", 7)]:
        try:
            back = conn.new_rec(ARTICLES, ARTICLE.pack(code, name, stock), ARTICLE_KEY)
        except dbwire.ServerStatus as e:
            if e.status != DEMO_DUPLICATE_KEY:
                raise
            show("NewRec", e)
            print("  %s is there already (from an earlier session)" % code.decode())
            continue
        show("NewRec")
        c, n, s = ARTICLE.unpack(back)
        print("  stored %s %s, %d in stock" % (text(c), text(n), s))

    found = conn.find_rec(ARTICLES, b"A-200", ARTICLE.size)
    show("FindRec A-200")
    c, n, s = ARTICLE.unpack(found)
    print("  found %s: %s, %d in stock" % (text(c), text(n), s))

    n_records = 0
    for n_records, rec in enumerate(conn.records(ARTICLES, ARTICLE.size), 1):
        c, n, _ = ARTICLE.unpack(rec)
        print("  %d: %s %s" % (n_records, text(c), text(n)))
        if n_records >= 1000:  # bounded, should the end never come
            raise SystemExit("no end of data after 1000 records")
    print("FirstRec/NextRec               -> end of data after %d records" % n_records)

    count = conn.count(ARTICLES)
    show("GetCount")
    print("  %d records in ARTICLE" % count)
    if count < 3:
        raise SystemExit("fewer than 3 records")

    blob = b"A blob is just bytes: the server keeps them as they come.\0"
    blob_id = conn.new_blob(blob)
    show("NewBlob")
    print("  stored %d bytes as blob %d" % (len(blob), blob_id))
    back = conn.find_blob(blob_id)
    show("FindBlob")
    print("  read %d bytes back: %s" % (len(back), "the same" if back == blob else "DIFFERENT"))
    if back != blob:
        raise SystemExit("the blob came back different")

    users = conn.statuses()
    show("GetStatuses")
    print("  %d user(s) logged on" % len(users))
    for u in users:
        print("  connection %d: %s running %s" % (u.client_id, u.text1, u.program_name))
    if not users:
        raise SystemExit("nobody is logged on")

    statement = "SELECT COUNT(*) FROM ARTICLE"
    conn.sql_operation(statement)
    show("SqlOperation")
    print("  %s" % statement)
    result = conn.sql_get_result()
    show("SqlGetResult")
    print("  %s = %d" % (result.text, result.as_int()))

    conn.close_db(ARTICLES)
    show("CloseDb 3")
    conn.close_db(dbwire.BLOB_DATABASE)
    show("CloseDb 13")


def main() -> int:
    address = sys.argv[1] if len(sys.argv) > 1 else "127.0.0.1"
    print("dbwire quickstart.py against %s" % address)
    try:
        # The third text is the one to carry a password: the first, second
        # and fourth go into the user information that every connection can
        # read in the status list.
        with dbwire.connect(address, text1="demo", text2="quickstart", password="demo-password",
                            user="demo-user") as conn:
            show("InitUserEx (connect + logon)")
            print("  handler number %d" % conn.handle)
            # The library reads its version once a handler exists.
            print("  server version %s" % dbwire.library_version())
            print("  %d bytes of pending events" % len(conn.events()))
            session(conn)
        show("FreeDbHandler (log off)")
    except dbwire.Error as e:
        show(e.export, e)
        print("quickstart.py: FAILED")
        return 1
    print("quickstart.py: done")
    return 0


if __name__ == "__main__":
    sys.exit(main())
