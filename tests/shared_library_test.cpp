// The shared library as applications load it: each copy loaded into one
// process has its own table and its own private call mutex (nothing is made
// under /dev/shm), and the version is read from the file.
#include <dlfcn.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <filesystem>
#include <string>
#include <thread>

#include "dbwire.h"
#include "dbwire/testserver.h"

namespace {

struct Copy {
  void* module = nullptr;
  decltype(&CreateDbHandler) create = nullptr;
  decltype(&FreeDbHandler) free = nullptr;
  decltype(&Connect) connect = nullptr;
  decltype(&GetEvents) getEvents = nullptr;
  decltype(&GetOrvVersion) version = nullptr;

  explicit Copy(const std::string& path) {
    module = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!module) return;
    create = reinterpret_cast<decltype(create)>(dlsym(module, "CreateDbHandler"));
    free = reinterpret_cast<decltype(free)>(dlsym(module, "FreeDbHandler"));
    connect = reinterpret_cast<decltype(connect)>(dlsym(module, "Connect"));
    getEvents = reinterpret_cast<decltype(getEvents)>(dlsym(module, "GetEvents"));
    version = reinterpret_cast<decltype(version)>(dlsym(module, "GetOrvVersion"));
  }
  ~Copy() {
    if (module) dlclose(module);
  }
  void* Symbol(const char* name) const { return dlsym(module, name); }
};

class SharedLibraryTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // A second file of the same library: the loader maps it as a separate copy.
    second = std::filesystem::temp_directory_path() / ("dbwire-copy-" + std::to_string(getpid()) + ".so");
    std::filesystem::copy_file(DBWIRE_LIBRARY_FILE, second, std::filesystem::copy_options::overwrite_existing);
    a = std::make_unique<Copy>(DBWIRE_LIBRARY_FILE);
    b = std::make_unique<Copy>(second.string());
    ASSERT_TRUE(a->module && b->module) << dlerror();
    ASSERT_NE(a->create, b->create);  // really two copies
  }
  void TearDown() override {
    a.reset();
    b.reset();
    std::filesystem::remove(second);
  }
  // Any object of the shared memory file system that carries this process's
  // id: a named lock would be one.
  static bool SharedObjectOfThisProcessExists() {
    const std::string pid = std::to_string(getpid());
    std::error_code ec;
    for (const auto& entry : std::filesystem::directory_iterator("/dev/shm", ec))
      if (entry.path().filename().string().find(pid) != std::string::npos) return true;
    return false;
  }

  std::filesystem::path second;
  std::unique_ptr<Copy> a, b;
};

TEST_F(SharedLibraryTest, EachCopyHasItsOwnTableAndNoSharedObjectIsMade) {
  std::int32_t ha, hb;
  ASSERT_EQ(a->create(&ha), 0);
  ASSERT_EQ(b->create(&hb), 0);
  EXPECT_EQ(ha, 0);
  EXPECT_EQ(hb, 0);  // each copy has its own handler table
  EXPECT_FALSE(SharedObjectOfThisProcessExists());
  EXPECT_EQ(a->free(ha), ErrNotConnected);
  EXPECT_EQ(b->free(hb), ErrNotConnected);
  EXPECT_FALSE(SharedObjectOfThisProcessExists());
}

TEST_F(SharedLibraryTest, VersionIsReadFromTheLibraryFile) {
  std::int32_t kind = 0, h;
  VersionRecord v{};
  EXPECT_EQ(a->version(&kind, 16, &v), ErrBadReply);  // no handler yet: no path
  ASSERT_EQ(a->create(&h), 0);
  ASSERT_EQ(a->version(&kind, 16, &v), 0);
  EXPECT_EQ(kind, 1);
  // The server version of the build, not the product version.
  EXPECT_EQ(v.major, DBWIRE_TEST_SERVER_VERSION_MAJOR);
  EXPECT_EQ(v.minor, DBWIRE_TEST_SERVER_VERSION_MINOR);
  EXPECT_EQ(v.build, DBWIRE_TEST_SERVER_VERSION_BUILD);
  EXPECT_EQ(v.revision, DBWIRE_TEST_SERVER_VERSION_REVISION);
  a->free(h);
}

