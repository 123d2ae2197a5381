// Drives the dbwire client against dbwire-testserver over loopback, both as
// the programs a user runs.
//
// Every server runs on an ephemeral loopback port for one test and is stopped
// at its end; every client run, every wait for a server and every read has a
// time limit, and whatever a test started is killed in its teardown.
#include <arpa/inet.h>
#include <fcntl.h>
#include <grp.h>
#include <netinet/in.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "dbwire_version.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cinttypes>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <list>
#include <map>
#include <optional>
#include <random>
#include <regex>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <utility>
#include <vector>

// Runs the client and the test server as child processes and judges them by exit status, output,
// recorded requests and, in places, what /proc shows. Child starts a process and drains its
// streams, Server adds a port file and a folder of its own, and RunClient joins both with an
// environment from ClientEnv and returns an Outcome. Where the requests themselves matter, the
// server is started with --record and the test reads that file back as JSON lines. Fixtures
// declare their folder before their server, so that the server has stopped before the folder with
// its rules and record is removed.
extern char** environ;

namespace {

namespace fs = std::filesystem;
using json = nlohmann::json;
using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

// Both paths come from the build as macros. Child passes argv[0] to posix_spawn or execve, which
// search no PATH, so each must name the file itself.
const std::string kCli = DBWIRE_CLI_FILE;
const std::string kServer = DBWIRE_TESTSERVER_FILE;
// A guard against hanging, not an expectation of speed: Communicate kills a client that passes it
// and records a failure.
constexpr auto kRunLimit = 120s;  // any one client run
const std::string kUser = "alice";
// Distinctive, so that finding it in an output, a command line or a process's memory means the
// password itself got there. Its 19 characters stay within the 31 that the client accepts.
const std::string kSecret = "pw-7f3a9c-not-shown";

// ---- small helpers ------------------------------------------------------------------

bool Contains(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

// Matches anywhere in the text, with the ECMAScript syntax that std::regex uses by default. A test
// that means the whole text or line anchors its pattern with ^ and $.
bool Search(const std::string& text, const std::string& pattern) {
  return std::regex_search(text, std::regex(pattern));
}

// The lines of a text.
std::vector<std::string> Lines(const std::string& text) {
  // Only the line feed is removed. A carriage return before it stays, which the CSV test uses to
  // check the line ends.
  std::vector<std::string> out;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) out.push_back(line);
  return out;
}

// Two lower-case digits a byte and no separators, the form used for data in the client's JSON and
// for payloads in the server's record, so the two can be compared as plain strings. The loop
// variable is unsigned because a negative char would give a negative index into digits.
std::string Hex(const std::string& bytes) {
  static const char digits[] = "0123456789abcdef";
  std::string out;
  for (unsigned char c : bytes) {
    out += digits[c >> 4];
    out += digits[c & 15];
  }
  return out;
}

// Fills eight bytes a turn and shortens the last copy: for n = 17 the turns start at 0, 8 and 16,
// and the third copies one byte. The seed differs from run to run, so a test has to keep the data
// it wants to compare with.
std::string RandomBytes(size_t n) {
  std::mt19937_64 gen(std::random_device{}());
  std::string out(n, '\0');
  for (size_t i = 0; i < n; i += 8) {
    const uint64_t v = gen();
    std::memcpy(out.data() + i, &v, std::min<size_t>(8, n - i));
  }
  return out;
}

// A file that does not exist or cannot be read gives an empty text, which the polling helpers rely
// on while they wait for a file to appear. Reading to the end instead of asking for a size also
// makes it work on /proc, whose files report a size of 0.
std::string ReadFile(const fs::path& path) {
  std::ifstream f(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
}

// ASSERT_TRUE leaves only this function, so callers wrap the call in ASSERT_NO_FATAL_FAILURE to
// stop their own test as well. The flush comes before the check because a full disk may show only
// when the buffer is written out.
void WriteFile(const fs::path& path, const std::string& data) {
  std::ofstream f(path, std::ios::binary | std::ios::trunc);
  f << data;
  ASSERT_TRUE(f.flush()) << "cannot write " << path;
}

// An integer and nothing else but surrounding white space, as a person reads
// the client's plain output.
std::optional<long long> ParseInteger(const std::string& text) {
  // How far stoll read. For "1234\n" it is 4 and only white space follows, so the number counts;
  // for "12x" it is 2 and the x makes the text no integer. An empty text and a number out of range
  // both throw and end as nothing.
  size_t used = 0;
  long long v;
  try {
    v = std::stoll(text, &used);
  } catch (const std::exception&) {
    return std::nullopt;
  }
  if (text.find_first_not_of(" \t\r\n", used) != std::string::npos) return std::nullopt;
  return v;
}

// A folder of its own, removed with everything in it.
class TempDir {
 public:
  TempDir() {
    // mkdtemp replaces the six X in place, so it needs this writable copy, which holds the
    // folder's real name afterwards.
    std::string pattern = (fs::temp_directory_path() / "dbwire-cli-test-XXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr) {
      ADD_FAILURE() << "mkdtemp: " << std::strerror(errno);
    }
    path_ = pattern;
  }
  ~TempDir() {
    // With an error code remove_all reports a failure instead of throwing; an exception that left
    // this destructor would end the whole test program.
    std::error_code ec;
    fs::remove_all(path_, ec);
  }
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const fs::path& path() const { return path_; }
  fs::path operator/(const std::string& name) const { return path_ / name; }

 private:
  fs::path path_;
};

// One JSON object a line, behind a comment line (the server skips those).
fs::path RulesFile(const fs::path& directory, const std::vector<json>& rules) {
  // The name is fixed, so a second call for the same folder replaces the earlier rules. Servers
  // that run side by side with different rules need a folder each.
  const fs::path path = directory / "rules.jsonl";
  std::string text = "# written by cli_test\n";
  for (const auto& r : rules) text += r.dump() + "\n";
  WriteFile(path, text);
  return path;
}

// ---- child processes ----------------------------------------------------------------

// The client's environment: none of the caller's DBWIRE_ variables, the test
// user and secret, and a home folder that holds no profile.
using Env = std::map<std::string, std::optional<std::string>>;

// Built in layers, the later one winning: the caller's variables without DBWIRE_, then the test's
// defaults, then extra. A value of nullopt removes a variable: {{"DBWIRE_PASSWORD", std::nullopt}}
// leaves the user alice in place and no password, which is how tests bring up the prompt.
std::vector<std::string> ClientEnv(const Env& extra = {}) {
  std::map<std::string, std::string> env;
  for (char** e = environ; *e != nullptr; ++e) {
    const std::string entry = *e;
    const size_t eq = entry.find('=');
    // rfind with position 0 can match only at the very start, so this is a prefix test; a variable
    // that merely contains DBWIRE_ stays.
    if (eq == std::string::npos || entry.rfind("DBWIRE_", 0) == 0) continue;
    env[entry.substr(0, eq)] = entry.substr(eq + 1);
  }
  env["DBWIRE_USER"] = kUser;
  env["DBWIRE_PASSWORD"] = kSecret;
  env["HOME"] = (fs::temp_directory_path() / "dbwire-no-home").string();
  for (const auto& [name, value] : extra) {
    if (value)
      env[name] = *value;
    else
      env.erase(name);  // absent, not empty
  }
  std::vector<std::string> out;
  for (const auto& [name, value] : env) out.push_back(name + "=" + value);
  return out;
}

// For the server, which gets the test program's environment unchanged; only the client's has to be
// controlled.
std::vector<std::string> OwnEnv() {
  std::vector<std::string> out;
  for (char** e = environ; *e != nullptr; ++e) out.emplace_back(*e);
  return out;
}

// Where one of a child's standard streams goes.
struct Stream {
  // kNull is /dev/null, kPipe a new pipe whose other end the Child keeps, and kFd a descriptor the
  // parent already holds and still has to close itself.
  enum Kind { kNull, kPipe, kFd } kind = kNull;
  int fd = -1;  // for kFd: the parent's descriptor the child gets
  static Stream Null() { return {}; }
  static Stream Pipe() { return {kPipe, -1}; }
  static Stream Fd(int fd) { return {kFd, fd}; }
};

// The default of -1 remains for a program that could not be started and for one that did not end
// in time; timedOut marks the second case.
struct Outcome {
  int status = -1;  // the exit status, or minus the signal that ended it
  std::string out, err;
  bool timedOut = false;
};

// Signals are negative so that one number holds both ways of ending: exit 64 gives 64, an end by
// SIGTERM (15) gives -15.
int DecodeStatus(int raw) { return WIFEXITED(raw) ? WEXITSTATUS(raw) : WIFSIGNALED(raw) ? -WTERMSIG(raw) : -1; }

// A started program; killed and reaped when it goes out of scope still running.
class Child {
 public:
  Child() = default;
  Child(const Child&) = delete;
  Child& operator=(const Child&) = delete;
  // Killing comes first, so no program is left behind that writes to closed pipes. in_ is -1 if
  // CloseIn has already closed it, which keeps it from being closed twice; out_ and err_ stay open
  // until here even after Communicate has read them to their end.
  ~Child() {
    Kill();
    for (int* fd : {&in_, &out_, &err_})
      if (*fd >= 0) ::close(*fd);
  }

  // Returns an empty text or why the program could not be started.
  std::string Start(const std::vector<std::string>& argv, const std::vector<std::string>& env, Stream in,
                    Stream out, Stream err) {
    int pipes[3][2] = {{-1, -1}, {-1, -1}, {-1, -1}};
    const Stream streams[3] = {in, out, err};
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // The index is also the descriptor number in the child: it reads from 0 and writes to 1 and 2,
    // which decides which end of each pipe it gets.
    for (int i = 0; i < 3; ++i) {
      switch (streams[i].kind) {
        case Stream::kNull:
          posix_spawn_file_actions_addopen(&actions, i, "/dev/null", i == 0 ? O_RDONLY : O_WRONLY, 0);
          break;
        case Stream::kPipe:
          // Close-on-exec keeps both ends out of this child and of others started later, while the
          // copy that dup2 makes on 0 to 2 does not carry the flag. A sibling that inherited a
          // writing end would keep this pipe open, and the reader would wait for an end that does
          // not come.
          if (::pipe2(pipes[i], O_CLOEXEC) != 0) return std::string("pipe: ") + std::strerror(errno);
          posix_spawn_file_actions_adddup2(&actions, pipes[i][i == 0 ? 0 : 1], i);
          break;
        case Stream::kFd: posix_spawn_file_actions_adddup2(&actions, streams[i].fd, i); break;
      }
    }
    // The pointers borrow the texts of argv and env, which outlive the call. posix_spawn asks for
    // pointers to non-const char but does not write through them, and both lists have to end with
    // a null pointer.
    std::vector<char*> args, envp;
    for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    for (const auto& e : env) envp.push_back(const_cast<char*>(e.c_str()));
    envp.push_back(nullptr);
    // posix_spawn returns the error number and does not set errno, so rc is kept until the pipe
    // ends have been sorted out and then turned into words.
    const int rc = ::posix_spawn(&pid_, argv[0].c_str(), &actions, nullptr, args.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    // The parent keeps its own ends only.
    for (int i = 0; i < 3; ++i) {
      // The child's end has to be closed in the parent whether or not the start succeeded: as long
      // as the parent itself held the writing end of an output pipe, its reads would never see the
      // end of the stream.
      if (streams[i].kind != Stream::kPipe) continue;
      ::close(pipes[i][i == 0 ? 0 : 1]);
      (i == 0 ? in_ : i == 1 ? out_ : err_) = pipes[i][i == 0 ? 1 : 0];
    }
    if (rc != 0) {
      // After a failure the contents of pid_ are unspecified. A negative number is what Poll,
      // Signal and Kill take to mean that there is no process.
      pid_ = -1;
      return argv[0] + ": " + std::strerror(rc);
    }
    return {};
  }

  // Starts the program in a session of its own whose controlling terminal
  // is a new pseudo-terminal, which is its standard input, output and error;
  // *master is the other end (the caller closes it). Empty or why not.
  std::string StartOnTerminal(const std::vector<std::string>& argv, const std::vector<std::string>& env,
                              int* master) {
    // Both lists are built before the fork, so that the child has nothing left to do but execve
    // and _exit. Allocating memory between fork and exec could hang if another thread held the
    // allocator's lock.
    std::vector<char*> args, envp;
    for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    for (const auto& e : env) envp.push_back(const_cast<char*>(e.c_str()));
    envp.push_back(nullptr);
    const pid_t pid = ::forkpty(master, nullptr, nullptr, nullptr);
    // Only a failed fork is reported here. A program that cannot be executed shows up later as
    // exit status 127, from the child's _exit.
    if (pid < 0) return std::string("forkpty: ") + std::strerror(errno);
    if (pid == 0) {
      ::execve(args[0], args.data(), envp.data());
      ::_exit(127);
    }
    ::fcntl(*master, F_SETFD, FD_CLOEXEC);
    pid_ = pid;
    return {};
  }

  pid_t pid() const { return pid_; }

  // The exit status once the program has ended, without waiting.
  std::optional<int> Poll() {
    // A process can be reaped only once, and a second waitpid would fail. The status is therefore
    // kept from the first success, and each later call, from whichever method, gets the same
    // answer.
    if (status_) return status_;
    // A program that never started counts as ended, so that WaitFor returns at once instead of
    // using up its limit.
    if (pid_ < 0) return -1;
    int raw = 0;
    const pid_t r = ::waitpid(pid_, &raw, WNOHANG);
    if (r == pid_) status_ = DecodeStatus(raw);
    return status_;
  }

  // Waits at most `limit` for the program to end.
  std::optional<int> WaitFor(Clock::duration limit) {
    const auto deadline = Clock::now() + limit;
    while (!Poll() && Clock::now() < deadline) std::this_thread::sleep_for(10ms);
    // Looks once more after the deadline, so even a limit of zero notices a program that has
    // already ended.
    return Poll();
  }

  void Signal(int sig) {
    // Poll comes first because a reaped process's number may be given to a new one, and the signal
    // would then hit a stranger. Until it has been reaped, the number stays taken even if the
    // program has ended.
    if (pid_ > 0 && !Poll()) ::kill(pid_, sig);
  }

  void Kill() {
    if (pid_ <= 0 || Poll()) return;
    ::kill(pid_, SIGKILL);
    int raw = 0;
    // SIGKILL cannot be caught or ignored, so a wait without a time limit will do here; it is only
    // repeated when a signal interrupts it. The status kept afterwards is -9, unless the program
    // had just ended by itself.
    while (::waitpid(pid_, &raw, 0) < 0 && errno == EINTR) {
    }
    status_ = DecodeStatus(raw);
  }

  // Feeds `input` to standard input (then closes it), reads standard output
  // and error and `extra` (fd, text) until they end, and waits for the
  // program; all within `limit`, after which the program is killed. A
  // descriptor whose reading fails (a pseudo-terminal's master once the
  // program has gone) counts as ended.
  Outcome Communicate(Clock::duration limit, const std::string& input = {},
                      std::vector<std::pair<int, std::string*>> extra = {}) {
    Outcome o;
    const auto deadline = Clock::now() + limit;
    size_t written = 0;
    // Writing must not block: with a large input the child could be stuck on a full output pipe
    // while this side is stuck on its full input pipe. poll only promises that some bytes fit, so
    // write may take fewer than it is offered.
    if (in_ >= 0) {
      ::fcntl(in_, F_SETFL, ::fcntl(in_, F_GETFL) | O_NONBLOCK);
      // With nothing to send, closing at once is what tells the child that its input has ended.
      if (input.empty()) CloseIn();
    }
    std::vector<std::pair<int, std::string*>> readers = std::move(extra);
    if (out_ >= 0) readers.emplace_back(out_, &o.out);
    if (err_ >= 0) readers.emplace_back(err_, &o.err);
    // Runs parallel to readers: a stream that has ended is only marked, so that the indexes kept
    // in which stay right.
    std::vector<bool> open(readers.size(), true);
    auto anyOpen = [&] {
      for (bool b : open)
        if (b) return true;
      return false;
    };
    while ((anyOpen() || in_ >= 0) && Clock::now() < deadline) {
      std::vector<pollfd> fds;
      std::vector<int> which;  // index into readers, or -1 for standard input
      for (size_t i = 0; i < readers.size(); ++i) {
        if (!open[i]) continue;
        fds.push_back({readers[i].first, POLLIN, 0});
        which.push_back(static_cast<int>(i));
      }
      if (in_ >= 0) {
        fds.push_back({in_, POLLOUT, 0});
        which.push_back(-1);
      }
      // Returns after 200 ms at the latest, so the deadline and the end of the program are noticed
      // even when no descriptor has anything to say.
      const int n = ::poll(fds.data(), fds.size(), 200);
      // An interrupted poll goes on below with every revents still 0 from the lists just built, so
      // the loop skips them all and the next turn polls again.
      if (n < 0 && errno != EINTR) break;
      if (n == 0) {
        // Nothing within a moment from a program that has ended: what a
        // grandchild might still hold open is not waited for.
        if (Poll()) break;
        continue;
      }
      for (size_t k = 0; k < fds.size(); ++k) {
        if (fds[k].revents == 0) continue;
        if (which[k] < 0) {
          const ssize_t w = ::write(in_, input.data() + written, input.size() - written);
          if (w > 0) written += static_cast<size_t>(w);
          // Input ends with its last byte or with an error that trying again will not cure. For 5
          // bytes of which write takes 3, written is 3 and the next turn offers the other 2; at 5
          // the pipe is closed and the child sees the end.
          if ((w < 0 && errno != EAGAIN && errno != EINTR) || written == input.size()) CloseIn();
          continue;
        }
        char buf[65536];
        // Any event leads to a read, a hang-up as well: what is still buffered comes out first,
        // and only then does read return 0 or fail and the stream count as ended.
        const ssize_t r = ::read(fds[k].fd, buf, sizeof buf);
        if (r > 0)
          readers[which[k]].second->append(buf, static_cast<size_t>(r));
        else if (r == 0 || (errno != EAGAIN && errno != EINTR))
          open[which[k]] = false;
      }
    }
    // Still open here if the loop ended early. A program that waits for more input sees its end
    // now and gets the rest of the time to finish.
    CloseIn();
    const auto left = deadline - Clock::now();
    // Past the deadline the remainder would be negative; zero still lets WaitFor look once.
    o.status = WaitFor(left > Clock::duration::zero() ? left : Clock::duration::zero()).value_or(-1);
    // The status was taken before this kill, so a run that was cut off keeps -1 and not the -9 of
    // its SIGKILL.
    if (!Poll()) {
      o.timedOut = true;
      Kill();
      ADD_FAILURE() << "the program did not end within its time limit and was killed";
    }
    return o;
  }

 private:
  // Can be called repeatedly: the -1 makes further calls do nothing. Without it a second close
  // could hit a descriptor opened since under the same number.
  void CloseIn() {
    if (in_ >= 0) ::close(in_);
    in_ = -1;
  }

  pid_t pid_ = -1;
  // Set once the process has been reaped. From then on nothing may use pid_ for waiting or
  // signalling.
  std::optional<int> status_;
  int in_ = -1, out_ = -1, err_ = -1;
};

// ---- the test server ----------------------------------------------------------------

// dbwire-testserver on an ephemeral loopback port, until Stop or the end of
// its scope.
class Server {
 public:
  Server() = default;
  Server(const Server&) = delete;
  Server& operator=(const Server&) = delete;
  // Stopping must happen here and not be left to the members: dir_ is declared after proc_ and
  // would be destroyed first, taking the folder away from a server still running.
  ~Server() { Stop(); }

  // Returns an empty text or why the server did not start.
  std::string Start(const std::vector<std::string>& args, bool ipv6 = false) {
    // A fresh folder for each start, so that a port file from an earlier one cannot be taken for
    // this server's.
    dir_.emplace();
    const fs::path portFile = *dir_ / "port";
    const fs::path errFile = *dir_ / "stderr";
    // Port 0 lets the kernel pick a free port, so servers of tests running at the same time do not
    // collide. The number chosen comes back through the port file.
    std::vector<std::string> argv = {kServer,           "--port",        "0",  "--port-file",
                                     portFile.string(), "--max-seconds", "300"};
    if (ipv6) argv.emplace_back("--ipv6");
    argv.insert(argv.end(), args.begin(), args.end());
    // Standard error into a file: nobody need keep reading a pipe, and it
    // tells why when the server does not come up.
    const int err = ::open(errFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (err < 0) return "cannot create " + errFile.string();
    std::string why = proc_.Start(argv, OwnEnv(), Stream::Null(), Stream::Null(), Stream::Fd(err));
    ::close(err);
    if (!why.empty()) return why;
    const auto deadline = Clock::now() + 10s;
    for (;;) {
      std::error_code ec;
      // A file that exists but is still empty gives no number, and the loop simply goes round
      // again. The range check keeps a value that is no port from becoming an address.
      if (fs::exists(portFile, ec)) {
        if (auto port = ParseInteger(ReadFile(portFile)); port && *port > 0 && *port < 65536) {
          port_ = static_cast<int>(*port);
          break;
        }
      }
      // The look at the process ends the wait early for a server that refused its arguments. It is
      // stopped before its error file is read, so that whatever it wrote while ending is in the
      // message.
      if (proc_.Poll() || Clock::now() > deadline) {
        Stop();
        return "test server did not start: " + ReadFile(errFile);
      }
      std::this_thread::sleep_for(20ms);
    }
    // An IPv6 address has colons of its own, so the brackets are needed to set the port apart:
    // [::1]:4000.
    address_ = (ipv6 ? "[::1]:" : "127.0.0.1:") + std::to_string(port_);
    return {};
  }

  // Asks the server to end, and kills it if it takes longer than 10 s.
  void Stop() {
    // A test may call Stop and the destructor calls it again: a server that has ended or was never
    // started is left alone. SIGTERM comes first so that the server can end by itself, and only
    // one that does not is killed.
    if (proc_.pid() > 0 && !proc_.Poll()) {
      proc_.Signal(SIGTERM);
      if (!proc_.WaitFor(10s)) proc_.Kill();
    }
  }

  // Asks whether there is a status at all, not whether it is zero: a server that ended with 0 is
  // gone too.
  bool Alive() { return proc_.pid() > 0 && !proc_.Poll(); }
  int port() const { return port_; }
  const std::string& address() const { return address_; }

 private:
  Child proc_;
  std::optional<TempDir> dir_;
  int port_ = 0;
  std::string address_;
};

// ---- running the client -------------------------------------------------------------

struct RunOptions {
  std::vector<std::string> env = ClientEnv();
  std::string input;  // fed to standard input (otherwise /dev/null)
};

// --server is a global option and goes before the subcommand. With a null server it is left out,
// and the address has to come from args, the environment or a profile, unless the command needs
// none.
std::vector<std::string> ClientArgv(const Server* server, const std::vector<std::string>& args) {
  std::vector<std::string> argv = {kCli};
  if (server != nullptr) {
    argv.emplace_back("--server");
    argv.push_back(server->address());
  }
  argv.insert(argv.end(), args.begin(), args.end());
  return argv;
}

// For messages only: the words are not quoted, so one with a blank in it looks like two.
std::string Joined(const std::vector<std::string>& args) {
  std::string out;
  for (const auto& a : args) out += (out.empty() ? "" : " ") + a;
  return out;
}

// Runs dbwire (against `server` unless null) and waits for it, at most kRunLimit.
Outcome RunClient(const Server* server, const std::vector<std::string>& args, const RunOptions& options = {}) {
  Child child;
  const std::string why =
      child.Start(ClientArgv(server, args), options.env, options.input.empty() ? Stream::Null() : Stream::Pipe(),
                  Stream::Pipe(), Stream::Pipe());
  if (!why.empty()) {
    // The empty Outcome has status -1, so a caller that checks for an exit status fails as well
    // and does not take the empty output for a result.
    ADD_FAILURE() << why;
    return {};
  }
  return child.Communicate(kRunLimit, options.input);
}

Outcome RunClient(const Server& server, const std::vector<std::string>& args, const RunOptions& options = {}) {
  return RunClient(&server, args, options);
}

// With exceptions off, the parser marks a text that is not JSON as discarded, which becomes
// nothing here. The JSON text null is a value and comes back as one.
std::optional<json> ParseJson(const std::string& text) {
  json j = json::parse(text, nullptr, /*allow_exceptions=*/false);
  if (j.is_discarded()) return std::nullopt;
  return j;
}

// JSON the test goes on with; null (and a failure) where the text is none.
json Json(const std::string& text) {
  // EXPECT and not ASSERT, because ASSERT returns without a value and so compiles only in
  // functions returning void. The failure is recorded with the offending text and the caller
  // carries on.
  auto j = ParseJson(text);
  EXPECT_TRUE(j.has_value()) << "not JSON: " << text;
  return j.value_or(json());
}

// ==== each subcommand against the demo store: output and exit status ==================

class ClientTest : public testing::Test {
 protected:
  // Each test gets a server of its own, so parameters and counters that one test leaves in the
  // store never meet another. A fatal failure in SetUp also keeps the test body from running.
  void SetUp() override { ASSERT_EQ(server_.Start({"--demo"}), ""); }

  // A run that must succeed and show the secret nowhere; its standard output.
  std::string Ok(const std::vector<std::string>& args, const RunOptions& options = {}) {
    // Both streams are searched for the password on every call, so each test that goes through Ok
    // or Js also checks that it does not leak. A failed run is recorded but its output is still
    // returned, as a function with a result cannot use ASSERT.
    const Outcome o = RunClient(server_, args, options);
    EXPECT_EQ(o.status, 0) << "dbwire " << Joined(args) << ": " << o.err;
    EXPECT_FALSE(Contains(o.out + o.err, kSecret));
    return o.out;
  }

  // Taken by value so that --json can be put in front, where global options belong.
  json Js(std::vector<std::string> args) {
    args.insert(args.begin(), "--json");
    return Json(Ok(args));
  }

  Server server_;
};

TEST_F(ClientTest, Ping) {
  const std::string out = Ok({"ping", "--count", "4"});
  EXPECT_TRUE(Contains(out, "version check passed")) << out;
  EXPECT_TRUE(Contains(out, "4 round trips")) << out;
  // This run gives no --count, so the three round trips expected below are the default.
  const json j = Js({"ping"});
  EXPECT_EQ(j.value("versionCheck", json()), "passed") << j;
  EXPECT_EQ(j.value("roundTripsMs", json::array()).size(), 3u) << j;
}

TEST_F(ClientTest, Version) {
  // Two versions: the library's release (the product version, read from the
  // library file the client runs with, as the headers' version), and the
  // server version it speaks to (GetOrvVersion), four parts; the version
  // check compares its major, minor and build.
  const std::string server = std::to_string(DBWIRE_TEST_SERVER_VERSION_MAJOR) + "." +
                             std::to_string(DBWIRE_TEST_SERVER_VERSION_MINOR) + "." +
                             std::to_string(DBWIRE_TEST_SERVER_VERSION_BUILD);
  const std::string serverVersion = server + "." + std::to_string(DBWIRE_TEST_SERVER_VERSION_REVISION);
  const std::string out = Ok({"version"});
  const std::vector<std::string> lines = Lines(out);
  ASSERT_EQ(lines.size(), 3u) << out;
  EXPECT_EQ(lines[0],
            std::string("library ") + DBWIRE_VERSION_STRING + " (headers " + DBWIRE_VERSION_STRING + ")");
  EXPECT_EQ(lines[1], "server version " + serverVersion + ": the library asks servers for " + server);
  EXPECT_TRUE(
      Search(lines[2], "^server 127\\.0\\.0\\.1:[0-9]+: reports " + server + " \\(the version check passed\\)$"))
      << lines[2];
  const json j = Js({"version"});
  EXPECT_EQ(j.value("serverMatches", json()), true);
  EXPECT_EQ(j.value("library", json()), DBWIRE_VERSION_STRING) << j;
  EXPECT_EQ(j.value("headers", json()), DBWIRE_VERSION_STRING) << j;
  EXPECT_EQ(j.value("serverVersion", json()), serverVersion) << j;
  EXPECT_FALSE(j.contains("fileVersion")) << j;
}

// The plain output is a table whose star marks the asking connection; its row holds the number,
// the program, the user and a logon result of 0. In the JSON the same mark is the field self, and
// exactly one row may carry it.
TEST_F(ClientTest, WhoListsThisConnection) {
  const std::string out = Ok({"who"});
  EXPECT_TRUE(Search(out, R"(\d+\* dbwire\s+alice\s+0)")) << out;
  const json rows = Js({"who"});
  ASSERT_TRUE(rows.is_array()) << rows;
  std::vector<json> mine;
  for (const auto& r : rows)
    if (r.value("self", false)) mine.push_back(r);
  ASSERT_EQ(mine.size(), 1u) << rows;
  EXPECT_EQ(mine[0].value("user", json()), kUser);
  EXPECT_EQ(mine[0].value("program", json()), "dbwire");
}

// The test opened no connection with this number. The demo server confirms the request all the
// same, even twice, so what is checked is how the client reports a success.
TEST_F(ClientTest, Kill) {
  EXPECT_TRUE(Contains(Ok({"kill", "4711"}), "connection 4711 logged off"));
  EXPECT_EQ(Js({"kill", "4711"}), json({{"loggedOff", 4711}}));
}

TEST_F(ClientTest, Time) {
  const std::string out = Ok({"time"});
  const auto t = ParseInteger(out);
  ASSERT_TRUE(t.has_value()) << out;
  EXPECT_GT(*t, 0);
  EXPECT_TRUE(Js({"time"}).value("serverTime", json()).is_number_integer());
}

// Three runs of the client and so three connections: the value read back must have been kept by
// the server, not by the client.
TEST_F(ClientTest, ParamSetThenGet) {
  EXPECT_TRUE(Contains(Ok({"param", "set", "colour", "blue"}), "colour set"));
  EXPECT_EQ(Ok({"param", "get", "colour"}), "blue\n");
  EXPECT_EQ(Js({"param", "get", "colour"}), json({{"name", "colour"}, {"value", "blue"}}));
}

// The counter also lives in the server across connections. Expecting exactly one more works
// because no other client uses this test's server.
TEST_F(ClientTest, NextidCounts) {
  const std::string out = Ok({"nextid", "orders"});
  const auto first = ParseInteger(out);
  ASSERT_TRUE(first.has_value()) << out;
  EXPECT_EQ(Js({"nextid", "orders"}).value("nextId", json()), *first + 1);
}

TEST_F(ClientTest, Log) {
  EXPECT_TRUE(Contains(Ok({"log", "hello", "world", "--param1", "3"}), "written"));
  EXPECT_EQ(Js({"log", "x"}), json({{"logged", true}}));
}

// Plain output is the result's text, then a hex dump of its data; here that is four zero bytes.
// The JSON gives the same data as 00000000. The second statement differs in case and ends with a
// semicolon, and the demo store answers it alike.
TEST_F(ClientTest, Sql) {
  const std::string out = Ok({"sql", "SELECT COUNT(*) FROM ARTICLE"});
  EXPECT_EQ(out.rfind("COUNT(*)\n00000000  00 00 00 00", 0), 0u) << out;
  const json j = Js({"sql", "select count(*) from article;"});
  EXPECT_EQ(j.value("text", json()), "COUNT(*)") << j;
  EXPECT_EQ(j.value("dataLength", json()), 4) << j;
  EXPECT_EQ(j.value("data", json()), "00000000") << j;
}

// With --input the data is the file, 3 bytes for abc; without it the client reads standard input,
// 5 bytes for 12345. The field sent reports the length of the data alone, without the package and
// function names.
TEST_F(ClientTest, CallSendsFileAndStandardInput) {
  TempDir d;
  ASSERT_NO_FATAL_FAILURE(WriteFile(d / "in", "abc"));
  EXPECT_EQ(Js({"call", "pkg", "fn", "--input", (d / "in").string()}).value("sent", json()), 3);
  RunOptions withInput;
  withInput.input = "12345";
  const Outcome o = RunClient(server_, {"--json", "call", "pkg", "fn"}, withInput);
  EXPECT_EQ(o.status, 0) << o.err;
  EXPECT_EQ(Json(o.out).value("sent", json()), 5) << o.err;
}

TEST_F(ClientTest, BlobRoundTrip) {
  TempDir d;
  const fs::path src = d / "in", dst = d / "out";
  // 3 MiB and 17 bytes is an odd number, so a transfer in pieces of any even size ends with a
  // partial one.
  const std::string data = RandomBytes(3 * 1024 * 1024 + 17);
  ASSERT_NO_FATAL_FAILURE(WriteFile(src, data));
  const json put = Js({"blob", "put", src.string()});
  EXPECT_EQ(put.value("bytes", json()), data.size()) << put;
  ASSERT_TRUE(put.contains("blob")) << put;
  EXPECT_TRUE(Contains(Ok({"blob", "get", put["blob"].dump(), dst.string()}), "wrote blob"));
  // Compared inside EXPECT_TRUE, because EXPECT_EQ would print megabytes of random bytes on a
  // difference.
  EXPECT_TRUE(ReadFile(dst) == data) << "the blob came back byte for byte";
  EXPECT_FALSE(fs::exists(dst.string() + ".part"));
}

TEST_F(ClientTest, BlobGetOfUnknownBlobLeavesNoFile) {
  TempDir d;
  const Outcome o = RunClient(server_, {"blob", "get", "999999", (d / "out").string()});
  EXPECT_EQ(o.status, 1) << o.err;
  EXPECT_TRUE(Contains(o.err, "server status 2")) << o.err;
  // The whole folder is checked, so neither the target nor a half-written file beside it may
  // remain after the failure.
  EXPECT_TRUE(fs::is_empty(d.path()));
}

TEST_F(ClientTest, Raw) {
  const std::string out = Ok({"raw", "110"});
  EXPECT_TRUE(Contains(out, "opcode 110 OpGetServerTime via GetServerTime")) << out;
  EXPECT_TRUE(Search(out, R"(serverTime: \d+)")) << out;
  const json j = Js({"raw", "106"});
  EXPECT_EQ(j.value("export", json()), "GetStatuses") << j;
  EXPECT_EQ(j.value("result", json()), 0) << j;
  // ASSERT, because the get below throws if the field is absent or not a number.
  ASSERT_TRUE(j.value("dataLength", json()).is_number_integer()) << j;
  EXPECT_EQ(j["dataLength"].get<long long>() % 377, 0) << j;
}

// A status from the server gives exit 1, as opposed to 2 for a connection that fails and 64 for
// wrong arguments. The message starts with the export that received it.
TEST_F(ClientTest, ServerStatusExits1) {
  const Outcome o = RunClient(server_, {"sql", "DROP EVERYTHING"});
  EXPECT_EQ(o.status, 1);
  EXPECT_TRUE(Contains(o.err, "SqlOperation: server status 9")) << o.err;
}

TEST_F(ClientTest, UsageErrorsExit64) {
  const std::vector<std::vector<std::string>> cases = {{"frobnicate"},
                                                       {"kill"},
                                                       {"kill", "x"},
                                                       {"raw", "1"},
                                                       {"raw", "999"},
                                                       {"blob", "put", "/nonexistent/file"},
                                                       {"ping", "--count", "0"},
                                                       {}};
  // A server is listening for each of these, so 64 must come from the client's own check of its
  // arguments and not from a connection that failed.
  for (const auto& args : cases) {
    SCOPED_TRACE("args: " + Joined(args));
    const Outcome o = RunClient(server_, args);
    EXPECT_EQ(o.status, 64) << o.err;
    EXPECT_NE(o.err.find_first_not_of(" \t\r\n"), std::string::npos) << "a usage error says what is wrong";
  }
}

// The names a help lists under "Subcommands:", in its order.
std::vector<std::string> ListedSubcommands(const std::string& help) {
  std::vector<std::string> names;
  std::istringstream in(help);
  std::string line;
  bool inList = false;
  while (std::getline(in, line)) {
    if (line == "Subcommands:") {
      inList = true;
    } else if (inList) {
      std::istringstream words(line);
      std::string name;
      if (!(words >> name)) break;  // the blank line after the list
      names.push_back(name);
    }
  }
  return names;
}

// Every subcommand the help lists (and every one of a group's) has a help of
// its own, with the usage line that names it, the global options and the
// exit statuses; the list comes from the client's help, not from here.
TEST_F(ClientTest, HelpOnEverySubcommand) {
  const Outcome top = RunClient(nullptr, {"--help"});
  ASSERT_EQ(top.status, 0) << top.err;
  std::vector<std::vector<std::string>> leaves;
  for (const std::string& name : ListedSubcommands(top.out)) {
    const Outcome o = RunClient(nullptr, {name, "--help"});
    ASSERT_EQ(o.status, 0) << name << ": " << o.err;
    const std::vector<std::string> group = ListedSubcommands(o.out);
    if (group.empty()) leaves.push_back({name});
    for (const std::string& sub : group) leaves.push_back({name, sub});
  }
  // The list is read, groups included.
  for (const std::vector<std::string>& known :
       {std::vector<std::string>{"who"}, {"param", "get"}, {"blob", "put"}})
    EXPECT_NE(std::find(leaves.begin(), leaves.end(), known), leaves.end()) << Joined(known);
  for (const auto& words : leaves) {
    std::vector<std::string> args = words;
    args.push_back("--help");
    SCOPED_TRACE("args: " + Joined(args));
    const Outcome o = RunClient(nullptr, args);
    EXPECT_EQ(o.status, 0) << o.err;
    EXPECT_TRUE(Contains(o.out, "Usage: dbwire " + Joined(words) + " ")) << o.out;
    EXPECT_TRUE(Contains(o.out, "Global options (before or after the subcommand):")) << o.out;
    EXPECT_TRUE(Contains(o.out, "Exit status:")) << o.out;
  }
}

// All clients are started before the first one is waited for, so they overlap. A list holds them
// because a Child can be neither copied nor moved, which growing a vector would need, and
// emplace_back returns the new element to start.
TEST_F(ClientTest, ManyClientsAtOnce) {
  constexpr int kClients = 24;
  std::list<Child> children;
  for (int i = 0; i < kClients; ++i) {
    ASSERT_EQ(children.emplace_back().Start(ClientArgv(&server_, {"who"}), ClientEnv(), Stream::Null(),
                                            Stream::Null(), Stream::Pipe()),
              "");
  }
  for (auto& c : children) {
    const Outcome o = c.Communicate(kRunLimit);
    EXPECT_EQ(o.status, 0) << o.err;
  }
}

// ==== failures of the connection and the version check: exit 2, the code in words =====

TEST(TransportTest, RefusedConnection) {
  int port = 0;
  {
    // Finds a port with nothing behind it: the kernel assigns one to a socket bound to port 0,
    // getsockname tells its number, and the socket is closed without ever listening. A connection
    // there is refused straight away instead of timing out.
    const int s = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    ASSERT_GE(s, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    const bool bound = ::bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 &&
                       ::getsockname(s, reinterpret_cast<sockaddr*>(&a), &len) == 0;
    ::close(s);  // free once closed: nothing listens there
    ASSERT_TRUE(bound) << std::strerror(errno);
    port = ntohs(a.sin_port);
  }
  const Outcome o = RunClient(nullptr, {"--server", "127.0.0.1:" + std::to_string(port), "ping"});
  EXPECT_EQ(o.status, 2);
  EXPECT_TRUE(Contains(o.err, "WSAECONNREFUSED (-20061)")) << o.err;
}

// 99999 is above 65535 and is turned down while the arguments are read, hence 64 and not the 2 of
// a connection that failed.
TEST(TransportTest, BadAddressIsAUsageError) {
  const Outcome o = RunClient(nullptr, {"--server", "127.0.0.1:99999", "ping"});
  EXPECT_EQ(o.status, 64);
  EXPECT_TRUE(
      Contains(o.err, "server '127.0.0.1:99999': not an address: the port must be a number from 1 to 65535"))
      << o.err;
}

TEST(TransportTest, VersionMismatch) {
  Server server;
  ASSERT_EQ(server.Start({"--version", "99.0.0.0"}), "");
  const Outcome o = RunClient(server, {"version"});
  EXPECT_EQ(o.status, 2);
  EXPECT_TRUE(Contains(o.err, "ErrVersionMismatch (10043)")) << o.err;
  EXPECT_TRUE(Contains(o.out, "library ")) << o.out;
  EXPECT_TRUE(Contains(o.out, "server version ")) << o.out;
  EXPECT_FALSE(Contains(o.out, "version check passed")) << o.out;
  const Outcome j = RunClient(server, {"--json", "version"});
  EXPECT_EQ(j.status, 2);
  EXPECT_EQ(Json(j.out).value("serverMatches", json()), false) << j.out;
  EXPECT_EQ(Json(j.out).value("error", json()).value("name", json()), "ErrVersionMismatch") << j.out;
}

TEST(TransportTest, Ipv6InBrackets) {
  {
    // Binding to ::1 is tried first, as some machines and containers have no IPv6 loopback; the
    // test is then skipped, since its failure would say nothing about the client.
    const int s = ::socket(AF_INET6, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in6 a{};
    a.sin6_family = AF_INET6;
    a.sin6_addr = in6addr_loopback;
    const bool ok = s >= 0 && ::bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
    if (s >= 0) ::close(s);
    if (!ok) GTEST_SKIP() << "no IPv6 loopback here";
  }
  Server server;
  ASSERT_EQ(server.Start({}, /*ipv6=*/true), "");
  const Outcome o = RunClient(server, {"ping"});
  EXPECT_EQ(o.status, 0) << o.err;
  EXPECT_TRUE(Contains(o.out, "[::1]:" + std::to_string(server.port()) + ": connected")) << o.out;
}

// A null server leaves --server off the command line, so the address can reach the client only
// through DBWIRE_SERVER.
TEST(TransportTest, ServerFromEnvironment) {
  Server server;
  ASSERT_EQ(server.Start({}), "");
  RunOptions options;
  options.env = ClientEnv({{"DBWIRE_SERVER", server.address()}});
  const Outcome o = RunClient(nullptr, {"ping"}, options);
  EXPECT_EQ(o.status, 0) << o.err;
}

// ==== where the logon texts come from, and where they never go =========================

TEST(LogonTextTest, ProfileMustBePrivate) {
  Server server;
  ASSERT_EQ(server.Start({"--demo"}), "");
  TempDir d;
  const fs::path profile = d / "profile";
  ASSERT_NO_FATAL_FAILURE(
      WriteFile(profile, json({{"server", server.address()}, {"user", "bob"}, {"password", kSecret}}).dump()));
  ASSERT_EQ(::chmod(profile.c_str(), 0644), 0);
  // Here the two variables are set but empty and in the second run they are absent; the client
  // reads the profile both times. Mode 0644 lets others read the password, so the client refuses
  // and names both the mode and the command that cures it.
  RunOptions emptyTexts;
  emptyTexts.env = ClientEnv({{"DBWIRE_USER", ""}, {"DBWIRE_PASSWORD", ""}});
  Outcome o = RunClient(nullptr, {"--profile", profile.string(), "who"}, emptyTexts);
  EXPECT_EQ(o.status, 64);
  EXPECT_TRUE(Contains(o.err, "mode 0644")) << o.err;
  EXPECT_TRUE(Contains(o.err, "chmod 600")) << o.err;
  ASSERT_EQ(::chmod(profile.c_str(), 0600), 0);
  RunOptions noTexts;
  noTexts.env = ClientEnv({{"DBWIRE_USER", std::nullopt}, {"DBWIRE_PASSWORD", std::nullopt}});
  // Nothing on the command line or in the environment names a server or a user, so bob in the
  // output shows that the profile supplied the address and the logon.
  o = RunClient(nullptr, {"--profile", profile.string(), "who"}, noTexts);
  EXPECT_EQ(o.status, 0) << o.err;
  EXPECT_TRUE(Search(o.out, R"(\* dbwire\s+bob)")) << o.out;
  EXPECT_FALSE(Contains(o.out + o.err, kSecret));
}

// ==== the connection URL: the one table of cases, as the client reads it =================

// The client takes no password from a URL, and refuses what it cannot
// apply (tls=require): the table's other cases it reads as every face does.
TEST(UrlTest, TheTableOfCases) {
  std::ifstream in(DBWIRE_URL_CASES);
  ASSERT_TRUE(in);
  const json cases = json::parse(in)["cases"];
  ASSERT_GT(cases.size(), 20u);
  RunOptions noTexts;
  noTexts.env = ClientEnv({{"DBWIRE_USER", std::nullopt}, {"DBWIRE_PASSWORD", std::nullopt}});
  for (const json& c : cases) {
    const std::string url = c["url"];
    SCOPED_TRACE(url);
    const Outcome o = RunClient(nullptr, {"--json", "--url", url, "settings"}, noTexts);
    const size_t scheme = url.find("://");
    const std::string authority = scheme == std::string::npos
                                      ? ""
                                      : url.substr(scheme + 3, url.find_first_of("/?#", scheme + 3) - scheme - 3);
    const size_t at = authority.rfind('@');
    if (at != std::string::npos && authority.substr(0, at).find(':') != std::string::npos) {
      EXPECT_EQ(o.status, 64);
      EXPECT_TRUE(Contains(o.err, "the password is not taken from a URL")) << o.err;
      continue;
    }
    if (c.contains("error")) {
      EXPECT_EQ(o.status, 64);
      EXPECT_TRUE(Contains(o.err, "--url: dbwire URL: " + c["error"].get<std::string>() + ": ")) << o.err;
      continue;
    }
    const json& want = c["want"];
    if (want.value("tls", "disable") != "disable") {
      EXPECT_EQ(o.status, 64);
      EXPECT_TRUE(Contains(o.err, "tls=require")) << o.err;
      continue;
    }
    ASSERT_EQ(o.status, 0) << o.err;
    const json got = Json(o.out);
    EXPECT_EQ(got["server"], want["address"]);
    EXPECT_EQ(got["user"], want.value("user", ""));
    EXPECT_EQ(got["text1"], want.value("text1", ""));
    EXPECT_EQ(got["text2"], want.value("text2", ""));
    EXPECT_EQ(got["openModeText"], want.value("open_mode_text", ""));
    EXPECT_EQ(got["password"], false);
    // 0 is "none" on the client's command line too.
    auto limit = [&](const char* name) {
      return want.contains(name) && want[name].get<double>() > 0 ? want[name] : json();
    };
    EXPECT_EQ(got["connectTimeout"], limit("connect_timeout"));
    EXPECT_EQ(got["timeout"], limit("timeout"));
  }
}

TEST(UrlTest, ConnectsAndLogsOnWithTheUrl) {
  Server server;
  ASSERT_EQ(server.Start({"--demo"}), "");
  RunOptions passwordOnly;
  passwordOnly.env = ClientEnv({{"DBWIRE_USER", std::nullopt}});
  const std::string url = "dbwire://url-user@" + server.address() + "/?text1=t1";
  const Outcome o = RunClient(nullptr, {"--url", url, "who"}, passwordOnly);
  EXPECT_EQ(o.status, 0) << o.err;
  EXPECT_TRUE(Search(o.out, R"(\* dbwire\s+url-user)")) << o.out;
  EXPECT_FALSE(Contains(o.out + o.err, kSecret));
  const Outcome both = RunClient(&server, {"--url", url, "who"});
  EXPECT_EQ(both.status, 64);
  EXPECT_TRUE(Contains(both.err, "--server and --url: one or the other")) << both.err;
}

TEST(UrlTest, AProfilesUrl) {
  Server server;
  ASSERT_EQ(server.Start({"--demo"}), "");
  TempDir d;
  const fs::path profile = d / "profile";
  RunOptions noTexts;
  noTexts.env = ClientEnv({{"DBWIRE_USER", std::nullopt}, {"DBWIRE_PASSWORD", std::nullopt}});
  struct Case {
    json profile;
    int status;
    std::string says;
  };
  const std::string url = "dbwire://carol@" + server.address() + "/?text2=two";
  for (const Case& c : std::vector<Case>{
           {{{"url", url}, {"password", kSecret}}, 0, "carol"},
           {{{"url", url}, {"user", "dave"}}, 0, "dave"},  // the profile's own key comes first
           {{{"url", url}, {"server", server.address()}}, 64, "\"server\" and \"url\": one or the other"},
           {{{"url", "dbwire://carol:pw@" + server.address()}}, 64, "the password is not taken from a URL"},
           {{{"url", url + "&timeout=5"}}, 64, "time limits are the command line's"},
           {{{"url", "dbwire://carol@h:99999"}}, 64, "\"url\": dbwire URL: port: "}}) {
    SCOPED_TRACE(c.profile.dump());
    ASSERT_NO_FATAL_FAILURE(WriteFile(profile, c.profile.dump()));
    ASSERT_EQ(::chmod(profile.c_str(), 0600), 0);
    const Outcome o = RunClient(nullptr, {"--profile", profile.string(), "who"}, noTexts);
    EXPECT_EQ(o.status, c.status) << o.err;
    EXPECT_TRUE(Contains(c.status == 0 ? o.out : o.err, c.says)) << o.out << o.err;
    EXPECT_FALSE(Contains(o.out + o.err, kSecret));
  }
}

// A misspelt key is named and refused. Were it skipped, the user would be left wondering why the
// password in the profile has no effect.
TEST(LogonTextTest, ProfileWithUnknownKeyIsRefused) {
  TempDir d;
  const fs::path profile = d / "profile";
  ASSERT_NO_FATAL_FAILURE(WriteFile(profile, R"({"pasword": "x"})"));
  ASSERT_EQ(::chmod(profile.c_str(), 0600), 0);
  const Outcome o = RunClient(nullptr, {"--profile", profile.string(), "who"});
  EXPECT_EQ(o.status, 64);
  EXPECT_TRUE(Contains(o.err, R"(unknown key "pasword")")) << o.err;
}

TEST(LogonTextTest, SecretIsSentButNeverInArgumentsOrOutput) {
  TempDir d;
  const fs::path record = d / "record.jsonl";
  // The status list comes late, so that the running client can be looked at.
  const fs::path rules = RulesFile(d.path(), {{{"match", {{"opcode", 106}}}, {"reply", {{"delayMs", 1500}}}}});
  std::string cmdline;
  Outcome o;
  {
    Server server;
    ASSERT_EQ(server.Start({"--demo", "--rules", rules.string(), "--record", record.string()}), "");
    Child p;
    ASSERT_EQ(p.Start(ClientArgv(&server, {"who"}), ClientEnv(), Stream::Null(), Stream::Pipe(), Stream::Pipe()),
              "");
    // 500 ms lets the client start and log on, while the rule holds the status list back for 1500
    // ms, so the process is still there when its command line is read.
    std::this_thread::sleep_for(500ms);
    // The arguments in this file are separated by NUL bytes, which std::string and find handle
    // like any other. That "who" is found below shows that the file was really read; an empty text
    // would pass the test for the password too.
    cmdline = ReadFile("/proc/" + std::to_string(p.pid()) + "/cmdline");
    o = p.Communicate(kRunLimit);
    EXPECT_EQ(o.status, 0) << o.err;
  }
  EXPECT_TRUE(Contains(cmdline, "who")) << cmdline;
  EXPECT_FALSE(Contains(cmdline, kSecret));
  EXPECT_FALSE(Contains(o.out + o.err, kSecret));
  std::vector<json> logons;
  // Read only after the block above has ended and the server has stopped, so the record is
  // complete.
  std::istringstream lines(ReadFile(record));
  for (std::string line; std::getline(lines, line);) {
    // Opcode 60 is the logon. Payloads are recorded as hex, so the password is looked for in that
    // form; finding it shows that the searches of the output above were for a password really in
    // use.
    if (!Contains(line, R"("opcode":60)")) continue;
    logons.push_back(Json(line).value("request", json()));
  }
  ASSERT_EQ(logons.size(), 1u);
  EXPECT_TRUE(Contains(logons[0].value("payload", ""), Hex(kSecret)))
      << "the password went out in the logon block";
}

// 32 characters, one more than is allowed. No server is given and the exit status is 64, so the
// length is checked before anything is sent.
TEST(LogonTextTest, SecretTooLongIsRefused) {
  RunOptions options;
  options.env = ClientEnv({{"DBWIRE_PASSWORD", std::string(32, 'x')}});
  const Outcome o = RunClient(nullptr, {"who"}, options);
  EXPECT_EQ(o.status, 64);
  EXPECT_TRUE(Contains(o.err, "DBWIRE_PASSWORD is longer than 31 characters")) << o.err;
}

// ==== large blobs, and the progress bar only on a terminal =============================

class BlobTest : public testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(server_.Start({"--demo"}), "");
    src_ = dir_ / "big";
    // Exactly 64 MiB, which the progress bar has to show as 64.0 MiB. The data stays in memory so
    // that the copy fetched later can be compared with it.
    data_ = RandomBytes(64 * 1024 * 1024);
    ASSERT_NO_FATAL_FAILURE(WriteFile(src_, data_));
  }

  TempDir dir_;
  Server server_;  // stopped before dir_ goes
  fs::path src_;
  std::string data_;
};

TEST_F(BlobTest, RoundTripOf64MiB) {
  Outcome o = RunClient(server_, {"--json", "blob", "put", src_.string()});
  ASSERT_EQ(o.status, 0) << o.err;
  const json put = Json(o.out);
  EXPECT_EQ(put.value("bytes", json()), data_.size()) << put;
  ASSERT_TRUE(put.contains("blob")) << put;
  const fs::path dst = dir_ / "back";
  o = RunClient(server_, {"blob", "get", put["blob"].dump(), dst.string()});
  ASSERT_EQ(o.status, 0) << o.err;
  EXPECT_TRUE(ReadFile(dst) == data_) << "the blob came back byte for byte";
  EXPECT_EQ(o.err, "") << "no progress bar when standard error is not a terminal";
}

// Only standard error decides about the bar, but standard input is put on the terminal here as
// well. Standard output stays a pipe, so the result line can be checked apart from the bar.
TEST_F(BlobTest, ProgressBarOnATerminal) {
  int master = -1, slave = -1;
  ASSERT_EQ(::openpty(&master, &slave, nullptr, nullptr, nullptr), 0) << std::strerror(errno);
  ::fcntl(master, F_SETFD, FD_CLOEXEC);
  ::fcntl(slave, F_SETFD, FD_CLOEXEC);
  std::string shown;
  Outcome o;
  {
    Child p;
    const std::string why = p.Start(ClientArgv(&server_, {"blob", "put", src_.string()}), ClientEnv(),
                                    Stream::Fd(slave), Stream::Pipe(), Stream::Fd(slave));
    ::close(slave);  // the child's copies only: the master reads EIO once it has gone
    if (!why.empty()) {
      ::close(master);
      FAIL() << why;
    }
    // The terminal is read while the client runs, along with its output. Left unread, the
    // terminal's buffer would fill up and block the client in the middle of its progress output.
    o = p.Communicate(kRunLimit, {}, {{master, &shown}});
  }
  ::close(master);
  EXPECT_EQ(o.status, 0) << shown;
  EXPECT_TRUE(Contains(shown, "100%")) << shown;
  EXPECT_TRUE(Contains(shown, "64.0 MiB/64.0 MiB")) << shown;
  EXPECT_TRUE(Search(shown, "/s")) << shown;
  // A carriage return goes back to the start of the line, so the bar is redrawn in place.
  EXPECT_TRUE(Contains(shown, "\r")) << shown;
  EXPECT_TRUE(Contains(o.out, "stored")) << o.out;
}

TEST_F(BlobTest, NoProgressBarWhenPiped) {
  const Outcome o = RunClient(server_, {"blob", "put", src_.string()});
  EXPECT_EQ(o.status, 0) << o.err;
  EXPECT_EQ(o.err, "");
  EXPECT_FALSE(Contains(o.out, "%")) << o.out;
}

// ==== dbwire-testserver --rules: each kind of match and reply, seen through the client ==

class RulesTest : public testing::Test {
 protected:
  // A server with these rules (in a rules file in dir_), until the test ends.
  Server& Serve(const std::vector<json>& rules, const std::vector<std::string>& extra = {}) {
    std::vector<std::string> args = {"--rules", RulesFile(dir_.path(), rules).string()};
    args.insert(args.end(), extra.begin(), extra.end());
    // A list, because a Server cannot be moved and the reference returned has to stay valid when a
    // later call adds another server.
    Server& server = servers_.emplace_back();
    const std::string why = server.Start(args);
    EXPECT_EQ(why, "");
    // A function returning a reference cannot use ASSERT. GoogleTest reports the exception as a
    // failure of this test and goes on with the next one.
    if (!why.empty()) throw std::runtime_error(why);  // nothing to test against
    return server;
  }

  // Builds one line of a rules file. A caller adds further keys beside match and reply, such as
  // times, to the result.
  static json Rule(json match, json reply) { return {{"match", std::move(match)}, {"reply", std::move(reply)}}; }

  TempDir dir_;
  std::list<Server> servers_;  // stopped before dir_ goes
};

// The client prints the reply's param3 as the time, so 1234 must have come from the rule. nextid
// matches no rule, and the default reply gives it 0.
TEST_F(RulesTest, MatchByOpcodeAndUnmatchedDefaults) {
  Server& server = Serve({Rule({{"opcode", 110}}, {{"param3", 1234}})});
  EXPECT_EQ(RunClient(server, {"time"}).out, "1234\n");
  EXPECT_EQ(RunClient(server, {"nextid", "x"}).out, "0\n") << "unmatched: the default reply";
}

TEST_F(RulesTest, MatchByParameter) {
  // Every field under match has to agree: param1 = 7 gets 99, while 8 fails the rule although the
  // opcode is right and falls back to the default 0.
  Server& server = Serve({Rule({{"opcode", 42}, {"param1", 7}}, {{"param3", 99}})});
  auto count = [&](const std::string& p1) {
    const json j = Json(RunClient(server, {"--json", "raw", "42", "--param1", p1}).out);
    // A run without the expected JSON gives null, which fails the comparison with a readable
    // message instead of throwing.
    return j.is_object() && j.contains("values") ? j["values"].value("count", json()) : json();
  };
  EXPECT_EQ(count("7"), 99);
  EXPECT_EQ(count("8"), 0);
}

TEST_F(RulesTest, MatchByPayloadPrefix) {
  // The first rule that matches answers, so the one with the prefix stands before the general one
  // for the same opcode: colour gets red and size falls through to the second. The length 4 is
  // given because the NUL at the end of red would otherwise be lost.
  Server& server = Serve({Rule({{"opcode", 81}, {"payloadPrefix", {{"text", "colour"}}}},
                               {{"payload", {{"text", std::string("red\0", 4)}}}}),
                          Rule({{"opcode", 81}}, {{"payload", {{"hex", "6f 74 68 65 72 00"}}}})});
  EXPECT_EQ(RunClient(server, {"param", "get", "colour"}).out, "red\n");
  EXPECT_EQ(RunClient(server, {"param", "get", "size"}).out, "other\n");
}

TEST_F(RulesTest, OnceThenAlways) {
  json once = Rule({{"opcode", 110}}, {{"param3", 1}});
  // The rule is used up by its first match and the next one takes over. Each run is a connection
  // of its own, so 1, 2, 2 also shows that the count is kept for the server as a whole and not for
  // each connection.
  once["times"] = "once";
  Server& server = Serve({once, Rule({{"opcode", 110}}, {{"param3", 2}})});
  std::vector<std::string> outs;
  for (int i = 0; i < 3; ++i) outs.push_back(RunClient(server, {"time"}).out);
  EXPECT_EQ(outs, (std::vector<std::string>{"1\n", "2\n", "2\n"}));
}

TEST_F(RulesTest, StatusReply) {
  Server& server = Serve({Rule({{"opcode", 106}}, {{"status", 42}})});
  const Outcome o = RunClient(server, {"who"});
  EXPECT_EQ(o.status, 1);
  EXPECT_TRUE(Contains(o.err, "GetStatuses: server status 42")) << o.err;
}

TEST_F(RulesTest, PayloadFromFileAndParams) {
  Serve({}).Stop();  // an empty rules file is fine too
  std::string bytes;
  // The values 0 to 199 include NUL, line ends and bytes above 127, so data that was treated as
  // text anywhere on the way would come back changed.
  for (int i = 0; i < 200; ++i) bytes += static_cast<char>(i);
  ASSERT_NO_FATAL_FAILURE(WriteFile(dir_ / "answer.bin", bytes));
  // The file is given by name only and lies beside the rules file, which is where the server finds
  // it.
  Server& server = Serve({Rule({{"opcode", 86}}, {{"param1", 5}, {"payload", {{"file", "answer.bin"}}}})});
  const json j = Json(RunClient(server, {"--json", "raw", "86"}).out);
  EXPECT_EQ(j.value("values", json()), json({{"value", 5}})) << j;
  EXPECT_EQ(j.value("dataLength", json()), 200) << j;
  EXPECT_EQ(j.value("data", json()), Hex(bytes)) << j;
}

// The header's payloadLength apart from the data: IncSysFld hands it back
// as its value, and nothing else would make that 4242.
TEST_F(RulesTest, PayloadLengthField) {
  Server& server = Serve({Rule({{"opcode", 50}}, {{"payloadLength", 4242}})});
  const json j = Json(RunClient(server, {"--json", "raw", "50"}).out);
  EXPECT_EQ(j.value("values", json()), json({{"value", 4242}})) << j;
}

TEST_F(RulesTest, Delay) {
  Server& server = Serve({Rule({{"opcode", 110}}, {{"param3", 8}, {"delayMs", 400}})});
  const auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(RunClient(server, {"time"}).out, "8\n");
  // A bound, not a timing: the reply cannot have come before the delay.
  EXPECT_GE(std::chrono::steady_clock::now() - start, 400ms);
}

// Faults that end the call: the exit status and the code in words.
TEST_F(RulesTest, FaultCloseAtOnce) {
  // The connection ends before any byte of the reply, which the client reports as not connected.
  // The next test sends part of a reply first and gets another code.
  Server& server = Serve({Rule({{"opcode", 110}}, {{"fault", "close"}})});
  const Outcome o = RunClient(server, {"time"});
  EXPECT_EQ(o.status, 2);
  EXPECT_TRUE(Contains(o.err, "ErrNotConnected (10015)")) << o.err;
}

TEST_F(RulesTest, FaultCloseAfterBytes) {
  // 20 bytes are less than the 56 of a reply's header, so the reply breaks off in the middle and
  // counts as a bad one, not as a lost connection.
  Server& server = Serve({Rule({{"opcode", 110}}, {{"fault", {{"closeAfterBytes", 20}}}})});
  const Outcome o = RunClient(server, {"time"});
  EXPECT_EQ(o.status, 2);
  EXPECT_TRUE(Contains(o.err, "ErrBadReply (10036)")) << o.err;
}

TEST_F(RulesTest, FaultPieces) {
  // Any piece size is put together by the library, header included.
  std::string hex;
  for (int i = 0; i < 300; ++i) hex += "ab";
  // 300 bytes of data and a header of 56 make 356 bytes, which is 178 pieces of 2. The 177 pauses
  // between them take at least 177 ms, and the bound of 170 below leaves a little room.
  Server& server = Serve({Rule({{"opcode", 67}}, {{"payload", {{"hex", hex}}}, {"fault", {{"pieces", 2}}}})});
  const auto start = std::chrono::steady_clock::now();
  const Outcome o = RunClient(server, {"--json", "raw", "67"});
  EXPECT_EQ(o.status, 0) << o.err;
  EXPECT_EQ(Json(o.out).value("data", json()), hex);
  // 178 pieces at least 1 ms apart: a bound that only the pieces produce.
  EXPECT_GE(std::chrono::steady_clock::now() - start, 170ms);
}

TEST_F(RulesTest, FaultSilent) {
  Server& server = Serve({Rule({{"opcode", 110}}, {{"fault", "silent"}})});
  Child p;
  ASSERT_EQ(p.Start(ClientArgv(&server, {"time"}), ClientEnv(), Stream::Null(), Stream::Pipe(), Stream::Pipe()),
            "");
  // The library has no time-out: it waits as long as the connection lasts.
  EXPECT_FALSE(p.WaitFor(1s).has_value()) << "the client ended while the server said nothing";
  // Ending the server closes the connection, the only thing that ends this wait. The client must
  // then stop with exit 2 and name the call it was in.
  server.Stop();
  const Outcome o = p.Communicate(kRunLimit);
  EXPECT_EQ(o.status, 2);
  EXPECT_TRUE(Contains(o.err, "GetServerTime")) << o.err;
}

TEST_F(RulesTest, RecordHasEveryRequestAndReply) {
  const fs::path record = dir_ / "record.jsonl";
  Server& server = Serve({Rule({{"opcode", 110}}, {{"param3", 77}})}, {"--record", record.string()});
  EXPECT_EQ(RunClient(server, {"time"}).status, 0);
  // Stopped before the record is read, so that the log-off, the last request of the connection, is
  // in it.
  server.Stop();
  struct stat st {};
  ASSERT_EQ(::stat(record.c_str(), &st), 0) << record;
  EXPECT_EQ(st.st_mode & 0777, 0600u) << "the record holds logon texts: owner only";
  std::vector<json> lines;
  std::istringstream text(ReadFile(record));
  for (std::string line; std::getline(text, line);) lines.push_back(Json(line));
  std::vector<json> opcodes;
  for (const auto& l : lines) opcodes.push_back(l.value("request", json::object()).value("opcode", json()));
  // ASSERT, because the comparison below takes the first two elements and would run past the end
  // of a shorter list.
  ASSERT_GE(opcodes.size(), 2u);
  EXPECT_EQ(std::vector<json>(opcodes.begin(), opcodes.begin() + 2), (std::vector<json>{105, 83}))
      << "hello and version query open the connection";
  EXPECT_NE(std::find(opcodes.begin(), opcodes.end(), json(60)), opcodes.end());
  EXPECT_EQ(opcodes.back(), 18) << "log-off ends it";
  const auto t = std::find(opcodes.begin(), opcodes.end(), json(110));
  ASSERT_NE(t, opcodes.end());
  // opcodes has one entry for each line, so a position found there is also the position in lines.
  // The reply stands in the same record line as its request.
  const json reply = lines[t - opcodes.begin()].value("reply", json::object());
  EXPECT_EQ(reply.value("param3", json()), 77) << reply;
  EXPECT_EQ(reply.value("fault", json()), "none") << reply;
}

TEST_F(RulesTest, MalformedRulesAreRejectedWithLineNumber) {
  struct Case {
    std::string text, where, what;
  };
  // Each case gives the rules, the line the message must point to and a part of its wording. Blank
  // and comment lines count: in the first case the faulty line is the third, after a valid rule
  // and an empty line. A payload file that cannot be read is reported at start-up too, not when
  // its rule is first used.
  const std::vector<Case> cases = {
      {"{\"match\": {\"opcode\": 1}}\n\n{\"match\": {\"opcode\": 1}\n", ":3:", "not valid JSON"},
      {"# c\n{\"match\": {\"opcode\": \"x\"}}\n", ":2:", R"("opcode" must be an integer)"},
      {R"({"match": {"opcode": 1}, "reply": {"fault": "explode"}})"
       "\n",
       ":1:", R"(unknown kind "explode")"},
      {R"({"match": {"opcode": 1}, "reply": {"payload": {"hex": "abc"}}})"
       "\n",
       ":1:", "odd number"},
      {R"({"match": {"opcode": 1}, "times": "twice"})"
       "\n",
       ":1:", R"("times")"},
      {R"({"match": {"opcode": 1}, "colour": 1})"
       "\n",
       ":1:", R"(unknown key "colour")"},
      {R"({"match": {"opcode": 1}, "reply": {"payload": {"file": "missing.bin"}}})"
       "\n",
       ":1:", "cannot read"},
      {"[1, 2]\n", ":1:", "must be a JSON object"},
  };
  const fs::path path = dir_ / "bad.jsonl";
  for (const auto& c : cases) {
    SCOPED_TRACE("rules: " + c.text);
    ASSERT_NO_FATAL_FAILURE(WriteFile(path, c.text));
    Child p;
    // Started through Child and not Server, because here the server is meant to end with an error;
    // Server would wait for a port file that never comes.
    ASSERT_EQ(p.Start({kServer, "--port", "0", "--rules", path.string(), "--max-seconds", "5"}, OwnEnv(),
                      Stream::Null(), Stream::Pipe(), Stream::Pipe()),
              "");
    const Outcome o = p.Communicate(30s);
    EXPECT_EQ(o.status, 65);
    EXPECT_TRUE(Contains(o.err, path.string() + c.where)) << o.err;
    EXPECT_TRUE(Contains(o.err, c.what)) << o.err;
  }
}

// ==== garbage and crowds: the test server closes what it can't read and keeps serving ==

// Sends `junk` on a connection of its own, half-closes it and reads until the
// server closes it (or 10 s pass, or it is reset).
void SendJunk(int port, const std::string& junk) {
  // Non-blocking, so that connecting, sending and reading all wait in waitFor and share its one
  // deadline.
  const int s = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  ASSERT_GE(s, 0);
  // The ASSERT and FAIL lines below return from the middle of the function; the destructor closes
  // the socket on each of these ways out.
  struct Closer {
    int fd;
    ~Closer() { ::close(fd); }
  } closer{s};
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  a.sin_port = htons(static_cast<uint16_t>(port));
  const auto deadline = Clock::now() + 10s;
  // Works out the time left on each turn, so an interrupted poll does not start the 10 s over
  // again.
  auto waitFor = [&](short events) {
    for (;;) {
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
      if (left <= 0) return false;
      pollfd p{s, events, 0};
      const int n = ::poll(&p, 1, static_cast<int>(left));
      if (n > 0) return true;
      if (n < 0 && errno != EINTR) return false;
    }
  };
  // A non-blocking connect usually returns EINPROGRESS. The socket becomes writable once the
  // attempt is over, whether it succeeded or not, and only SO_ERROR tells which.
  if (::connect(s, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
    ASSERT_EQ(errno, EINPROGRESS) << std::strerror(errno);
    ASSERT_TRUE(waitFor(POLLOUT)) << "connect timed out";
    int error = 0;
    socklen_t len = sizeof error;
    ::getsockopt(s, SOL_SOCKET, SO_ERROR, &error, &len);
    ASSERT_EQ(error, 0) << std::strerror(error);
  }
  for (size_t sent = 0; sent < junk.size();) {
    // Without MSG_NOSIGNAL, sending to a server that has already closed would raise SIGPIPE and
    // end the test program; with it, send fails with an error that can be looked at. It may take
    // only part of the data, hence the loop.
    const ssize_t n = ::send(s, junk.data() + sent, junk.size() - sent, MSG_NOSIGNAL);
    if (n > 0) {
      sent += static_cast<size_t>(n);
    } else if (errno == EAGAIN || errno == EINTR) {
      ASSERT_TRUE(waitFor(POLLOUT)) << "send timed out";
    } else {
      FAIL() << "send: " << std::strerror(errno);
    }
  }
  ::shutdown(s, SHUT_WR);
  char buf[65536];
  // A 0 from recv is the server closing as expected. A reset is accepted too: the kernel sends one
  // instead of a normal close when the server still has unread data on the socket.
  while (waitFor(POLLIN)) {
    const ssize_t n = ::recv(s, buf, sizeof buf, 0);
    if (n > 0 || (n < 0 && (errno == EAGAIN || errno == EINTR))) continue;
    if (n < 0) {
      ASSERT_EQ(errno, ECONNRESET) << std::strerror(errno);
    }
    break;
  }
}

// Lowest byte first, whatever the order of the machine: 56 + 5000 = 5056 is hex 13c0 and becomes
// c0 13 00 00.
std::string LittleEndian32(uint32_t v) {
  std::string out(4, '\0');
  for (int i = 0; i < 4; ++i) out[i] = static_cast<char>((v >> (8 * i)) & 0xff);
  return out;
}

TEST(ServerRobustnessTest, GarbageAndOversizedRequests) {
  Server server;
  ASSERT_EQ(server.Start({"--max-request", "1024"}), "");
  // Four ways to be unreadable: three bytes, too few even for a length; a length of 10, shorter
  // than the header of 56 bytes; a length of 5056, above the limit of 1024 set here; and random
  // bytes. The second and third are filled up to a whole header, so it is the length that has to
  // be refused.
  const std::vector<std::string> junks = {std::string("\x01\x02\x03"), LittleEndian32(10) + std::string(52, '\0'),
                                          LittleEndian32(56 + 5000) + std::string(52, '\0'), RandomBytes(4096)};
  for (const auto& junk : junks) {
    SCOPED_TRACE("junk of " + std::to_string(junk.size()) + " bytes");
    ASSERT_NO_FATAL_FAILURE(SendJunk(server.port(), junk));
  }
  EXPECT_TRUE(server.Alive());
  EXPECT_EQ(RunClient(server, {"ping"}).status, 0);
}

TEST(ServerRobustnessTest, ConnectionLimit) {
  TempDir d;
  const fs::path rules = RulesFile(d.path(), {{{"match", {{"opcode", 110}}}, {"reply", {{"fault", "silent"}}}}});
  Server server;
  ASSERT_EQ(server.Start({"--rules", rules.string(), "--max-connections", "1"}), "");
  {
    Child p;
    ASSERT_EQ(p.Start(ClientArgv(&server, {"time"}), ClientEnv(), Stream::Null(), Stream::Null(), Stream::Null()),
              "");
    std::this_thread::sleep_for(500ms);  // the silent one holds the only place
    EXPECT_EQ(RunClient(server, {"version"}).status, 2) << "a connection beyond the limit is closed";
  }  // killed here
  // The kernel closes the killed client's socket, and the server needs a moment to notice and give
  // the place back.
  std::this_thread::sleep_for(300ms);
  EXPECT_EQ(RunClient(server, {"version"}).status, 0) << "and the place is free again";
}

}  // namespace

namespace {

// ==== the logon texts in the client's memory, and the terminal after a hidden prompt ====

// Closes a descriptor (a pseudo-terminal's end) when the scope ends.
struct FdCloser {
  // May be -1, which is then left alone: some cases of a parameterized test open no terminal.
  int fd;
  ~FdCloser() {
    if (fd >= 0) ::close(fd);
  }
};

// Waits until the file holds `part`, at most `limit`.
bool WaitForFileText(const fs::path& path, const std::string& part, Clock::duration limit) {
  // The file need not exist yet, since ReadFile gives an empty text until it does. It is read
  // afresh each time because the server is still writing to it.
  const auto deadline = Clock::now() + limit;
  while (Clock::now() < deadline) {
    if (Contains(ReadFile(path), part)) return true;
    std::this_thread::sleep_for(20ms);
  }
  return false;
}

// Reads what the program writes on the terminal into *seen until it holds
// `part`, at most `limit`.
bool WaitForTerminalText(int master, const std::string& part, std::string* seen, Clock::duration limit) {
  // Text already in *seen counts and returns at once, so a caller that waits for the same prompt a
  // second time has to clear it first. A read that fails, as it does once the program has gone,
  // ends the wait early.
  const auto deadline = Clock::now() + limit;
  while (!Contains(*seen, part) && Clock::now() < deadline) {
    pollfd p{master, POLLIN, 0};
    if (::poll(&p, 1, 100) <= 0) continue;
    char buf[4096];
    const ssize_t n = ::read(master, buf, sizeof buf);
    if (n <= 0) break;
    seen->append(buf, static_cast<size_t>(n));
  }
  return Contains(*seen, part);
}

// Waits until the process is stopped (state T in /proc/PID/stat).
bool WaitStopped(pid_t pid, Clock::duration limit) {
  const auto deadline = Clock::now() + limit;
  while (Clock::now() < deadline) {
    const std::string stat = ReadFile("/proc/" + std::to_string(pid) + "/stat");
    // The line reads like 123 (dbwire) T 1 and so on. The name in brackets may itself hold blanks
    // or brackets, so the last closing one is looked for, and the state letter is two places after
    // it.
    const size_t close = stat.rfind(')');
    if (close != std::string::npos && close + 2 < stat.size() && stat[close + 2] == 'T') return true;
    std::this_thread::sleep_for(10ms);
  }
  return false;
}

// The addresses of every occurrence of `needle` in the writable mappings of
// a (stopped) process, read through /proc/PID/mem; *why says what failed.
std::vector<uint64_t> FindInWritableMemory(pid_t pid, const std::string& needle, std::string* why) {
  std::vector<uint64_t> found;
  const std::string base = "/proc/" + std::to_string(pid);
  const int mem = ::open((base + "/mem").c_str(), O_RDONLY | O_CLOEXEC);
  if (mem < 0) {
    *why = "open mem: " + std::string(std::strerror(errno));
    return found;
  }
  std::istringstream maps(ReadFile(base + "/maps"));
  size_t regions = 0, bytes = 0;
  for (std::string line; std::getline(maps, line);) {
    uint64_t start = 0, end = 0;
    char perms[8] = {};
    // Each line of maps starts like 7f00-7f10 rw-p, addresses in hex. Only mappings that are both
    // readable and writable are searched, so constants in the program's read-only pages do not
    // count as copies.
    if (std::sscanf(line.c_str(), "%" SCNx64 "-%" SCNx64 " %7s", &start, &end, perms) != 3) continue;
    if (perms[0] != 'r' || perms[1] != 'w') continue;
    // A sanitizer's shadow is a reservation of terabytes: not the program's data.
    if (end - start > (uint64_t{4} << 30)) continue;
    ++regions;
    // In pieces of 1 MiB, each read with the needle's length less one of the
    // one before, so that no occurrence is cut in two.
    constexpr size_t kPiece = 1 << 20;
    std::string data;
    for (uint64_t at = start; at < end;) {
      // For a needle of 19 bytes the last 18 of the previous piece are kept, enough for an
      // occurrence that straddles the border and one too few for a whole one, so none is counted
      // twice. In the first round there is nothing to keep and data starts at start itself.
      const size_t keep = data.size() >= needle.size() ? needle.size() - 1 : data.size();
      data.erase(0, data.size() - keep);
      // The address of data[0], which is where the kept bytes begin. A position i in data is
      // therefore the address from + i in the process.
      const uint64_t from = at - keep;
      const size_t want = static_cast<size_t>(std::min<uint64_t>(kPiece, end - at));
      data.resize(keep + want);
      const ssize_t n = ::pread(mem, data.data() + keep, want, static_cast<off_t>(at));
      // Some mappings cannot be read at all; the rest of such a region is skipped. A short read is
      // no failure, and the next turn goes on where it ended.
      if (n <= 0) break;
      data.resize(keep + static_cast<size_t>(n));
      bytes += static_cast<size_t>(n);
      for (size_t i = data.find(needle); i != std::string::npos; i = data.find(needle, i + 1))
        found.push_back(from + i);
      at += static_cast<uint64_t>(n);
    }
  }
  ::close(mem);
  if (regions == 0 || bytes == 0) *why = "no writable memory could be read";
  return found;
}

// Shorter than n if the memory ends before, and empty if nothing could be read, so a caller that
// relies on offsets checks the size first.
std::string ReadMemory(pid_t pid, uint64_t address, size_t n) {
  std::string out(n, '\0');
  const int mem = ::open(("/proc/" + std::to_string(pid) + "/mem").c_str(), O_RDONLY | O_CLOEXEC);
  if (mem < 0) return {};
  const ssize_t got = ::pread(mem, out.data(), n, static_cast<off_t>(address));
  ::close(mem);
  out.resize(got > 0 ? static_cast<size_t>(got) : 0);
  return out;
}

// Where the password may come from.
enum class Source { kEnvironment, kProfile, kPrompt, kShell };

// The client logged on and waiting for a status list that never comes (the
// server records the request and stays silent): stopped, then its writable
// memory searched for the password. The one copy allowed is the library's
// own, the logon block it keeps in the handler's slot (blockSize 251 and
// blockVersion 4 at its start, the password at offset 136, the user at 104).
class SecretMemoryTest : public testing::TestWithParam<Source> {};

TEST_P(SecretMemoryTest, OnlyTheLibrarysCopyOfThePasswordAfterLogon) {
  if (::geteuid() != 0) GTEST_SKIP() << "reading another process's memory needs root here";
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
  if (GetParam() == Source::kEnvironment)
    GTEST_SKIP() << "the sanitizer's runtime keeps a copy of the environment it read at start-up";
#endif
  TempDir d;
  const fs::path record = d / "record.jsonl";
  const fs::path rules = RulesFile(d.path(), {{{"match", {{"opcode", 106}}}, {"reply", {{"fault", "silent"}}}}});
  Server server;
  ASSERT_EQ(server.Start({"--demo", "--rules", rules.string(), "--record", record.string()}), "");
  Env env;
  std::vector<std::string> args = {"who"};
  // Only the environment case keeps the variable. With it gone, the profile case finds the
  // password in its file and the other two have to ask for it.
  if (GetParam() != Source::kEnvironment) env["DBWIRE_PASSWORD"] = std::nullopt;
  if (GetParam() == Source::kProfile) {
    const fs::path profile = d / "profile";
    env["DBWIRE_USER"] = std::nullopt;
    // The password last and with an escape, so that the parser's work shows.
    ASSERT_NO_FATAL_FAILURE(
        WriteFile(profile,
                  "{\"user\": \"" + kUser + "\", \"text1\": \"t\\u0031\", \"password\": \"" + kSecret + "\"}\n"));
    ASSERT_EQ(::chmod(profile.c_str(), 0600), 0);
    args = {"--profile", profile.string(), "who"};
  }
  Child p;
  int master = -1;
  std::string shown;
  if (GetParam() == Source::kShell) {
    // Typed at the shell's prompt, whose line editor keeps a history.
    ASSERT_EQ(p.StartOnTerminal(ClientArgv(&server, {"shell"}), ClientEnv(env), &master), "");
    ASSERT_TRUE(WaitForTerminalText(master, "dbwire> ", &shown, 20s)) << shown;
    std::this_thread::sleep_for(200ms);
    ASSERT_EQ(::write(master, "who\n", 4), 4);
    ASSERT_TRUE(WaitForTerminalText(master, "password: ", &shown, 20s)) << shown;
    const std::string line = kSecret + "\n";
    ASSERT_EQ(::write(master, line.data(), line.size()), static_cast<ssize_t>(line.size()));
  } else if (GetParam() == Source::kPrompt) {
    ASSERT_EQ(p.StartOnTerminal(ClientArgv(&server, args), ClientEnv(env), &master), "");
    ASSERT_TRUE(WaitForTerminalText(master, "password: ", &shown, 20s)) << shown;
    const std::string line = kSecret + "\n";
    ASSERT_EQ(::write(master, line.data(), line.size()), static_cast<ssize_t>(line.size()));
  } else {
    ASSERT_EQ(p.Start(ClientArgv(&server, args), ClientEnv(env), Stream::Null(), Stream::Null(), Stream::Null()),
              "");
  }
  FdCloser closeMaster{master};
  // The request for the status list follows the logon. Once it is in the record the password has
  // been used, and the client sits waiting for an answer that does not come.
  ASSERT_TRUE(WaitForFileText(record, R"("opcode":106)", 30s)) << "the client never asked for the status list";
  // Stopped, so that nothing moves or wipes the memory while it is searched.
  p.Signal(SIGSTOP);
  ASSERT_TRUE(WaitStopped(p.pid(), 10s));
  std::string why;
  const std::vector<uint64_t> found = FindInWritableMemory(p.pid(), kSecret, &why);
  ASSERT_EQ(why, "");
  std::string where;
  // Collected for the failure message: each address with the 64 bytes before and after it, to show
  // which buffer held the extra copy.
  for (uint64_t a : found) {
    char text[24];
    std::snprintf(text, sizeof text, " 0x%" PRIx64, a);
    where += text;
    where += " [" + Hex(ReadMemory(p.pid(), a - 64, 128)) + "]\n";
  }
  ASSERT_EQ(found.size(), 1u) << "copies of the password at" << where;
  // The password is at offset 136, so the block starts that much before the copy. 168 bytes reach
  // from there to the end of the 32 that the password can take, 31 characters and a NUL.
  const std::string block = ReadMemory(p.pid(), found[0] - 136, 168);
  ASSERT_EQ(block.size(), 168u);
  // The two numbers are little-endian 32-bit: fb 00 00 00 is 251 and 04 00 00 00 is 4.
  EXPECT_EQ(block.substr(0, 8), std::string("\xfb\0\0\0\x04\0\0\0", 8)) << "the copy is a logon block";
  EXPECT_EQ(block.substr(104, kUser.size() + 1), kUser + std::string(1, '\0')) << "with the user at its place";
  p.Kill();
}

// The last argument names the cases, so that a failure is reported as Prompt and not as number 2.
INSTANTIATE_TEST_SUITE_P(Sources, SecretMemoryTest,
                         testing::Values(Source::kEnvironment, Source::kProfile, Source::kPrompt, Source::kShell),
                         [](const testing::TestParamInfo<Source>& param) {
                           switch (param.param) {
                             case Source::kEnvironment: return std::string("Environment");
                             case Source::kProfile: return std::string("Profile");
                             case Source::kPrompt: return std::string("Prompt");
                             case Source::kShell: return std::string("Shell");
                           }
                           return std::string("Unknown");
                         });

}  // namespace

namespace {

TEST(LogonTextTest, ProfileOfAnotherUserIsRefused) {
  // Only root may give a file away with chown, and the message expected below also names root as
  // the user running the client.
  if (::geteuid() != 0) GTEST_SKIP() << "giving a file to another user needs root";
  TempDir d;
  const fs::path profile = d / "profile";
  ASSERT_NO_FATAL_FAILURE(WriteFile(profile, json({{"user", "bob"}, {"password", kSecret}}).dump()));
  // The mode is right on purpose, so the owner is the only reason left to refuse the profile.
  ASSERT_EQ(::chmod(profile.c_str(), 0600), 0);
  ASSERT_EQ(::chown(profile.c_str(), 65534, 65534), 0) << std::strerror(errno);
  RunOptions noTexts;
  noTexts.env = ClientEnv({{"DBWIRE_USER", std::nullopt}, {"DBWIRE_PASSWORD", std::nullopt}});
  const Outcome o = RunClient(nullptr, {"--profile", profile.string(), "who"}, noTexts);
  EXPECT_EQ(o.status, 64) << o.err;
  EXPECT_TRUE(Contains(o.err, "belongs to")) << o.err;
  EXPECT_TRUE(Contains(o.err, "uid 65534")) << o.err;
  EXPECT_TRUE(Contains(o.err, "not to root (uid 0)")) << o.err;
}

// Reads the terminal's present modes. If that fails, the failure is recorded and the zeroed flags
// read as echo off.
bool EchoOn(int fd) {
  termios t{};
  EXPECT_EQ(::tcgetattr(fd, &t), 0) << std::strerror(errno);
  return (t.c_lflag & ECHO) != 0;
}

// The hidden prompt on a pseudo-terminal, ended by a signal: the program
// ends as that signal ends it, and the terminal echoes again.
class PromptSignalTest : public testing::TestWithParam<int> {};

TEST_P(PromptSignalTest, EchoComesBack) {
  const int sig = GetParam();
  Server server;
  ASSERT_EQ(server.Start({"--demo"}), "");
  Child p;
  int master = -1;
  ASSERT_EQ(p.StartOnTerminal(ClientArgv(&server, {"who"}), ClientEnv({{"DBWIRE_PASSWORD", std::nullopt}}),
                              &master),
            "");
  // The test's own descriptor of the terminal keeps its modes readable
  // after the program has gone.
  const int slave = ::open(::ptsname(master), O_RDWR | O_NOCTTY | O_CLOEXEC);
  FdCloser closeMaster{master}, closeSlave{slave};
  ASSERT_GE(slave, 0) << std::strerror(errno);
  std::string shown;
  ASSERT_TRUE(WaitForTerminalText(master, "password: ", &shown, 20s)) << shown;
  EXPECT_FALSE(EchoOn(slave)) << "the prompt hides what is typed";
  // The prompt is on the screen and the echo is off at this point, so the signal arrives in just
  // the state that has to be undone.
  p.Signal(sig);
  const auto status = p.WaitFor(20s);
  ASSERT_TRUE(status.has_value());
  // The negative number means that the signal itself ended the process. An ordinary exit, even one
  // with 128 plus the signal's number, would not pass; a calling shell can tell the two apart.
  EXPECT_EQ(*status, -sig) << "ended by the signal, as it would be without a prompt";
  EXPECT_TRUE(EchoOn(slave)) << "echo back on after " << strsignal(sig);
}

// sigabbrev_np gives the name without SIG, so the cases are called INT, TERM, HUP and QUIT.
INSTANTIATE_TEST_SUITE_P(Signals, PromptSignalTest, testing::Values(SIGINT, SIGTERM, SIGHUP, SIGQUIT),
                         [](const testing::TestParamInfo<int>& param) {
                           return std::string(sigabbrev_np(param.param));
                         });

// SIGTSTP shows the terminal's echo while the program is stopped and hides it
// again when it goes on. (Here the program leads its own session, so the
// kernel does not stop it; the prompt must still take the line afterwards.)
TEST(PromptSignal, StopAndGoOn) {
  Server server;
  ASSERT_EQ(server.Start({"--demo"}), "");
  Child p;
  int master = -1;
  ASSERT_EQ(p.StartOnTerminal(ClientArgv(&server, {"--json", "who"}),
                              ClientEnv({{"DBWIRE_PASSWORD", std::nullopt}}), &master),
            "");
  FdCloser closeMaster{master};
  std::string shown;
  ASSERT_TRUE(WaitForTerminalText(master, "password: ", &shown, 20s)) << shown;
  p.Signal(SIGTSTP);
  // Gives the client time to handle the signal and draw its prompt again. The echo must be off
  // before the password is typed below, or the terminal itself would show it.
  std::this_thread::sleep_for(200ms);
  EXPECT_FALSE(EchoOn(master)) << "hidden again";
  const std::string line = kSecret + "\n";
  ASSERT_EQ(::write(master, line.data(), line.size()), static_cast<ssize_t>(line.size()));
  // The result is left to the next checks: this call is here to read the terminal, so that the
  // client's output has somewhere to go and the client can end.
  WaitForTerminalText(master, "\"self\": true", &shown, 20s);
  EXPECT_EQ(p.WaitFor(20s), 0) << shown;
  EXPECT_FALSE(Contains(shown, kSecret)) << shown;
}

}  // namespace

namespace {

// ==== what the server received: every subcommand's request, field by field ============

std::string HexText(const std::string& text) { return Hex(text); }

// The requests recorded since the last call (the record grows line by line).
class RecordReader {
 public:
  explicit RecordReader(fs::path path) : path_(std::move(path)) {}
  // Reads the whole file every time and skips the lines counted before: with 5 lines seen, the
  // next call returns the sixth and those after it. This works because the server only adds lines
  // at the end.
  std::vector<json> New() {
    std::vector<json> out;
    std::istringstream lines(ReadFile(path_));
    size_t index = 0;
    for (std::string line; std::getline(lines, line); ++index) {
      if (index < seen_) continue;
      out.push_back(Json(line).value("request", json::object()));
    }
    seen_ = index;
    return out;
  }

 private:
  fs::path path_;
  size_t seen_ = 0;
};

// `wanted` in order among `got`: each wanted request is an opcode and the
// fields it must have (the rest is not compared). The message names what is
// missing.
std::string MissingRequests(const std::vector<json>& got, const std::vector<json>& wanted) {
  // Never goes back to the start, so each wanted request must come after the one matched before
  // it; others may lie between. With 105, 83, 60, 110 received, 60 then 110 is found and 110 then
  // 60 is not.
  size_t at = 0;
  for (const json& w : wanted) {
    bool found = false;
    // The step to the next element still runs after a match, so one received request cannot
    // satisfy two wanted ones: asking for 110 twice needs two of them.
    for (; at < got.size() && !found; ++at) {
      found = true;
      // Values are compared whole, a payload included. A field that the request does not have
      // reads as null and so does not match.
      for (const auto& [key, value] : w.items())
        if (got[at].value(key, json()) != value) found = false;
    }
    if (!found) {
      std::string all;
      for (const json& g : got) all += "\n  " + g.dump();
      return "no request " + w.dump() + " (in order) among:" + all;
    }
  }
  return {};
}

// The fields come by value and get the opcode added, so a bare Request(110) asks for nothing but
// the opcode.
json Request(int opcode, json fields = json::object()) {
  fields["opcode"] = opcode;
  return fields;
}

class RequestTest : public testing::Test {
 protected:
  void SetUp() override { ASSERT_EQ(server_.Start({"--demo", "--record", record_.string()}), ""); }

  // Runs the client; what the server received meanwhile.
  std::vector<json> Sent(const std::vector<std::string>& args, int wantStatus = 0) {
    // The client has ended before the record is read, so the result is what this run sent and
    // nothing of earlier ones. A caller has to go through New for every run, or leftovers would
    // turn up in the next result.
    const Outcome o = RunClient(server_, args);
    EXPECT_EQ(o.status, wantStatus) << "dbwire " << Joined(args) << ": " << o.err;
    return reader_.New();
  }

  TempDir dir_;
  // Members are set up in the order they stand in: the path needs dir_, and reader_ needs the
  // path.
  fs::path record_ = dir_ / "record.jsonl";
  Server server_;  // stopped before dir_ goes
  RecordReader reader_{record_};
};

TEST_F(RequestTest, EachSubcommandSendsItsArguments) {
  ASSERT_NO_FATAL_FAILURE(WriteFile(dir_ / "in.bin", "abc"));
  const std::string statement = "SELECT COUNT(*) FROM ARTICLE";
  struct Case {
    std::vector<std::string> args;
    std::vector<json> wanted;
    int status = 0;  // the demo store refuses some of them: what was sent counts
  };
  // One NUL, written with a length because a plain "\0" converts to an empty string.
  const std::string z(1, '\0');
  // Integers in a payload are four bytes, lowest first: 4711 is hex 1267 and goes out as 67120000,
  // and -2 as feffffff. Every text ends with a NUL, so log with a single word still sends an empty
  // second text, seen as two NULs in a row. The data of call is the exception: abc follows the two
  // names without an end mark.
  const std::vector<Case> cases = {
      {{"kill", "4711"}, {Request(107, {{"payload", "67120000"}})}},
      {{"kill", "-2"}, {Request(107, {{"payload", "feffffff"}})}},
      {{"log", "hello", "world", "--param1", "3", "--param2", "5"},
       {Request(118, {{"param1", 3}, {"param2", 5}, {"payload", HexText("hello" + z + "world" + z)}})}},
      {{"log", "only"}, {Request(118, {{"param1", 0}, {"param2", 0}, {"payload", HexText("only" + z + z)}})}},
      {{"param", "set", "colour", "blue"}, {Request(109, {{"payload", HexText("colour" + z + "blue" + z)}})}},
      {{"param", "get", "colour"}, {Request(81, {{"payload", HexText("colour" + z)}})}},
      {{"nextid", "orders"}, {Request(79, {{"payload", HexText("orders" + z)}})}},
      {{"sql", statement, "--param1", "0"},
       {Request(71, {{"param1", 0}, {"payload", HexText(statement + z)}}), Request(74)}},
      {{"sql", "UPDATE X", "--param1", "7", "--no-result"},
       {Request(71, {{"param1", 7}, {"payload", HexText("UPDATE X" + z)}})},
       1},
      {{"time"}, {Request(110)}},
      {{"who"}, {Request(106), Request(54)}},
      {{"ping", "--count", "2"}, {Request(110), Request(110)}},
      {{"raw", "42", "--param1", "7", "--param2", "8"}, {Request(42, {{"param1", 7}, {"param2", 8}})}, 1},
      {{"raw", "12", "--param1", "1", "--param2", "2", "--param3", "3"},
       {Request(12, {{"param1", 1}, {"param2", 2}, {"param3", 3}})}},
      {{"call", "pkg", "fn", "--input", (dir_ / "in.bin").string()},
       {Request(87, {{"payload", HexText("pkg" + z)}}),
        Request(89, {{"payload", HexText("pkg" + z + "fn" + z + "abc")}}),
        Request(88, {{"payload", HexText("pkg" + z)}})}},
  };
  // All cases share one server and one record; Sent picks out what belongs to the current one.
  // Only what is listed is compared, so opening requests and the logon need not be mentioned.
  for (const auto& c : cases) {
    SCOPED_TRACE("dbwire " + Joined(c.args));
    EXPECT_EQ(MissingRequests(Sent(c.args, c.status), c.wanted), "");
  }
  // --no-open: the call alone.
  const std::vector<json> noOpen =
      Sent({"call", "pkg", "fn", "--no-open", "--input", (dir_ / "in.bin").string()});
  EXPECT_EQ(MissingRequests(noOpen, {Request(89)}), "");
  // The check is turned round: a report of a missing request is what is wanted here.
  EXPECT_EQ(MissingRequests(noOpen, {Request(87)}).empty(), false) << "no OpenExtPackage with --no-open";
}

// Both directions run in the same frame, 15 and 113 at the start and 116 and 16 at the end, with
// --database or its stand-alone default in param1. Between them 114 carries the bytes to the
// server and 115 fetches them. In 113, param2 is 0 for a new blob and the blob's number for an
// existing one.
TEST_F(RequestTest, BlobPutAndGetSendTheDatabaseTheBlobAndItsBytes) {
  const std::string data = "blob bytes 0123456789";
  ASSERT_NO_FATAL_FAILURE(WriteFile(dir_ / "in", data));
  const Outcome put = RunClient(server_, {"--json", "blob", "put", (dir_ / "in").string(), "--database", "13"});
  ASSERT_EQ(put.status, 0) << put.err;
  const json j = Json(put.out);
  ASSERT_TRUE(j.contains("blob")) << j;
  // The server picks the number, so it has to be taken from the client's JSON before the expected
  // requests can be written down.
  const int blob = j["blob"].get<int>();
  EXPECT_EQ(MissingRequests(reader_.New(),
                            {Request(15, {{"param1", 13}}), Request(113, {{"param1", 13}, {"param2", 0}}),
                             Request(114, {{"param1", blob}, {"payload", HexText(data)}}),
                             Request(116, {{"param1", blob}}), Request(16, {{"param1", 13}})}),
            "");
  const std::vector<json> got = Sent({"blob", "get", std::to_string(blob), (dir_ / "out").string()});
  EXPECT_EQ(MissingRequests(got, {Request(15, {{"param1", 13}}), Request(113, {{"param1", 13}, {"param2", blob}}),
                                  Request(115, {{"param1", blob}}), Request(116, {{"param1", blob}}),
                                  Request(16, {{"param1", 13}})}),
            "");
  EXPECT_EQ(ReadFile(dir_ / "out"), data);
}

}  // namespace

namespace {

// ==== scripts: -f FILE, - and shell, over one connection and one logon =================

// How many recorded requests have this opcode.
size_t CountOpcode(const std::vector<json>& requests, int opcode) {
  // A line without an opcode reads as -1 and so is never counted for a real one.
  return static_cast<size_t>(std::count_if(requests.begin(), requests.end(),
                                           [&](const json& r) { return r.value("opcode", -1) == opcode; }));
}

class ScriptTest : public RequestTest {};

TEST_F(ScriptTest, FileRunsEveryLineOverOneConnectionAndOneLogon) {
  ASSERT_NO_FATAL_FAILURE(WriteFile(dir_ / "script",
                                    "# a comment line\n"
                                    "time\n"
                                    "\n"
                                    "param set colour 'dark blue'   # and a comment after it\n"
                                    "param get colour\n"
                                    "nextid orders\n"
                                    "nextid orders\n"
                                    "who\n"));
  // Of the eight lines one is a comment and one is empty, which leaves six commands and, with
  // --jsonl, six lines of output. Index 2 is param get, 3 and 4 are the two nextid.
  const Outcome o = RunClient(server_, {"--jsonl", "-f", (dir_ / "script").string()});
  EXPECT_EQ(o.status, 0) << o.err;
  const std::vector<std::string> out = Lines(o.out);
  ASSERT_EQ(out.size(), 6u) << o.out;
  EXPECT_TRUE(Json(out[0]).contains("serverTime")) << out[0];
  EXPECT_EQ(Json(out[2]), json({{"name", "colour"}, {"value", "dark blue"}}));
  EXPECT_EQ(Json(out[4]).value("nextId", 0), Json(out[3]).value("nextId", 0) + 1);
  const std::vector<json> sent = reader_.New();
  EXPECT_EQ(CountOpcode(sent, 105), 1u) << "one connection";
  EXPECT_EQ(CountOpcode(sent, 60), 1u) << "one logon";
  EXPECT_EQ(CountOpcode(sent, 18), 1u) << "one log-off, at the end";
  EXPECT_EQ(sent.back().value("opcode", -1), 18);
  EXPECT_EQ(MissingRequests(sent, {Request(60), Request(110), Request(109), Request(81), Request(79), Request(79),
                                   Request(106)}),
            "");
}

TEST_F(ScriptTest, StandardInputWithEchoAndTheLastFailureAsExitStatus) {
  RunOptions options;
  // One success, a server status (1), a usage error (64) and another success. The exit status is
  // that of the last failure, 64, neither the first one's 1 nor the 0 of the line that ran last.
  options.input = "time\nsql \"DROP EVERYTHING\"\nfrobnicate now\nkill 7\n";
  const Outcome o = RunClient(server_, {"-v", "-"}, options);
  EXPECT_EQ(o.status, 64) << "the status of the last command that failed";
  EXPECT_TRUE(Contains(o.err, "+ time\n")) << o.err;
  EXPECT_TRUE(Contains(o.err, "+ kill 7\n")) << o.err;
  EXPECT_TRUE(Contains(o.err, "dbwire: SqlOperation: server status 9")) << o.err;
  EXPECT_TRUE(Contains(o.err, "unknown subcommand 'frobnicate'")) << o.err;
  EXPECT_TRUE(Contains(o.out, "connection 7 logged off")) << "a failure does not end the script: " << o.out;
  EXPECT_EQ(CountOpcode(reader_.New(), 60), 1u);
}

TEST_F(ScriptTest, BailStopsAtTheFirstFailure) {
  RunOptions options;
  // time prints the only line of output, sql fails with 1 and becomes the exit status, and nextid
  // would have sent opcode 79.
  options.input = "time\nsql \"DROP EVERYTHING\"\nnextid after\n";
  const Outcome o = RunClient(server_, {"--bail", "-"}, options);
  EXPECT_EQ(o.status, 1) << o.err;
  EXPECT_EQ(Lines(o.out).size(), 1u) << o.out;
  const std::vector<json> sent = reader_.New();
  EXPECT_EQ(CountOpcode(sent, 71), 1u);
  EXPECT_EQ(CountOpcode(sent, 79), 0u) << "nothing after the failure was sent";
}

TEST_F(ScriptTest, ShellOnATerminalAsksThePasswordOnceAndKeepsNoHistoryFile) {
  TempDir home;
  Child p;
  int master = -1;
  ASSERT_EQ(p.StartOnTerminal(ClientArgv(&server_, {"shell"}),
                              ClientEnv({{"DBWIRE_PASSWORD", std::nullopt}, {"HOME", home.path().string()}}),
                              &master),
            "");
  FdCloser closeMaster{master};
  std::string shown;
  auto type = [&](const std::string& text) {
    ASSERT_EQ(::write(master, text.data(), text.size()), static_cast<ssize_t>(text.size()));
  };
  // The line editor sets the terminal's modes once its prompt is out; a line
  // typed before that may be flushed, so each line waits a moment.
  auto await = [&](const std::string& prompt) {
    // Cleared first, so that the prompt of the command before is not taken for the new one.
    shown.clear();
    const bool seen = WaitForTerminalText(master, prompt, &shown, 20s);
    std::this_thread::sleep_for(200ms);
    return seen;
  };
  ASSERT_TRUE(await("dbwire> ")) << shown;
  // The shell shows its prompt before any logon; the first command is what brings up the question
  // for the password. The next command goes straight back to the shell's prompt, on the logon
  // already made.
  type("time\n");
  ASSERT_TRUE(await("password: ")) << shown;
  type(kSecret + "\n");
  ASSERT_TRUE(await("dbwire> ")) << shown;
  type("nextid shell\n");
  ASSERT_TRUE(await("dbwire> ")) << shown;
  type("quit\n");
  EXPECT_EQ(p.WaitFor(20s), 0) << shown;
  EXPECT_FALSE(Contains(shown, kSecret));
  const std::vector<json> sent = reader_.New();
  EXPECT_EQ(CountOpcode(sent, 60), 1u);
  EXPECT_EQ(MissingRequests(sent,
                            {Request(110), Request(79, {{"payload", HexText(std::string("shell") + '\0')}})}),
            "");
  // HOME was pointed at this empty folder, the place where line editors usually leave their
  // history.
  EXPECT_TRUE(fs::is_empty(home.path())) << "no history file";
}

// ==== conventions: --version, usage errors, JSON for every outcome, tables, time limits ==

TEST(ConventionTest, VersionFlag) {
  const Outcome o = RunClient(nullptr, {"--version"});
  EXPECT_EQ(o.status, 0) << o.err;
  EXPECT_TRUE(Search(o.out, R"(^dbwire \d+\.\d+\.\d+\n$)")) << o.out;
}

// No server is started for any of these: the arguments alone have to be enough for the client to
// refuse and to name the part it objects to.
TEST(ConventionTest, EveryUsageErrorExits64AndSaysWhat) {
  struct Case {
    std::vector<std::string> args;
    std::string says;
  };
  const std::vector<Case> cases = {
      {{"frobnicate"}, "unknown subcommand 'frobnicate' (one of: ping, version, who"},
      {{}, "a subcommand is required"},
      {{"--server", "127.0.0.1:99999", "ping"}, "the port must be a number from 1 to 65535"},
      {{"--server", "127.0.0.1:0", "time"}, "the port must be a number from 1 to 65535"},
      {{"--server", "[::1", "ping"}, "'[' is not closed by ']'"},
      {{"--server", "[::1]x", "ping"}, "']' must be followed by ':PORT'"},
      {{"nextid", std::string(31, 'n')}, "1 to 30 characters"},
      {{"nextid", ""}, "1 to 30 characters"},
      {{"--format", "xml", "who"}, "text, csv or tsv"},
      {{"--json=loud", "who"}, "--json"},
      {{"--timeout", "-1", "who"}, "--timeout"},
      {{"kill", "x"}, "ID = x"},
      {{"raw", "999"}, "no export of the library sends that opcode"},
      {{"-f", "/nonexistent/script"}, "/nonexistent/script"},
      {{"-f", "x", "who"}, "one or the other"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE("dbwire " + Joined(c.args));
    const Outcome o = RunClient(nullptr, c.args);
    EXPECT_EQ(o.status, 64) << o.err;
    EXPECT_TRUE(Contains(o.err, c.says)) << o.err;
  }
}

class JsonErrorTest : public testing::Test {
 protected:
  TempDir dir_;
};

// Every failure under --json: one JSON error object on standard output whose
// exit status is the program's, and the message on standard error.
TEST_F(JsonErrorTest, EveryFailureIsAnErrorObject) {
  // Two of the cases below get their failures from these rules, a status of 42 for param get and a
  // closed connection for time. The rest fail in the client itself or with the demo store's own
  // answers.
  const fs::path rules =
      RulesFile(dir_.path(), {{{"match", {{"opcode", 81}}}, {"reply", {{"status", 42}}}},
                              {{"match", {{"opcode", 110}}}, {"reply", {{"fault", "close"}}}}});
  Server server;
  ASSERT_EQ(server.Start({"--demo", "--rules", rules.string()}), "");
  struct Case {
    std::vector<std::string> args;
    int status;
    json code;
    std::string name;
  };
  const std::vector<Case> cases = {
      {{"param", "get", "colour"}, 1, 42, "ServerStatus"},
      {{"sql", "DROP EVERYTHING"}, 1, 9, "ServerStatus"},
      {{"time"}, 2, 10015, "ErrNotConnected"},
      {{"frobnicate"}, 64, nullptr, "UsageError"},
      {{"nextid", std::string(31, 'n')}, 64, nullptr, "UsageError"},
      {{"raw", "1"}, 64, nullptr, "UsageError"},
      {{"raw", "42"}, 1, 4, "ServerStatus"},  // the result's JSON, with the error in it
  };
  for (const auto& c : cases) {
    // A std::string and not a reference to the literal, since it goes into the argument list. Both
    // forms must hold the same object; only --jsonl promises to keep it on one line.
    for (const std::string mode : {"--json", "--jsonl"}) {
      std::vector<std::string> args = c.args;
      args.insert(args.begin(), mode);
      SCOPED_TRACE("dbwire " + Joined(args));
      const Outcome o = RunClient(server, args);
      EXPECT_EQ(o.status, c.status) << o.err;
      if (mode == "--jsonl") {
        EXPECT_EQ(Lines(o.out).size(), 1u) << o.out;
      }
      const json e = Json(o.out).value("error", json());
      // Usage errors have a code of null, which must be present in the JSON. The default "absent"
      // tells a null that was written from a field that was left out.
      EXPECT_EQ(e.value("code", json("absent")), c.code) << o.out;
      EXPECT_EQ(e.value("name", json()), c.name) << o.out;
      EXPECT_EQ(e.value("exitStatus", json()), c.status) << o.out;
      EXPECT_TRUE(e.value("text", json()).is_string() && !e["text"].get<std::string>().empty()) << o.out;
      EXPECT_TRUE(Contains(o.err, "dbwire: ")) << o.err;
    }
  }
  // A refused connection too; version's JSON carries the error in it.
  for (const std::string sub : {"ping", "version"}) {
    // The test counts on nothing listening on port 1 of the loopback.
    const Outcome refused = RunClient(nullptr, {"--jsonl", "--server", "127.0.0.1:1", sub});
    EXPECT_EQ(refused.status, 2);
    EXPECT_EQ(Lines(refused.out).size(), 1u) << refused.out;
    EXPECT_EQ(Json(refused.out).value("error", json()).value("name", json()), "WSAECONNREFUSED") << refused.out;
  }
}

TEST_F(JsonErrorTest, TablesAsCsvAndTsv) {
  Server server;
  ASSERT_EQ(server.Start({"--demo"}), "");
  Outcome o = RunClient(server, {"--format", "csv", "who"});
  ASSERT_EQ(o.status, 0) << o.err;
  // CSV lines end with CR and LF, of which Lines leaves the CR, hence the \r in both checks. TSV
  // below ends its lines with LF alone.
  std::vector<std::string> lines = Lines(o.out);
  ASSERT_EQ(lines.size(), 2u) << o.out;
  EXPECT_EQ(lines[0], "clientId,program,user,logonResult,self\r");
  EXPECT_TRUE(Search(lines[1], R"(^\d+,dbwire,alice,0,true\r$)")) << lines[1];
  o = RunClient(server, {"--format", "tsv", "sql", "SELECT COUNT(*) FROM ARTICLE"});
  ASSERT_EQ(o.status, 0) << o.err;
  EXPECT_EQ(o.out, "text\tdataLength\tdata\nCOUNT(*)\t4\t00000000\n");
}

// A listener that never accepts, its queue filled by connections it never
// takes: a connect to it is never answered.
class FullListener {
 public:
  FullListener() {
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    const auto* any = reinterpret_cast<sockaddr*>(&a);
    if (fd_ < 0 || ::bind(fd_, any, sizeof a) != 0 || ::listen(fd_, 0) != 0 ||
        ::getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &len) != 0)
      return;
    for (int& f : fillers_) {  // a few whatever the system rounds the backlog to
      f = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
      if (f >= 0) (void)::connect(f, any, sizeof a);
    }
    address_ = "127.0.0.1:" + std::to_string(ntohs(a.sin_port));
  }
  ~FullListener() {
    for (int f : fillers_)
      if (f >= 0) ::close(f);
    if (fd_ >= 0) ::close(fd_);
  }
  const std::string& address() const { return address_; }  // empty: not made

 private:
  int fd_ = -1;
  int fillers_[8] = {-1, -1, -1, -1, -1, -1, -1, -1};
  std::string address_;
};

// The limits are the library's: a call ends with ErrTimedOut and its
// connection is closed; the client tells it as a timeout, exit 75.
TEST_F(JsonErrorTest, TimeoutsEndWithStatus75) {
  const fs::path rules =
      RulesFile(dir_.path(), {{{"match", {{"opcode", 110}}}, {"reply", {{"fault", "silent"}}}}});
  Server server;
  ASSERT_EQ(server.Start({"--demo", "--rules", rules.string()}), "");
  const auto start = Clock::now();
  const Outcome o = RunClient(server, {"--json", "--timeout", "0.5", "time"});
  EXPECT_LT(Clock::now() - start, 30s);
  EXPECT_EQ(o.status, 75) << o.err;
  EXPECT_TRUE(Contains(o.err, "timeout: dbwire time: no answer within 0.5 s; the connection is closed")) << o.err;
  EXPECT_EQ(Json(o.out).value("error", json()).value("name", json()), "Timeout") << o.out;
  EXPECT_EQ(RunClient(server, {"--timeout", "30", "who"}).status, 0)
      << "a limit that is not reached changes nothing";

  // In a script the next command connects again.
  RunOptions script;
  script.input = "time\nnextid after\n";
  const Outcome s = RunClient(server, {"--timeout", "0.5", "-"}, script);
  EXPECT_EQ(s.status, 75) << s.err;
  EXPECT_TRUE(Contains(s.err, "timeout: dbwire time: no answer within 0.5 s")) << s.err;
  EXPECT_TRUE(Search(s.out, R"(^\d+\n$)")) << "nextid's answer: " << s.out << s.err;

  // A server that accepts the connection and never answers its opening.
  const fs::path mute = dir_ / "mute";
  fs::create_directory(mute);
  Server silent;
  ASSERT_EQ(silent.Start(
                {"--rules",
                 RulesFile(mute, {{{"match", {{"opcode", 105}}}, {"reply", {{"fault", "silent"}}}}}).string()}),
            "");
  const Outcome c = RunClient(silent, {"--connect-timeout", "0.5", "ping"});
  EXPECT_EQ(c.status, 75) << c.err;
  EXPECT_TRUE(Contains(c.err, "timeout: connecting to " + silent.address() + ": no answer within 0.5 s"))
      << c.err;

  // One whose listen queue is full: the TCP connect itself never ends.
  FullListener full;
  ASSERT_NE(full.address(), "");
  const Outcome f =
      RunClient(nullptr, {"--server", full.address(), "--json", "--connect-timeout", "0.5", "version"});
  EXPECT_EQ(f.status, 75) << f.err;
  EXPECT_TRUE(Contains(f.err, "timeout: connecting to " + full.address())) << f.err;
  EXPECT_EQ(Json(f.out).value("error", json()).value("exitStatus", json()), 75) << f.out;
}

// Ctrl-C during a call: the server records the request and never answers,
// and SIGINT goes to the client once the request is there.
class InterruptTest : public testing::Test {
 protected:
  void SetUp() override {
    const fs::path rules =
        RulesFile(dir_.path(), {{{"match", {{"opcode", 110}}}, {"reply", {{"fault", "silent"}}}}});
    ASSERT_EQ(server_.Start({"--demo", "--rules", rules.string(), "--record", record_.string()}), "");
  }
  // Waits (bounded) for the client's request for the time, then interrupts it.
  void InterruptOnceAsked(Child& p) {
    ASSERT_TRUE(WaitForFileText(record_, R"("opcode":110)", 30s)) << "the client never asked for the time";
    p.Signal(SIGINT);
  }

  TempDir dir_;
  fs::path record_ = dir_ / "record.jsonl";
  Server server_;
};

TEST_F(InterruptTest, OneShotCallEndsWithStatus130) {
  Child p;
  ASSERT_EQ(p.Start(ClientArgv(&server_, {"--json", "time"}), ClientEnv(), Stream::Null(), Stream::Pipe(),
                    Stream::Pipe()),
            "");
  ASSERT_NO_FATAL_FAILURE(InterruptOnceAsked(p));
  const Outcome o = p.Communicate(kRunLimit);
  EXPECT_EQ(o.status, 130) << o.err;
  EXPECT_TRUE(Contains(o.err, "dbwire: dbwire time: cancelled")) << o.err;
  const json e = Json(o.out).value("error", json());
  EXPECT_EQ(e.value("name", json()), "ErrCancelled") << o.out;
  EXPECT_EQ(e.value("exitStatus", json()), 130) << o.out;
}

TEST_F(InterruptTest, ShellGoesOnAndTheNextCommandConnectsAgain) {
  int in[2];
  ASSERT_EQ(::pipe2(in, O_CLOEXEC), 0) << std::strerror(errno);
  FdCloser writeEnd{in[1]};
  Child p;
  {
    FdCloser readEnd{in[0]};
    ASSERT_EQ(p.Start(ClientArgv(&server_, {"shell"}), ClientEnv(), Stream::Fd(in[0]), Stream::Pipe(),
                      Stream::Pipe()),
              "");
  }
  const std::string first = "time\n";
  ASSERT_EQ(::write(in[1], first.data(), first.size()), static_cast<ssize_t>(first.size()));
  ASSERT_NO_FATAL_FAILURE(InterruptOnceAsked(p));
  const std::string next = "nextid after\nquit\n";
  ASSERT_EQ(::write(in[1], next.data(), next.size()), static_cast<ssize_t>(next.size()));
  ::close(writeEnd.fd);
  writeEnd.fd = -1;
  const Outcome o = p.Communicate(kRunLimit);
  EXPECT_EQ(o.status, 130) << "the status of the command that failed; " << o.err;
  EXPECT_TRUE(Contains(o.err, "dbwire time: cancelled; the next command connects again")) << o.err;
  EXPECT_TRUE(Search(o.out, R"(^\d+\n$)")) << "nextid's answer: " << o.out << o.err;
  EXPECT_TRUE(Contains(ReadFile(record_), R"("opcode":79)")) << "nextid reached the server";
}

// ping and version work without a logon, so their help leaves out where the logon texts come from;
// the others must show it. The global options and the exit statuses belong in each.
TEST(ConventionTest, SubcommandHelpShowsGlobalOptionsAndOnlyItsNotes) {
  struct Case {
    std::vector<std::string> args;
    bool logonNote;
  };
  for (const auto& c : std::vector<Case>{{{"ping", "--help"}, false},
                                         {{"version", "--help"}, false},
                                         {{"who", "--help"}, true},
                                         {{"kill", "--help"}, true},
                                         {{"raw", "--help"}, true},
                                         {{"blob", "put", "--help"}, true}}) {
    SCOPED_TRACE("dbwire " + Joined(c.args));
    const Outcome o = RunClient(nullptr, c.args);
    EXPECT_EQ(o.status, 0) << o.err;
    EXPECT_TRUE(Contains(o.out, "Global options")) << o.out;
    EXPECT_TRUE(Contains(o.out, "--server HOST[:PORT]")) << o.out;
    EXPECT_TRUE(Contains(o.out, "--timeout SECONDS")) << o.out;
    EXPECT_EQ(Contains(o.out, "Logon texts come from"), c.logonNote) << o.out;
    EXPECT_TRUE(Contains(o.out, "Exit status:")) << o.out;
  }
}

}  // namespace

namespace {

// Run as another user (so that the files of /proc/PID would be that user's),
// the client's /proc/PID/mem belongs to root: the process is not dumpable,
// and no other process of its user may read its memory or trace it.
TEST(LogonTextTest, ProcessIsNotDumpable) {
  if (::geteuid() != 0) GTEST_SKIP() << "running the client as another user needs root";
  TempDir d;
  const fs::path record = d / "record.jsonl";
  const fs::path rules = RulesFile(d.path(), {{{"match", {{"opcode", 110}}}, {"reply", {{"fault", "silent"}}}}});
  Server server;
  ASSERT_EQ(server.Start({"--demo", "--rules", rules.string(), "--record", record.string()}), "");
  const std::vector<std::string> argv = ClientArgv(&server, {"time"});
  const std::vector<std::string> env = ClientEnv();
  // Prepared before the fork for the same reason as in StartOnTerminal: the child should do
  // nothing but system calls.
  std::vector<char*> args, envp;
  for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  for (const auto& e : env) envp.push_back(const_cast<char*>(e.c_str()));
  envp.push_back(nullptr);
  constexpr uid_t kNobody = 65534;
  // Forked by hand and not through Child, because the user has to be changed between the fork and
  // the exec.
  const pid_t pid = ::fork();
  ASSERT_GE(pid, 0) << std::strerror(errno);
  if (pid == 0) {
    const int null = ::open("/dev/null", O_RDWR);
    for (int fd = 0; fd < 3; ++fd) ::dup2(null, fd);
    // The order matters: groups first, then the group ids, the user ids last, since a process that
    // has given up root may no longer change the others. A failure ends the child with 126, so the
    // client never runs as root by mistake.
    if (::setgroups(0, nullptr) != 0 || ::setresgid(kNobody, kNobody, kNobody) != 0 ||
        ::setresuid(kNobody, kNobody, kNobody) != 0)
      ::_exit(126);
    ::execve(args[0], args.data(), envp.data());
    ::_exit(127);
  }
  // The server stays silent, so the client would wait for good. The destructor ends and reaps it
  // on every way out, a failed ASSERT included.
  struct Reap {
    pid_t pid;
    ~Reap() {
      ::kill(pid, SIGKILL);
      ::waitpid(pid, nullptr, 0);
    }
  } reap{pid};
  ASSERT_TRUE(WaitForFileText(record, R"("opcode":110)", 30s)) << "the client never asked for the time";
  const std::string status = ReadFile("/proc/" + std::to_string(pid) + "/status");
  // Makes sure of the premise: a client still running as root would have a mem file owned by root
  // anyway, and the last check would prove nothing.
  ASSERT_TRUE(Search(status, "\nUid:\t65534\t")) << "the client runs as nobody: " << status;
  struct stat st {};
  ASSERT_EQ(::stat(("/proc/" + std::to_string(pid) + "/mem").c_str(), &st), 0);
  // For a dumpable process the kernel gives this file to the process's own user, here 65534. Root
  // as its owner is the sign that dumping is off.
  EXPECT_EQ(st.st_uid, 0u) << "/proc/PID/mem is root's: the process is not dumpable";
}

}  // namespace

namespace {

// A script's lines are cut into words as a shell cuts them (no expansions).
TEST_F(ScriptTest, LinesAreSplitAsAShellSplitsThem) {
  const std::string z(1, '\0');
  struct Case {
    std::string line;
    std::string first, second;
  };
  const std::vector<Case> cases = {
      {R"(log "a \"b\" c" 'd e'\ f)", R"(a "b" c)", "d e f"},
      {R"(log 'it''s' "x\\y\z")", "its", R"(x\y\z)"},
      {"log\tone\t  two # not a word", "one", "two"},
      {R"(log '' "#")", "", "#"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.line);
    RunOptions options;
    options.input = c.line + "\n";
    const Outcome o = RunClient(server_, {"-"}, options);
    EXPECT_EQ(o.status, 0) << o.err;
    EXPECT_EQ(MissingRequests(reader_.New(), {Request(118, {{"payload", HexText(c.first + z + c.second + z)}})}),
              "");
  }
  RunOptions unclosed;
  // The unclosed quote spoils its own line only: quoting does not run on into the next line, so
  // time is still a command of its own.
  unclosed.input = "log 'open\ntime\n";
  const Outcome o = RunClient(server_, {"-"}, unclosed);
  EXPECT_EQ(o.status, 64);
  EXPECT_TRUE(Contains(o.err, "unclosed ' in the line")) << o.err;
  EXPECT_EQ(CountOpcode(reader_.New(), 110), 1u) << "the next line still runs";
}

}  // namespace

namespace {

// A logon the server refuses fails its line only; the next line logs on again.
TEST(ScriptLogonTest, RefusedLogonFailsItsLineOnly) {
  TempDir d;
  const fs::path record = d / "record.jsonl";
  // Because of times the rule refuses the first logon only; the second reaches the demo store and
  // succeeds.
  const fs::path rules =
      RulesFile(d.path(), {{{"match", {{"opcode", 60}}}, {"reply", {{"status", 300}}}, {"times", "once"}}});
  Server server;
  ASSERT_EQ(server.Start({"--demo", "--rules", rules.string(), "--record", record.string()}), "");
  RunOptions options;
  options.input = "time\ntime\n";
  const Outcome o = RunClient(server, {"-"}, options);
  EXPECT_EQ(o.status, 1) << o.err;
  EXPECT_TRUE(Contains(o.err, "dbwire: logon: server status 300")) << o.err;
  // The whole output has to be one integer, so the first line printed nothing and the second gave
  // the time. The exit status is still 1 for the line that failed.
  EXPECT_TRUE(ParseInteger(o.out).has_value()) << "the second line ran: " << o.out;
  RecordReader reader(record);
  const std::vector<json> sent = reader.New();
  EXPECT_EQ(CountOpcode(sent, 105), 1u) << "still one connection";
  EXPECT_EQ(CountOpcode(sent, 60), 2u);
}

}  // namespace

namespace {

// The profile's own parser: what it refuses, and the escapes it decodes
// (seen in the logon block the server received).
TEST(LogonTextTest, ProfileParser) {
  TempDir d;
  const fs::path profile = d / "profile";
  RunOptions noTexts;
  noTexts.env = ClientEnv({{"DBWIRE_USER", std::nullopt}, {"DBWIRE_PASSWORD", std::nullopt}});
  struct Case {
    std::string text, says;
  };
  // The byte in a message counts from 0: in {"user": "a",} the comma is at 12 and the closing
  // bracket, where a key was expected, at 13. No server is started, as each of these has to be
  // refused before the client connects.
  const std::vector<Case> refused = {
      {"", "not a JSON object"},
      {"[\"user\"]", "not a JSON object"},
      {R"({"user": 5})", R"("user" must be a string)"},
      {R"({"user": "a", "user": "b"})", R"("user" is given twice)"},
      {R"({"user": "a",})", "a key in double quotes expected at byte 13"},
      {R"({"user": "a"} x)", "the end of the file expected"},
      {R"({"user": "a\q"})", "a known escape expected"},
      {R"({"user": "a\u12"})", "four hex digits expected"},
      {R"({"user": "\udc00"})", "surrogate pair"},
      {"{\"user\": \"a\nb\"}", "no control character in a string"},
      {R"({"user": "a)", "'\"' to end the string expected"},
      {R"({"password": ")" + std::string(32, 'x') + R"("})", R"("password" is longer than 31 characters)"},
      {R"({"colour": "x"})", R"(unknown key "colour")"},
      {"{\"server\": \"" + std::string(300, 'h') + "\"}", R"("server" is too long)"},
  };
  for (const auto& c : refused) {
    SCOPED_TRACE(c.text);
    ASSERT_NO_FATAL_FAILURE(WriteFile(profile, c.text));
    ASSERT_EQ(::chmod(profile.c_str(), 0600), 0);
    const Outcome o = RunClient(nullptr, {"--profile", profile.string(), "who"}, noTexts);
    EXPECT_EQ(o.status, 64) << o.err;
    EXPECT_TRUE(Contains(o.err, c.says)) << o.err;
  }

  const fs::path record = d / "record.jsonl";
  Server server;
  ASSERT_EQ(server.Start({"--demo", "--record", record.string()}), "");
  // White space around the object, the keys and the colon has to be accepted. The escapes cover a
  // character of two UTF-8 bytes, the short forms and a surrogate pair.
  ASSERT_NO_FATAL_FAILURE(
      WriteFile(profile, " {\n \"server\" : \"" + server.address() +
                             R"(", "user": "b\u00f6b", "password": "p\"w\\\/\t\ud83d\ude00"}  )" + "\n"));
  ASSERT_EQ(::chmod(profile.c_str(), 0600), 0);
  const Outcome o = RunClient(nullptr, {"--profile", profile.string(), "time"}, noTexts);
  EXPECT_EQ(o.status, 0) << o.err;
  RecordReader reader(record);
  std::string block;
  for (const json& r : reader.New())
    if (r.value("opcode", -1) == 60) block = r.value("payload", "");
  // The payload is hex, two digits a byte, so the 251 bytes of the block are 502 characters and
  // every offset below is doubled.
  ASSERT_EQ(block.size(), 2u * 251) << "one logon block";
  // b, two bytes for the escaped letter, b and a NUL make 5 bytes. The literal is in two parts
  // because the second b is a hex digit and would otherwise be read as part of \xb6.
  EXPECT_EQ(block.substr(2 * 104, 2 * 5), Hex("b\xc3\xb6"
                                              "b") +
                                              "00")
      << "the user at its place, UTF-8";
  // Six bytes for p, the quote, w, the backslash, the slash and the tab, four for the one
  // character that the surrogate pair stands for, and the NUL: 11 in all.
  EXPECT_EQ(block.substr(2 * 136, 2 * 11), Hex("p\"w\\/\t\xf0\x9f\x98\x80") + "00") << "the password decoded";
}

}  // namespace
