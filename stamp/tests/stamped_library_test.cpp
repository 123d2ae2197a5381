// dbwire-stamp as users run it, on a copy of this build's library: the copy
// then reports the new server version through GetOrvVersion and passes the
// version check against servers that report it, while the library it was
// copied from stays as it was; the program's refusals and exit statuses.
// The same program on Linux (dlopen) and on Windows under Wine (LoadLibrary).
#include <gtest/gtest.h>

#include <array>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#ifdef _WIN32
#ifndef NOMINMAX
#define NOMINMAX
#endif
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>
#else
#include <dlfcn.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>
extern char** environ;
#endif

#include "dbwire.h"
#include "dbwire/support/stamp.h"
#include "dbwire/testserver.h"
#include "synthetic_files.h"

namespace fs = std::filesystem;
namespace st = dbwire::support::stamp;

namespace {

using Bytes = std::vector<std::uint8_t>;

// The build's paths are the build machine's; under Wine its root is drive Z:.
fs::path BuildPath(const char* path) {
#ifdef _WIN32
  std::string p(path);
  if (!p.empty() && p[0] == '/') {
    for (char& c : p)
      if (c == '/') c = '\\';
    p = "Z:" + p;
  }
  return fs::path(p);
#else
  return fs::path(path);
#endif
}

Bytes Contents(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}
std::string Text(const fs::path& p) {
  const Bytes b = Contents(p);
  std::string s(b.begin(), b.end());
  std::string out;
  for (char c : s)
    if (c != '\r') out.push_back(c);
  return out;
}

struct Outcome {
  int status = -1;
  std::string output;  // standard output and error together
};

// Runs a program to its end with its output in a file; extra is added to the
// environment ("NAME=value"). The test's own time limit bounds the wait.
Outcome RunProgram(const std::string& program, const std::vector<std::string>& args, const fs::path& outputFile,
                   const std::vector<std::string>& extra = {}) {
  Outcome o;
#ifdef _WIN32
  (void)extra;
  std::string command = "\"" + program + "\"";
  for (const std::string& a : args) command += " \"" + a + "\"";
  SECURITY_ATTRIBUTES sa{sizeof sa, nullptr, TRUE};
  HANDLE out = ::CreateFileA(outputFile.string().c_str(), GENERIC_WRITE, FILE_SHARE_READ, &sa, CREATE_ALWAYS,
                             FILE_ATTRIBUTE_NORMAL, nullptr);
  if (out == INVALID_HANDLE_VALUE) return o;
  STARTUPINFOA si{};
  si.cb = sizeof si;
  si.dwFlags = STARTF_USESTDHANDLES;
  si.hStdInput = nullptr;
  si.hStdOutput = out;
  si.hStdError = out;
  PROCESS_INFORMATION pi{};
  std::vector<char> line(command.begin(), command.end());
  line.push_back('\0');
  const BOOL started =
      ::CreateProcessA(nullptr, line.data(), nullptr, nullptr, TRUE, 0, nullptr, nullptr, &si, &pi);
  ::CloseHandle(out);
  if (!started) return o;
  if (::WaitForSingleObject(pi.hProcess, 120000) == WAIT_OBJECT_0) {
    DWORD code = 0;
    if (::GetExitCodeProcess(pi.hProcess, &code)) o.status = static_cast<int>(code);
  } else {
    ::TerminateProcess(pi.hProcess, 1);
  }
  ::CloseHandle(pi.hThread);
  ::CloseHandle(pi.hProcess);
#else
  std::vector<std::string> env;
  for (char** e = environ; *e != nullptr; ++e) env.emplace_back(*e);
  env.insert(env.end(), extra.begin(), extra.end());
  std::vector<char*> envp, argv;
  for (std::string& e : env) envp.push_back(e.data());
  envp.push_back(nullptr);
  std::vector<std::string> all{program};
  all.insert(all.end(), args.begin(), args.end());
  for (std::string& a : all) argv.push_back(a.data());
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 1, outputFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  posix_spawn_file_actions_adddup2(&actions, 1, 2);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  pid_t pid = -1;
  const int rc = posix_spawn(&pid, program.c_str(), &actions, nullptr, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  if (rc != 0) return o;
  int status = 0;
  if (waitpid(pid, &status, 0) == pid && WIFEXITED(status)) o.status = WEXITSTATUS(status);
#endif
  o.output = Text(outputFile);
  return o;
}

// One copy of the library, loaded on its own.
struct Library {
  void* module = nullptr;
  decltype(&CreateDbHandler) create = nullptr;
  decltype(&FreeDbHandler) release = nullptr;
  decltype(&Connect) connect = nullptr;
  decltype(&GetOrvVersion) version = nullptr;

  explicit Library(const fs::path& path) {
#ifdef _WIN32
    module = reinterpret_cast<void*>(::LoadLibraryA(path.string().c_str()));
#else
    module = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
#endif
    if (!module) return;
    create = reinterpret_cast<decltype(create)>(Symbol("CreateDbHandler"));
    release = reinterpret_cast<decltype(release)>(Symbol("FreeDbHandler"));
    connect = reinterpret_cast<decltype(connect)>(Symbol("Connect"));
    version = reinterpret_cast<decltype(version)>(Symbol("GetOrvVersion"));
  }
  ~Library() {
    if (!module) return;
#ifdef _WIN32
    ::FreeLibrary(reinterpret_cast<HMODULE>(module));
#else
    dlclose(module);
#endif
  }
  Library(const Library&) = delete;
  Library& operator=(const Library&) = delete;
  bool ok() const { return module && create && release && connect && version; }

  void* Symbol(const char* name) const {
#ifdef _WIN32
    return reinterpret_cast<void*>(::GetProcAddress(reinterpret_cast<HMODULE>(module), name));
#else
    return dlsym(module, name);
#endif
  }
};

std::array<std::int32_t, 4> Reported(Library& lib) {
  std::int32_t kind = 0;
  VersionRecord v{-1, -1, -1, -1};
  if (lib.version(&kind, static_cast<std::int32_t>(sizeof v), &v) != 0 || kind != 1) return {-1, -1, -1, -1};
  return {v.major, v.minor, v.build, v.revision};
}

// The check after connecting against a server that reports `reports`.
std::int32_t CheckAgainst(Library& lib, dbwire::testserver::Server& server, std::array<std::int32_t, 4> reports) {
  server.SetVersion(reports[0], reports[1], reports[2], reports[3]);
  std::int32_t h = -1;
  if (lib.create(&h) != 0) return -1;
  const std::string address = "127.0.0.1:" + std::to_string(server.port());
  const std::int32_t r = lib.connect(h, address.c_str());
  lib.release(h);
  return r;
}

constexpr std::array<std::int32_t, 4> kDefault = {DBWIRE_TEST_SERVER_VERSION_MAJOR,
                                                  DBWIRE_TEST_SERVER_VERSION_MINOR,
                                                  DBWIRE_TEST_SERVER_VERSION_BUILD,
                                                  DBWIRE_TEST_SERVER_VERSION_REVISION};

class StampedLibraryTest : public ::testing::Test {
 protected:
  void SetUp() override {
    const auto now = std::chrono::steady_clock::now().time_since_epoch().count();
    dir = fs::temp_directory_path() / ("dbwire-stamp-test-" + std::to_string(now));
    fs::create_directories(dir);
    original = BuildPath(DBWIRE_LIBRARY_FILE);
    // Another name than the library's: Windows would take a second module
    // of the same name for the one it has loaded.
    copy = dir / ("dbwire-stamped" + original.extension().string());
    fs::copy_file(original, copy);
    originalBytes = Contents(original);
    ASSERT_FALSE(originalBytes.empty());
    ASSERT_TRUE(server.Start());
  }
  void TearDown() override {
    std::error_code ec;
    fs::remove_all(dir, ec);
  }
  Outcome Stamp(const std::vector<std::string>& args) {
    return RunProgram(BuildPath(DBWIRE_STAMP_FILE).string(), args, dir / "out.txt");
  }

  fs::path dir, original, copy;
  Bytes originalBytes;
  dbwire::testserver::Server server;
};

TEST_F(StampedLibraryTest, AStampedCopyReportsAndChecksTheNewServerVersion) {
  const Outcome set = Stamp({copy.string(), "7.3.12.4"});
  ASSERT_EQ(set.status, 0) << set.output;
  EXPECT_NE(set.output.find(std::string(": server version ") + std::to_string(kDefault[0]) + "." +
                            std::to_string(kDefault[1]) + "." + std::to_string(kDefault[2]) + "." +
                            std::to_string(kDefault[3]) + " -> 7.3.12.4"),
            std::string::npos)
      << set.output;
  EXPECT_EQ(Contents(original), originalBytes) << "the library it was copied from is as it was";

  Library stamped(copy), plain(original);
  ASSERT_TRUE(stamped.ok() && plain.ok());
  std::int32_t hs = -1, hp = -1;  // the library knows its file from the first handler on
  ASSERT_EQ(stamped.create(&hs), 0);
  ASSERT_EQ(plain.create(&hp), 0);
  EXPECT_EQ(Reported(stamped), (std::array<std::int32_t, 4>{7, 3, 12, 4}));
  EXPECT_EQ(Reported(plain), kDefault);

  struct Case {
    Library* lib;
    std::array<std::int32_t, 4> reports;
    std::int32_t expected;
  } cases[] = {
      // The stamped copy: major, minor and build of 7.3.12.4, any revision.
      {&stamped, {7, 3, 12, 4}, 0},
      {&stamped, {7, 3, 12, 0}, 0},
      {&stamped, {7, 3, 12, 65535}, 0},
      {&stamped, {7, 3, 13, 4}, ErrVersionMismatch},
      {&stamped, {7, 4, 12, 4}, ErrVersionMismatch},
      {&stamped, {8, 3, 12, 4}, ErrVersionMismatch},
      {&stamped, kDefault, ErrVersionMismatch},
      // The library it was copied from: still this build's server version.
      {&plain, kDefault, 0},
      {&plain, {kDefault[0], kDefault[1], kDefault[2], kDefault[3] + 1}, 0},
      {&plain, {kDefault[0], kDefault[1], kDefault[2] + 1, kDefault[3]}, ErrVersionMismatch},
      {&plain, {7, 3, 12, 4}, ErrVersionMismatch},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << (c.lib == &stamped ? "stamped copy" : "original") << " against "
                                    << c.reports[0] << "." << c.reports[1] << "." << c.reports[2] << "."
                                    << c.reports[3]);
    EXPECT_EQ(CheckAgainst(*c.lib, server, c.reports), c.expected);
  }
  stamped.release(hs);
  plain.release(hp);
}

TEST_F(StampedLibraryTest, StampingBackGivesTheFileAsItWasBuilt) {
  ASSERT_EQ(Stamp({copy.string(), "65535.65535.65535.65535"}).status, 0);
  EXPECT_NE(Contents(copy), originalBytes);
  const std::string back = std::to_string(kDefault[0]) + "." + std::to_string(kDefault[1]) + "." +
                           std::to_string(kDefault[2]) + "." + std::to_string(kDefault[3]);
  const Outcome o = Stamp({copy.string(), back});
  ASSERT_EQ(o.status, 0) << o.output;
  // Byte for byte, the checksum of a DLL among them.
  EXPECT_EQ(Contents(copy), originalBytes);
  const Outcome again = Stamp({copy.string(), back});
  EXPECT_EQ(again.status, 0);
  EXPECT_NE(again.output.find("already; nothing written"), std::string::npos) << again.output;
}

TEST_F(StampedLibraryTest, ShowsBothVersions) {
  const Outcome o = Stamp({original.string()});
  ASSERT_EQ(o.status, 0) << o.output;
  const std::string serverVersion = std::to_string(kDefault[0]) + "." + std::to_string(kDefault[1]) + "." +
                                    std::to_string(kDefault[2]) + "." + std::to_string(kDefault[3]);
  const std::string product =
      std::to_string(DBWIRE_TEST_VERSION_MAJOR) + "." + std::to_string(DBWIRE_TEST_VERSION_MINOR) + "." +
      std::to_string(DBWIRE_TEST_VERSION_BUILD) + "." + std::to_string(DBWIRE_TEST_VERSION_REVISION);
  EXPECT_NE(o.output.find(": dbwire library, "), std::string::npos) << o.output;
  EXPECT_NE(o.output.find("  server version   " + serverVersion + " (the version check asks servers for "),
            std::string::npos)
      << o.output;
  EXPECT_NE(o.output.find("  product version  " + product + "\n"), std::string::npos) << o.output;
}

TEST_F(StampedLibraryTest, RefusalsHaveTheirExitStatusAndChangeNothing) {
  const fs::path text = dir / "notes.txt";
  { std::ofstream(text) << "not a library\n"; }
  const fs::path cut = dir / "cut.bin";
  {
    std::ofstream out(cut, std::ios::binary);
    out.write(reinterpret_cast<const char*>(originalBytes.data()), 1024);
  }
  const fs::path missing = dir / "no-such-file";
  // The library, but a DLL that cannot take the version: signed, and one
  // whose FileVersion text has no room for it.
  namespace sf = dbwire::stamp_test;
  const fs::path signedDll = dir / "signed.dll", narrowDll = dir / "narrow.dll";
  auto write = [](const fs::path& p, const Bytes& b) {
    std::ofstream(p, std::ios::binary)
        .write(reinterpret_cast<const char*>(b.data()), static_cast<std::streamsize>(b.size()));
  };
  write(signedDll, sf::MakePe({.signedFile = true}, sf::V(1, 0, 0, 0), sf::V(1, 1, 0, 0)));
  write(narrowDll, sf::MakePe({.textWidth = 0}, sf::V(1, 0, 0, 0), sf::V(1, 1, 0, 0)));
  struct Case {
    std::vector<std::string> args;
    int status;
    const char* says;
  } cases[] = {
      {{}, 64, "FILE is required"},
      {{copy.string(), "7.3.12"}, 64, "'7.3.12' is not major.minor.build.revision"},
      {{copy.string(), "7.3.12.4.5"}, 64, "is not major.minor.build.revision"},
      {{copy.string(), "7.3.12.65536"}, 64, "is not major.minor.build.revision"},
      {{copy.string(), "seven"}, 64, "is not major.minor.build.revision"},
      {{copy.string(), "7.3.12.4", "again"}, 64, "again"},
      {{copy.string(), "--no-such-option"}, 64, "--no-such-option"},
      {{missing.string()}, 1, "no-such-file: "},
      {{missing.string(), "7.3.12.4"}, 1, "no-such-file: "},
      {{dir.string(), "7.3.12.4"}, 1, "not a regular file"},
      {{text.string()}, 2, "neither an ELF file nor a PE file: not the dbwire library"},
      {{text.string(), "7.3.12.4"}, 2, "not the dbwire library"},
      {{cut.string(), "7.3.12.4"}, 2, "cut.bin: "},
      {{signedDll.string(), "7.3.12.4"}, 3, "the DLL is signed"},
      {{narrowDll.string(), "7.3.12.4"}, 3, "has room for 7 characters, not the 8 of 7.3.12.4"},
      {{signedDll.string()}, 0, "server version   1.0.0.0"},
      // A program, not the library (no stamp of its own).
      {{BuildPath(DBWIRE_TEST_PROGRAM_FILE).string(), "7.3.12.4"}, 2, "not the dbwire library"},
#ifdef DBWIRE_LINKED_PROGRAM_FILE
      // A program with the library's objects linked in (and so its version
      // resource, under another OriginalFilename): not the library either.
      {{BuildPath(DBWIRE_LINKED_PROGRAM_FILE).string(), "7.3.12.4"}, 2, "does not name the dbwire library"},
#endif
  };
  const Bytes textBefore = Contents(text), cutBefore = Contents(cut), signedBefore = Contents(signedDll),
              narrowBefore = Contents(narrowDll);
  for (const Case& c : cases) {
    std::string line;
    for (const std::string& a : c.args) line += " " + a;
    SCOPED_TRACE("dbwire-stamp" + line);
    const Outcome o = Stamp(c.args);
    EXPECT_EQ(o.status, c.status) << o.output;
    EXPECT_NE(o.output.find(c.says), std::string::npos) << o.output;
  }
  EXPECT_EQ(Contents(copy), originalBytes);
  EXPECT_EQ(Contents(text), textBefore);
  EXPECT_EQ(Contents(cut), cutBefore);
  EXPECT_EQ(Contents(signedDll), signedBefore);
  EXPECT_EQ(Contents(narrowDll), narrowBefore);
  EXPECT_FALSE(fs::exists(missing));
}

// The library files of both platforms, on either: an ELF file and a DLL
// with the layout of the library's.
TEST_F(StampedLibraryTest, TheOtherPlatformsLibraryIsStampedToo) {
  namespace sf = dbwire::stamp_test;
  struct Case {
    const char* name;
    Bytes before, after;
  } cases[] = {
      {"lib.so", sf::MakeElf({}, sf::V(1, 0, 0, 0), sf::V(1, 1, 0, 0)),
       sf::MakeElf({}, sf::V(7, 3, 12, 4), sf::V(1, 1, 0, 0))},
      {"lib32be.so", sf::MakeElf({.wide = false, .big = true}, sf::V(1, 0, 0, 0), sf::V(1, 1, 0, 0)),
       sf::MakeElf({.wide = false, .big = true}, sf::V(7, 3, 12, 4), sf::V(1, 1, 0, 0))},
      {"x64.dll", sf::MakePe({}, sf::V(1, 0, 0, 0), sf::V(1, 1, 0, 0)),
       sf::MakePe({}, sf::V(7, 3, 12, 4), sf::V(1, 1, 0, 0))},
      {"x86.dll", sf::MakePe({.plus = false}, sf::V(1, 0, 0, 0), sf::V(1, 1, 0, 0)),
       sf::MakePe({.plus = false}, sf::V(7, 3, 12, 4), sf::V(1, 1, 0, 0))},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const fs::path p = dir / c.name;
    std::ofstream(p, std::ios::binary)
        .write(reinterpret_cast<const char*>(c.before.data()), static_cast<std::streamsize>(c.before.size()));
    const Outcome o = Stamp({p.string(), "7.3.12.4"});
    EXPECT_EQ(o.status, 0) << o.output;
    // Exactly the file made with that version (a DLL's text and checksum too).
    EXPECT_EQ(Contents(p), c.after);
  }
}

#if !defined(_WIN32) && defined(DBWIRE_CLI_FILE)
// `dbwire version` run with the stamped copy: the library's product version
// as before, the server version the copy's.
TEST_F(StampedLibraryTest, TheClientShowsTheStampedServerVersion) {
  ASSERT_EQ(Stamp({copy.string(), "7.3.12.4"}).status, 0);
  // The copy under the soname, found before the build's own folder.
  const fs::path soDir = dir / "lib";
  fs::create_directories(soDir);
  fs::copy_file(copy, soDir / "libdbwire.so.1");
  server.SetVersion(7, 3, 12, 0);
  const std::string address = "127.0.0.1:" + std::to_string(server.port());
  const Outcome o = RunProgram(DBWIRE_CLI_FILE, {"--server", address, "--json", "version"}, dir / "cli.txt",
                               {"LD_LIBRARY_PATH=" + soDir.string()});
  ASSERT_EQ(o.status, 0) << o.output;
  const std::string product = std::to_string(DBWIRE_TEST_VERSION_MAJOR) + "." +
                              std::to_string(DBWIRE_TEST_VERSION_MINOR) + "." +
                              std::to_string(DBWIRE_TEST_VERSION_BUILD);
  EXPECT_NE(o.output.find("\"serverVersion\": \"7.3.12.4\""), std::string::npos) << o.output;
  EXPECT_NE(o.output.find("\"library\": \"" + product + "\""), std::string::npos) << o.output;
  EXPECT_NE(o.output.find("\"serverMatches\": true"), std::string::npos) << o.output;
}
#endif

}  // namespace