// A build for another server version: GetOrvVersion reports it, and the
// check passes servers of its major, minor and build, whatever the revision,
// while this build's library goes on passing its own.
TEST(SharedLibraryServerVersion, ABuildForAnotherServerVersionReportsAndChecksIt) {
  using Parts = std::array<std::int32_t, 4>;
  constexpr Parts kOther = {DBWIRE_TEST_OTHER_SERVER_VERSION_PARTS};
  constexpr Parts kOwn = {DBWIRE_TEST_SERVER_VERSION_MAJOR, DBWIRE_TEST_SERVER_VERSION_MINOR,
                          DBWIRE_TEST_SERVER_VERSION_BUILD, DBWIRE_TEST_SERVER_VERSION_REVISION};
  if (kOwn[0] == kOther[0] && kOwn[1] == kOther[1] && kOwn[2] == kOther[2])
    GTEST_SKIP() << "this build's server version is the other one's";
  Copy other(DBWIRE_OTHER_SERVER_LIBRARY_FILE), own(DBWIRE_LIBRARY_FILE);
  ASSERT_TRUE(other.module && own.module) << dlerror();
  dbwire::testserver::Server server;
  ASSERT_TRUE(server.Start());
  const std::string address = "127.0.0.1:" + std::to_string(server.port());
  std::int32_t ho, hw;
  ASSERT_EQ(other.create(&ho), 0);
  ASSERT_EQ(own.create(&hw), 0);
  for (Copy* c : {&other, &own}) {
    std::int32_t kind = 0;
    VersionRecord v{};
    ASSERT_EQ(c->version(&kind, 16, &v), 0);
    EXPECT_EQ((Parts{v.major, v.minor, v.build, v.revision}), c == &other ? kOther : kOwn);
  }
  struct Case {
    Copy* library;
    Parts reports;
    std::int32_t expected;
  } cases[] = {
      {&other, kOther, 0},
      {&other, {kOther[0], kOther[1], kOther[2], 0}, 0},
      {&other, {kOther[0], kOther[1], kOther[2], kOther[3] + 1}, 0},
      {&other, {kOther[0], kOther[1], kOther[2] + 1, kOther[3]}, ErrVersionMismatch},
      {&other, {kOther[0], kOther[1] + 1, kOther[2], kOther[3]}, ErrVersionMismatch},
      {&other, {kOther[0] + 1, kOther[1], kOther[2], kOther[3]}, ErrVersionMismatch},
      {&other, kOwn, ErrVersionMismatch},
      {&own, kOwn, 0},
      {&own, kOther, ErrVersionMismatch},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << (c.library == &other ? "other build" : "this build") << " against "
                                    << c.reports[0] << "." << c.reports[1] << "." << c.reports[2] << "."
                                    << c.reports[3]);
    server.SetVersion(c.reports[0], c.reports[1], c.reports[2], c.reports[3]);
    std::int32_t h;
    ASSERT_EQ(c.library->create(&h), 0);
    EXPECT_EQ(c.library->connect(h, address.c_str()), c.expected);
    c.library->free(h);
  }
  other.free(ho);
  own.free(hw);
}

TEST_F(SharedLibraryTest, ALockedCallInOneCopyDoesNotHoldUpTheOther) {
  // Each copy's call mutex is private to it: while CloseDb in the first copy
  // waits on its server, a locked call of the second copy goes through.
  using CloseDbFn = std::int32_t (*)(std::int32_t, std::int32_t);
  auto closeDb = reinterpret_cast<CloseDbFn>(a->Symbol("CloseDb"));
  ASSERT_NE(closeDb, nullptr);
  dbwire::testserver::Server server;
  ASSERT_TRUE(server.Start());
  std::string address = "127.0.0.1:" + std::to_string(server.port());
  std::int32_t ha, hb;
  ASSERT_EQ(a->create(&ha), 0);
  ASSERT_EQ(a->connect(ha, address.c_str()), 0);
  ASSERT_EQ(b->create(&hb), 0);
  server.ScriptOnce(16, {.status = 0, .delayMs = 1500});
  server.ClearRequests();
  std::int32_t closeResult = -1;
  std::atomic<bool> closed{false};
  std::thread holder([&] {
    closeResult = closeDb(ha, 3);
    closed = true;
  });
  ASSERT_TRUE(server.WaitForRequests(1, 5000));  // the first copy holds its mutex now
  void* events = nullptr;
  std::int32_t size = 0;
  EXPECT_EQ(b->getEvents(hb, &events, &size), 0);
  EXPECT_FALSE(closed);  // it did not wait for the first copy's call
  holder.join();
  EXPECT_EQ(closeResult, 0);
  a->free(ha);
  b->free(hb);
}

}  // namespace
