#!/usr/bin/env python3
"""Drives the dbwire client against dbwire-testserver over loopback.

  DBWIRE_CLI=build/dev/cli/dbwire DBWIRE_TESTSERVER=build/dev/testserver/dbwire-testserver \
      python3 cli/tests/cli_test.py [TestClass[.test_name]]

Every server runs on an ephemeral loopback port for one test class (or one
test) and is stopped at its end; every client run has a time limit.
"""
import json
import os
import pty
import select
import signal
import socket
import struct
import subprocess
import sys
import tempfile
import time
import unittest

CLI = os.environ.get("DBWIRE_CLI", "build/dev/cli/dbwire")
SERVER = os.environ.get("DBWIRE_TESTSERVER", "build/dev/testserver/dbwire-testserver")
RUN_LIMIT = 120  # seconds any one client run may take
USER = "alice"
SECRET = "pw-7f3a9c-not-shown"


class Server:
    """dbwire-testserver on an ephemeral port, for the length of a with block."""

    def __init__(self, *args, ipv6=False):
        self.args = list(args)
        self.ipv6 = ipv6

    def __enter__(self):
        self.dir = tempfile.TemporaryDirectory()
        portfile = os.path.join(self.dir.name, "port")
        family = ["--ipv6"] if self.ipv6 else []
        self.proc = subprocess.Popen(
            [SERVER, "--port", "0", "--port-file", portfile, "--max-seconds", "300", *family, *self.args],
            stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
        deadline = time.monotonic() + 10
        while not os.path.exists(portfile):
            if self.proc.poll() is not None or time.monotonic() > deadline:
                raise RuntimeError("test server did not start: " + self.proc.stderr.read().decode())
            time.sleep(0.02)
        with open(portfile) as f:
            self.port = int(f.read())
        host = "[::1]" if self.ipv6 else "127.0.0.1"
        self.address = f"{host}:{self.port}"
        return self

    def __exit__(self, *exc):
        self.proc.send_signal(signal.SIGTERM)
        try:
            self.proc.wait(10)
        except subprocess.TimeoutExpired:
            self.proc.kill()
            self.proc.wait()
        self.proc.stderr.close()
        self.dir.cleanup()

    def alive(self):
        return self.proc.poll() is None


def client_env(**extra):
    env = {k: v for k, v in os.environ.items() if not k.startswith("DBWIRE_")}
    env.update({"DBWIRE_USER": USER, "DBWIRE_PASSWORD": SECRET, "HOME": tempfile.gettempdir() + "/dbwire-no-home"})
    env.update(extra)
    return env


def run(server, *args, env=None, stdin=None, input_bytes=None):
    """Runs dbwire; returns (exit status, stdout text, stderr text)."""
    cmd = [CLI]
    if server is not None:
        cmd += ["--server", server.address]
    cmd += list(args)
    p = subprocess.run(cmd, input=input_bytes, stdin=stdin if input_bytes is None else None,
                       capture_output=True, timeout=RUN_LIMIT, env=env or client_env())
    return p.returncode, p.stdout.decode(errors="replace"), p.stderr.decode(errors="replace")


def rules_file(directory, *rules):
    path = os.path.join(directory, "rules.jsonl")
    with open(path, "w") as f:
        f.write("# written by cli_test.py\n")
        for r in rules:
            f.write(json.dumps(r) + "\n")
    return path


class ClientTest(unittest.TestCase):
    """Each subcommand against the demo store: output and exit status."""

    @classmethod
    def setUpClass(cls):
        cls.server = Server("--demo").__enter__()

    @classmethod
    def tearDownClass(cls):
        cls.server.__exit__(None, None, None)

    def ok(self, *args, **kw):
        rc, out, err = run(self.server, *args, **kw)
        self.assertEqual(rc, 0, f"dbwire {' '.join(args)}: {err}")
        self.assertNotIn(SECRET, out + err)
        return out

    def js(self, *args):
        return json.loads(self.ok("--json", *args))

    def test_ping(self):
        out = self.ok("ping", "--count", "4")
        self.assertIn("version check passed", out)
        self.assertIn("4 round trips", out)
        j = self.js("ping")
        self.assertEqual(j["versionCheck"], "passed")
        self.assertEqual(len(j["roundTripsMs"]), 3)

    def test_version(self):
        out = self.ok("version")
        self.assertRegex(out, r"library \d+\.\d+\.\d+\.\d+")
        self.assertTrue(self.js("version")["serverMatches"])

    def test_who_lists_this_connection(self):
        out = self.ok("who")
        self.assertRegex(out, r"\d+\* dbwire\s+alice\s+0")
        rows = self.js("who")
        mine = [r for r in rows if r["self"]]
        self.assertEqual(len(mine), 1)
        self.assertEqual((mine[0]["user"], mine[0]["program"]), (USER, "dbwire"))

    def test_kill(self):
        self.assertIn("connection 4711 logged off", self.ok("kill", "4711"))
        self.assertEqual(self.js("kill", "4711"), {"loggedOff": 4711})

    def test_time(self):
        self.assertGreater(int(self.ok("time")), 0)
        self.assertIsInstance(self.js("time")["serverTime"], int)

    def test_param_set_then_get(self):
        self.assertIn("colour set", self.ok("param", "set", "colour", "blue"))
        self.assertEqual(self.ok("param", "get", "colour"), "blue\n")
        self.assertEqual(self.js("param", "get", "colour"), {"name": "colour", "value": "blue"})

    def test_nextid_counts(self):
        first = int(self.ok("nextid", "orders"))
        self.assertEqual(self.js("nextid", "orders")["nextId"], first + 1)

    def test_log(self):
        self.assertIn("written", self.ok("log", "hello", "world", "--param1", "3"))
        self.assertEqual(self.js("log", "x"), {"logged": True})

    def test_sql(self):
        out = self.ok("sql", "SELECT COUNT(*) FROM ARTICLE")
        self.assertTrue(out.startswith("COUNT(*)\n00000000  00 00 00 00"))
        j = self.js("sql", "select count(*) from article;")
        self.assertEqual((j["text"], j["dataLength"], j["data"]), ("COUNT(*)", 4, "00000000"))

    def test_call_sends_file_and_standard_input(self):
        with tempfile.NamedTemporaryFile() as f:
            f.write(b"abc")
            f.flush()
            self.assertEqual(self.js("call", "pkg", "fn", "--input", f.name)["sent"], 3)
        rc, out, err = run(self.server, "--json", "call", "pkg", "fn", input_bytes=b"12345")
        self.assertEqual((rc, json.loads(out)["sent"]), (0, 5), err)

    def test_blob_round_trip(self):
        with tempfile.TemporaryDirectory() as d:
            src, dst = os.path.join(d, "in"), os.path.join(d, "out")
            data = os.urandom(3 * 1024 * 1024 + 17)
            with open(src, "wb") as f:
                f.write(data)
            put = self.js("blob", "put", src)
            self.assertEqual(put["bytes"], len(data))
            self.assertIn("wrote blob", self.ok("blob", "get", str(put["blob"]), dst))
            with open(dst, "rb") as f:
                self.assertEqual(f.read(), data)
            self.assertFalse(os.path.exists(dst + ".part"))

    def test_blob_get_of_unknown_blob_leaves_no_file(self):
        with tempfile.TemporaryDirectory() as d:
            dst = os.path.join(d, "out")
            rc, out, err = run(self.server, "blob", "get", "999999", dst)
            self.assertEqual(rc, 1, err)
            self.assertIn("server status 2", err)
            self.assertEqual(os.listdir(d), [])

    def test_raw(self):
        out = self.ok("raw", "110")
        self.assertIn("opcode 110 OpGetServerTime via GetServerTime", out)
        self.assertRegex(out, r"serverTime: \d+")
        j = self.js("raw", "106")
        self.assertEqual((j["export"], j["result"], j["dataLength"] % 377), ("GetStatuses", 0, 0))

    def test_server_status_exits_1(self):
        rc, out, err = run(self.server, "sql", "DROP EVERYTHING")
        self.assertEqual(rc, 1)
        self.assertIn("SqlOperation: server status 9", err)

    def test_usage_errors_exit_64(self):
        for args in (["frobnicate"], ["kill"], ["kill", "x"], ["raw", "1"], ["raw", "999"], ["blob", "put", "/nonexistent/file"],
                     ["ping", "--count", "0"], []):
            with self.subTest(args=args):
                rc, out, err = run(self.server, *args)
                self.assertEqual(rc, 64, err)
                self.assertTrue(err.strip(), "a usage error says what is wrong")

    def test_help_on_every_subcommand(self):
        for args in (["--help"], ["ping", "--help"], ["version", "--help"], ["who", "--help"], ["kill", "--help"],
                     ["time", "--help"], ["param", "get", "--help"], ["param", "set", "--help"], ["nextid", "--help"],
                     ["log", "--help"], ["sql", "--help"], ["call", "--help"], ["blob", "put", "--help"],
                     ["blob", "get", "--help"], ["raw", "--help"]):
            with self.subTest(args=args):
                rc, out, err = run(None, *args)
                self.assertEqual(rc, 0, err)
                self.assertIn("Usage:", out)

    def test_many_clients_at_once(self):
        procs = [subprocess.Popen([CLI, "--server", self.server.address, "who"], stdout=subprocess.DEVNULL,
                                  stderr=subprocess.PIPE, env=client_env()) for _ in range(24)]
        for p in procs:
            _, err = p.communicate(timeout=RUN_LIMIT)
            self.assertEqual(p.returncode, 0, err)


class TransportTest(unittest.TestCase):
    """Failures of the connection and the version check: exit 2, the code in words."""

    def test_refused_connection(self):
        with socket.socket() as s:
            s.bind(("127.0.0.1", 0))
            port = s.getsockname()[1]  # free once closed: nothing listens there
        rc, out, err = run(None, "--server", f"127.0.0.1:{port}", "ping")
        self.assertEqual(rc, 2)
        self.assertIn("WSAECONNREFUSED (-20061)", err)

    def test_bad_address(self):
        rc, out, err = run(None, "--server", "127.0.0.1:99999", "ping")
        self.assertEqual(rc, 2)
        self.assertIn("ErrBadAddress (10048)", err)

    def test_version_mismatch(self):
        with Server("--version", "99.0.0.0") as server:
            rc, out, err = run(server, "version")
            self.assertEqual(rc, 2)
            self.assertIn("ErrVersionMismatch (10043)", err)
            self.assertIn("library ", out)

    def test_ipv6_in_brackets(self):
        try:
            with socket.socket(socket.AF_INET6) as s:
                s.bind(("::1", 0))
        except OSError:
            self.skipTest("no IPv6 loopback here")
        with Server(ipv6=True) as server:
            rc, out, err = run(server, "ping")
            self.assertEqual(rc, 0, err)
            self.assertIn(f"[::1]:{server.port}: connected", out)

    def test_server_from_environment(self):
        with Server() as server:
            rc, out, err = run(None, "ping", env=client_env(DBWIRE_SERVER=server.address))
            self.assertEqual(rc, 0, err)


class LogonTextTest(unittest.TestCase):
    """Where the logon texts come from, and where they never go."""

    def test_profile_must_be_private(self):
        with Server("--demo") as server, tempfile.TemporaryDirectory() as d:
            profile = os.path.join(d, "profile")
            with open(profile, "w") as f:
                json.dump({"server": server.address, "user": "bob", "password": SECRET}, f)
            os.chmod(profile, 0o644)
            rc, out, err = run(None, "--profile", profile, "who", env=client_env(DBWIRE_USER="", DBWIRE_PASSWORD=""))
            self.assertEqual(rc, 64)
            self.assertIn("mode 0644", err)
            self.assertIn("chmod 600", err)
            os.chmod(profile, 0o600)
            env = client_env()
            del env["DBWIRE_USER"], env["DBWIRE_PASSWORD"]
            rc, out, err = run(None, "--profile", profile, "who", env=env)
            self.assertEqual(rc, 0, err)
            self.assertRegex(out, r"\* dbwire\s+bob")
            self.assertNotIn(SECRET, out + err)

    def test_profile_with_unknown_key_is_refused(self):
        with tempfile.TemporaryDirectory() as d:
            profile = os.path.join(d, "profile")
            with open(profile, "w") as f:
                f.write('{"pasword": "x"}')
            os.chmod(profile, 0o600)
            rc, out, err = run(None, "--profile", profile, "who")
            self.assertEqual(rc, 64)
            self.assertIn('unknown key "pasword"', err)

    def test_secret_is_sent_but_never_in_arguments_or_output(self):
        with tempfile.TemporaryDirectory() as d:
            record = os.path.join(d, "record.jsonl")
            # The status list comes late, so that the running client can be looked at.
            rules = rules_file(d, {"match": {"opcode": 106}, "reply": {"delayMs": 1500}})
            with Server("--demo", "--rules", rules, "--record", record) as server:
                p = subprocess.Popen([CLI, "--server", server.address, "who"], stdout=subprocess.PIPE,
                                     stderr=subprocess.PIPE, env=client_env())
                time.sleep(0.5)
                with open(f"/proc/{p.pid}/cmdline", "rb") as f:
                    cmdline = f.read()
                out, err = p.communicate(timeout=RUN_LIMIT)
                self.assertEqual(p.returncode, 0, err)
            self.assertIn(b"who", cmdline)
            self.assertNotIn(SECRET.encode(), cmdline)
            self.assertNotIn(SECRET.encode(), out + err)
            with open(record) as f:
                logons = [json.loads(line)["request"] for line in f if '"opcode":60' in line]
            self.assertEqual(len(logons), 1)
            self.assertIn(SECRET.encode().hex(), logons[0]["payload"], "the password went out in the logon block")

    def test_secret_too_long_is_refused(self):
        rc, out, err = run(None, "who", env=client_env(DBWIRE_PASSWORD="x" * 32))
        self.assertEqual(rc, 64)
        self.assertIn("DBWIRE_PASSWORD is longer than 31 characters", err)


def read_pty(fd, proc, limit):
    chunks = []
    deadline = time.monotonic() + limit
    while time.monotonic() < deadline:
        r, _, _ = select.select([fd], [], [], 0.2)
        if r:
            try:
                data = os.read(fd, 65536)
            except OSError:
                break
            if not data:
                break
            chunks.append(data)
        elif proc.poll() is not None:
            break
    return b"".join(chunks).decode(errors="replace")


class BlobTest(unittest.TestCase):
    """Large blobs, and the progress bar only on a terminal."""

    @classmethod
    def setUpClass(cls):
        cls.server = Server("--demo").__enter__()
        cls.dir = tempfile.TemporaryDirectory()
        cls.src = os.path.join(cls.dir.name, "big")
        cls.data = os.urandom(64 * 1024 * 1024)
        with open(cls.src, "wb") as f:
            f.write(cls.data)

    @classmethod
    def tearDownClass(cls):
        cls.server.__exit__(None, None, None)
        cls.dir.cleanup()

    def test_64_mib_round_trip(self):
        rc, out, err = run(self.server, "--json", "blob", "put", self.src)
        self.assertEqual(rc, 0, err)
        put = json.loads(out)
        self.assertEqual(put["bytes"], len(self.data))
        dst = os.path.join(self.dir.name, "back")
        rc, out, err = run(self.server, "blob", "get", str(put["blob"]), dst)
        self.assertEqual(rc, 0, err)
        with open(dst, "rb") as f:
            self.assertTrue(f.read() == self.data, "the blob came back byte for byte")
        self.assertEqual(err, "", "no progress bar when standard error is not a terminal")

    def test_progress_bar_on_a_terminal(self):
        master, slave = pty.openpty()
        try:
            p = subprocess.Popen([CLI, "--server", self.server.address, "blob", "put", self.src],
                                 stdin=slave, stdout=subprocess.PIPE, stderr=slave, env=client_env())
            os.close(slave)
            slave = None
            shown = read_pty(master, p, RUN_LIMIT)
            out, _ = p.communicate(timeout=RUN_LIMIT)
        finally:
            os.close(master)
            if slave is not None:
                os.close(slave)
        self.assertEqual(p.returncode, 0, shown)
        self.assertIn("100%", shown)
        self.assertIn("64.0 MiB/64.0 MiB", shown)
        self.assertRegex(shown, r"/s")
        self.assertIn("\r", shown)
        self.assertIn(b"stored", out)

    def test_no_progress_bar_when_piped(self):
        rc, out, err = run(self.server, "blob", "put", self.src)
        self.assertEqual(rc, 0, err)
        self.assertEqual(err, "")
        self.assertNotIn("%", out)


class RulesTest(unittest.TestCase):
    """dbwire-testserver --rules: each kind of match and reply, seen through the client."""

    def serve(self, *rules, extra=()):
        self.dir = tempfile.TemporaryDirectory()
        self.addCleanup(self.dir.cleanup)
        path = rules_file(self.dir.name, *rules)
        server = Server("--rules", path, *extra).__enter__()
        self.addCleanup(server.__exit__, None, None, None)
        return server

    def test_match_by_opcode_and_unmatched_defaults(self):
        server = self.serve({"match": {"opcode": 110}, "reply": {"param3": 1234}})
        self.assertEqual(run(server, "time")[1], "1234\n")
        self.assertEqual(run(server, "nextid", "x")[1], "0\n", "unmatched: the default reply")

    def test_match_by_parameter(self):
        server = self.serve({"match": {"opcode": 42, "param1": 7}, "reply": {"param3": 99}})
        count = lambda p1: json.loads(run(server, "--json", "raw", "42", "--param1", p1)[1])["values"]["count"]
        self.assertEqual((count("7"), count("8")), (99, 0))

    def test_match_by_payload_prefix(self):
        server = self.serve(
            {"match": {"opcode": 81, "payloadPrefix": {"text": "colour"}}, "reply": {"payload": {"text": "red\u0000"}}},
            {"match": {"opcode": 81}, "reply": {"payload": {"hex": "6f 74 68 65 72 00"}}})
        self.assertEqual(run(server, "param", "get", "colour")[1], "red\n")
        self.assertEqual(run(server, "param", "get", "size")[1], "other\n")

    def test_once_then_always(self):
        server = self.serve({"match": {"opcode": 110}, "reply": {"param3": 1}, "times": "once"},
                            {"match": {"opcode": 110}, "reply": {"param3": 2}})
        self.assertEqual([run(server, "time")[1] for _ in range(3)], ["1\n", "2\n", "2\n"])

    def test_status_reply(self):
        server = self.serve({"match": {"opcode": 106}, "reply": {"status": 42}})
        rc, out, err = run(server, "who")
        self.assertEqual(rc, 1)
        self.assertIn("GetStatuses: server status 42", err)

    def test_payload_from_file_and_params(self):
        server = self.serve()
        with open(os.path.join(self.dir.name, "answer.bin"), "wb") as f:
            f.write(bytes(range(200)))
        server.__exit__(None, None, None)
        path = rules_file(self.dir.name, {"match": {"opcode": 86}, "reply": {"param1": 5, "payload": {"file": "answer.bin"}}})
        server = Server("--rules", path).__enter__()
        self.addCleanup(server.__exit__, None, None, None)
        j = json.loads(run(server, "--json", "raw", "86")[1])
        self.assertEqual((j["values"], j["dataLength"], j["data"]), ({"value": 5}, 200, bytes(range(200)).hex()))

    def test_delay(self):
        server = self.serve({"match": {"opcode": 110}, "reply": {"param3": 8, "delayMs": 200}})
        self.assertEqual(run(server, "time")[1], "8\n")

    def test_fault_close_at_once(self):
        server = self.serve({"match": {"opcode": 110}, "reply": {"fault": "close"}})
        rc, out, err = run(server, "time")
        self.assertEqual(rc, 2)
        self.assertIn("ErrNotConnected (10015)", err)

    def test_fault_close_after_bytes(self):
        server = self.serve({"match": {"opcode": 110}, "reply": {"fault": {"closeAfterBytes": 20}}})
        rc, out, err = run(server, "time")
        self.assertEqual(rc, 2)
        self.assertIn("ErrBadReply (10036)", err)

    def test_fault_pieces(self):
        # The header must come whole in the first read; the rest may trickle.
        server = self.serve({"match": {"opcode": 67},
                             "reply": {"payload": {"hex": "ab" * 300}, "fault": {"pieces": 100}}})
        rc, out, err = run(server, "--json", "raw", "67")
        self.assertEqual(rc, 0, err)
        self.assertEqual(json.loads(out)["data"], "ab" * 300)

    def test_fault_silent(self):
        server = self.serve({"match": {"opcode": 110}, "reply": {"fault": "silent"}})
        p = subprocess.Popen([CLI, "--server", server.address, "time"], stdout=subprocess.PIPE,
                             stderr=subprocess.PIPE, env=client_env())
        try:
            with self.assertRaises(subprocess.TimeoutExpired):
                p.wait(1.0)  # the library has no time-out: it waits as long as the connection lasts
            server.__exit__(None, None, None)
            out, err = p.communicate(timeout=RUN_LIMIT)
        finally:
            if p.poll() is None:
                p.kill()
                p.wait()
        self.assertEqual(p.returncode, 2)
        self.assertIn("GetServerTime", err.decode())

    def test_record_has_every_request_and_reply(self):
        record = os.path.join(tempfile.gettempdir(), f"dbwire-record-{os.getpid()}.jsonl")
        self.addCleanup(lambda: os.path.exists(record) and os.remove(record))
        server = self.serve({"match": {"opcode": 110}, "reply": {"param3": 77}}, extra=("--record", record))
        self.assertEqual(run(server, "time")[0], 0)
        server.__exit__(None, None, None)
        self.assertEqual(os.stat(record).st_mode & 0o777, 0o600, "the record holds logon texts: owner only")
        with open(record) as f:
            lines = [json.loads(line) for line in f]
        opcodes = [line["request"]["opcode"] for line in lines]
        self.assertEqual(opcodes[:2], [105, 83], "hello and version query open the connection")
        self.assertIn(60, opcodes)
        self.assertEqual(opcodes[-1], 18, "log-off ends it")
        t = next(line for line in lines if line["request"]["opcode"] == 110)
        self.assertEqual((t["reply"]["param3"], t["reply"]["fault"]), (77, "none"))

    def test_malformed_rules_are_rejected_with_line_number(self):
        cases = [
            ('{"match": {"opcode": 1}}\n\n{"match": {"opcode": 1}\n', ":3:", "not valid JSON"),
            ('# c\n{"match": {"opcode": "x"}}\n', ":2:", '"opcode" must be an integer'),
            ('{"match": {"opcode": 1}, "reply": {"fault": "explode"}}\n', ":1:", 'unknown kind "explode"'),
            ('{"match": {"opcode": 1}, "reply": {"payload": {"hex": "abc"}}}\n', ":1:", "odd number"),
            ('{"match": {"opcode": 1}, "times": "twice"}\n', ":1:", '"times"'),
            ('{"match": {"opcode": 1}, "colour": 1}\n', ":1:", 'unknown key "colour"'),
            ('{"match": {"opcode": 1}, "reply": {"payload": {"file": "missing.bin"}}}\n', ":1:", "cannot read"),
            ('[1, 2]\n', ":1:", "must be a JSON object"),
        ]
        with tempfile.TemporaryDirectory() as d:
            path = os.path.join(d, "bad.jsonl")
            for text, where, what in cases:
                with self.subTest(text=text):
                    with open(path, "w") as f:
                        f.write(text)
                    p = subprocess.run([SERVER, "--port", "0", "--rules", path, "--max-seconds", "5"],
                                       capture_output=True, timeout=30)
                    self.assertEqual(p.returncode, 65)
                    self.assertIn(path + where, p.stderr.decode())
                    self.assertIn(what, p.stderr.decode())


class ServerRobustnessTest(unittest.TestCase):
    """Garbage and crowds: the test server closes what it can't read and keeps serving."""

    def test_garbage_and_oversized_requests(self):
        with Server("--max-request", "1024") as server:
            for junk in (b"\x01\x02\x03", struct.pack("<I", 10) + b"\0" * 52,
                         struct.pack("<I", 56 + 5000) + b"\0" * 52, os.urandom(4096)):
                with socket.create_connection(("127.0.0.1", server.port), timeout=10) as s:
                    s.sendall(junk)
                    s.shutdown(socket.SHUT_WR)
                    s.settimeout(10)
                    try:
                        while s.recv(65536):
                            pass
                    except (ConnectionResetError, socket.timeout):
                        pass
            self.assertTrue(server.alive())
            self.assertEqual(run(server, "ping")[0], 0)

    def test_connection_limit(self):
        with tempfile.TemporaryDirectory() as d:
            rules = rules_file(d, {"match": {"opcode": 110}, "reply": {"fault": "silent"}})
            with Server("--rules", rules, "--max-connections", "1") as server:
                p = subprocess.Popen([CLI, "--server", server.address, "time"], stdout=subprocess.DEVNULL,
                                     stderr=subprocess.DEVNULL, env=client_env())
                try:
                    time.sleep(0.5)  # the silent one holds the only place
                    rc, out, err = run(server, "version")
                    self.assertEqual(rc, 2, "a connection beyond the limit is closed")
                finally:
                    p.kill()
                    p.wait()
                time.sleep(0.3)
                self.assertEqual(run(server, "version")[0], 0, "and the place is free again")


if __name__ == "__main__":
    for tool in (CLI, SERVER):
        if not os.access(tool, os.X_OK):
            sys.exit(f"cli_test: {tool} is not built")
    unittest.main(verbosity=2)
