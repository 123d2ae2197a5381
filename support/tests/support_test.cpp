// The tools' support layer: its header codec against the library's, the
// address grammar, hex, and the owner-only file opener.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>

#ifndef _WIN32
#include <sys/stat.h>
#include <unistd.h>
#endif

#include "dbwire/support/address.h"
#include "dbwire/support/files.h"
#include "dbwire/support/header.h"
#include "dbwire/support/text.h"
#include "transport/wire.h"

namespace {

namespace su = dbwire::support;

// The same header in, the same 56 bytes out, both ways, for headers whose
// every field has a value of its own (sign bits and high bytes set too).
TEST(SupportHeader, GoldenBytesMatchTheLibrary) {
  for (std::uint32_t seed : {0u, 1u, 0x80000000u, 0xdeadbeefu, 0xffffffffu}) {
    su::MessageHeader ours;
    dbwire::MessageHeader theirs;
    // Gives field number k its own value: the low bytes of two results differ whenever their k
    // differ, so swapped fields show up. With seed 0, v(1) is 0x01010101 ^ 0x10000000 =
    // 0x11010101; the shift by 28 varies the top four bits, which hold the sign.
    auto v = [&](std::uint32_t k) { return seed ^ (k * 0x01010101u) ^ (k << 28); };
    ours.length = theirs.length = v(1);
    ours.opcode = theirs.opcode = static_cast<std::int32_t>(v(2));
    ours.status = theirs.status = static_cast<std::int32_t>(v(3));
    // The address bytes take numbers 4 to 19, between status at 3 and reserved at 20, so no number
    // is used twice.
    for (std::size_t i = 0; i < 16; ++i)
      ours.clientAddress[i] = theirs.clientAddress[i] =
          static_cast<std::uint8_t>(v(static_cast<std::uint32_t>(4 + i)));
    ours.reserved = theirs.reserved = v(20);
    ours.clientId = theirs.clientId = static_cast<std::int32_t>(v(21));
    ours.clientTag = theirs.clientTag = v(22);
    ours.param1 = theirs.param1 = static_cast<std::int32_t>(v(23));
    ours.param2 = theirs.param2 = static_cast<std::int32_t>(v(24));
    ours.param3 = theirs.param3 = static_cast<std::int32_t>(v(25));
    ours.payloadLength = theirs.payloadLength = v(26);

    std::uint8_t a[56], b[56];
    su::EncodeHeader(ours, a);
    dbwire::EncodeHeader(theirs, b);
    ASSERT_EQ(std::memcmp(a, b, 56), 0) << "seed " << seed;

    // The buffers are crossed over here: this codec decodes what the library wrote, and the
    // library decodes what this codec wrote.
    const su::MessageHeader back = su::DecodeHeader(b);
    const dbwire::MessageHeader libBack = dbwire::DecodeHeader(a);
    EXPECT_EQ(back.length, libBack.length);
    EXPECT_EQ(back.opcode, libBack.opcode);
    EXPECT_EQ(back.status, libBack.status);
    EXPECT_EQ(back.clientAddress, libBack.clientAddress);
    EXPECT_EQ(back.reserved, libBack.reserved);
    EXPECT_EQ(back.clientId, libBack.clientId);
    EXPECT_EQ(back.clientTag, libBack.clientTag);
    EXPECT_EQ(back.param1, libBack.param1);
    EXPECT_EQ(back.param2, libBack.param2);
    EXPECT_EQ(back.param3, libBack.param3);
    EXPECT_EQ(back.payloadLength, libBack.payloadLength);
  }
  static_assert(su::kHeaderSize == dbwire::kHeaderSize);
}

// Fixed bytes, so that a change made to both codecs at once is still seen.
TEST(SupportHeader, KnownLayout) {
  // Status, reserved, clientId, param1 and param2 are not set, yet want holds zeros for them, so
  // the struct's default values are part of this check.
  su::MessageHeader h;
  h.length = 0x04030201;
  h.opcode = 105;
  h.clientAddress[0] = 127;
  h.clientAddress[15] = 1;
  // 289 is 0x121, so offset 36 must hold 0x21, 1, 0, 0: a value that needs two bytes shows the
  // byte order.
  h.clientTag = 289;
  h.param3 = -1;
  h.payloadLength = 7;
  std::uint8_t b[56];
  su::EncodeHeader(h, b);
  const std::uint8_t want[56] = {1, 2, 3, 4, 105, 0, 0, 0, 0, 0, 0,    0,    127,  0,    0, 0, 0, 0,    0,
                                 0, 0, 0, 0, 0,   0, 0, 0, 1, 0, 0,    0,    0,    0,    0, 0, 0, 0x21, 1,
                                 0, 0, 0, 0, 0,   0, 0, 0, 0, 0, 0xff, 0xff, 0xff, 0xff, 7, 0, 0, 0};
  EXPECT_EQ(std::memcmp(b, want, 56), 0);
}

// More than one colon outside brackets means a bare IPv6 host, so "::1" has no port, while
// "[::1]:65535" has one. "host:000001" is refused although its value is 1: the numeric range alone
// does not decide.
TEST(SupportAddress, HostPortGrammar) {
  struct Case {
    const char* text;
    bool ok;
    const char* host;
    std::uint16_t port;
  } cases[] = {
      {"db.example", true, "db.example", 39421},
      {"db.example:5000", true, "db.example", 5000},
      {"127.0.0.1:1", true, "127.0.0.1", 1},
      {"::1", true, "::1", 39421},
      {"[::1]", true, "::1", 39421},
      {"[::1]:65535", true, "::1", 65535},
      {"[fe80::1", false, "", 0},
      {"[::1]x", false, "", 0},
      {"[::1]:", false, "", 0},
      {"host:", false, "", 0},
      {":5000", false, "", 0},
      {"", false, "", 0},
      {"host:0", false, "", 0},
      {"host:65536", false, "", 0},
      {"host:12a", false, "", 0},
      {"host:000001", false, "", 0},
  };
  for (const Case& c : cases) {
    su::HostPort hp;
    // Preset to the port expected where the text names none: "db.example" must leave 39421 in
    // place, and "db.example:5000" must replace it.
    hp.port = 39421;
    std::string error;
    EXPECT_EQ(su::ParseHostPort(c.text, &hp, &error), c.ok) << c.text;
    if (c.ok) {
      EXPECT_EQ(hp.host, c.host) << c.text;
      EXPECT_EQ(hp.port, c.port) << c.text;
    } else {
      // A refusal has to explain itself; what host and port hold afterwards is not checked.
      EXPECT_FALSE(error.empty()) << c.text;
    }
  }
}

TEST(SupportAddress, NumericOnly) {
  // One sockaddr_storage serves both families, so ss_family is checked after each successful call
  // to show which kind was written.
  sockaddr_storage a;
  EXPECT_TRUE(su::NumericAddress("127.0.0.1", 7, &a));
  EXPECT_EQ(a.ss_family, AF_INET);
  EXPECT_EQ(su::EndpointText(reinterpret_cast<sockaddr*>(&a)), "127.0.0.1:7");
  // An IPv4 address has its first byte at index 0, while the final 1 of ::1 is found at index 15.
  EXPECT_EQ(su::AddressBytes(a)[0], 127);
  EXPECT_TRUE(su::NumericAddress("[::1]", 8, &a));
  EXPECT_EQ(a.ss_family, AF_INET6);
  EXPECT_EQ(su::EndpointText(reinterpret_cast<sockaddr*>(&a)), "[::1]:8");
  EXPECT_EQ(su::AddressBytes(a)[15], 1);
  // A name is refused even where the system could resolve it, and so is a bracket that is not
  // closed.
  EXPECT_FALSE(su::NumericAddress("localhost", 7, &a));
  EXPECT_FALSE(su::NumericAddress("[::1", 7, &a));
}

TEST(SupportText, Hex) {
  const std::uint8_t b[] = {0x00, 0x0f, 0xa0, 0xff};
  EXPECT_EQ(su::Hex(b, 4), "000fa0ff");
  // The limit counts bytes, not digits: two bytes give four characters.
  EXPECT_EQ(su::Hex(b, 4, 2), "000f");
  EXPECT_EQ(su::Hex(b, 0), "");
  std::vector<std::uint8_t> back;
  std::string error;
  ASSERT_TRUE(su::FromHex("000FA0ff", &back, &error)) << error;
  EXPECT_EQ(back, std::vector<std::uint8_t>(b, b + 4));
  // Decoding into the same vector again must give four bytes, not eight, because FromHex empties
  // it first.
  ASSERT_TRUE(su::FromHex("00 0f:a0 ff", &back, &error)) << error;
  EXPECT_EQ(back, std::vector<std::uint8_t>(b, b + 4));
  EXPECT_FALSE(su::FromHex("0g", &back, &error));
  EXPECT_NE(error.find("'g'"), std::string::npos) << error;
  // Three valid digits leave one without a partner, which is reported after the loop and not as a
  // bad digit.
  EXPECT_FALSE(su::FromHex("abc", &back, &error));
  EXPECT_NE(error.find("odd"), std::string::npos) << error;
}

#ifndef _WIN32

// Gives a test an empty directory of its own and removes it afterwards. The name joins the process
// id and the test name, so test processes running side by side do not touch each other's files.
class SupportFiles : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = std::filesystem::temp_directory_path() /
           ("support_test_" + std::to_string(::getpid()) + "_" +
            ::testing::UnitTest::GetInstance()->current_test_info()->name());
    // Process ids are reused, so a directory left behind by an earlier run may have this very
    // name; it is cleared before the new one is made.
    std::filesystem::remove_all(dir_);
    std::filesystem::create_directories(dir_);
  }
  void TearDown() override { std::filesystem::remove_all(dir_); }
  // Uses lstat, so a symbolic link would be described itself and not its target. The mask 07777
  // drops the file type and keeps the permission and special bits. If lstat fails, the zeroed
  // struct gives 0.
  static unsigned Mode(const std::filesystem::path& p) {
    struct stat st {};
    ::lstat(p.c_str(), &st);
    return st.st_mode & 07777;
  }
  static std::string Read(const std::filesystem::path& p) {
    std::ifstream f(p);
    return std::string(std::istreambuf_iterator<char>(f), {});
  }
  std::filesystem::path dir_;
};

TEST_F(SupportFiles, NewFileIsOwnerOnly) {
  const auto p = dir_ / "new";
  ::umask(0);  // even where the user's mask would allow more
  std::string error;
  std::FILE* f = su::OpenPrivate(p.string(), &error);
  ::umask(022);
  // The umask is set back to 022 before this check, because a failed ASSERT leaves the test at
  // once and the whole process would keep a mask of 0.
  ASSERT_NE(f, nullptr) << error;
  EXPECT_EQ(std::fputs("x", f) >= 0, true);
  EXPECT_EQ(std::fclose(f), 0);
  EXPECT_EQ(Mode(p), 0600u);
  EXPECT_EQ(Read(p), "x");
}

TEST_F(SupportFiles, ExistingFileBroughtTo0600AndEmptied) {
  const auto p = dir_ / "old";
  // The temporary stream is closed at the end of this statement, so the text is on file before the
  // mode is changed and OpenPrivate runs.
  std::ofstream(p) << "old contents, longer than the new";
  ::chmod(p.c_str(), 0644);
  std::string error;
  std::FILE* f = su::OpenPrivate(p.string(), &error);
  ASSERT_NE(f, nullptr) << error;
  std::fputs("new", f);
  std::fclose(f);
  EXPECT_EQ(Mode(p), 0600u);
  // Without emptying, writing three characters over the old text would leave "new contents, longer
  // than the new".
  EXPECT_EQ(Read(p), "new");
}

TEST_F(SupportFiles, SymlinkIsNotFollowed) {
  const auto target = dir_ / "target";
  std::ofstream(target) << "keep";
  ::chmod(target.c_str(), 0644);
  const auto link = dir_ / "link";
  std::filesystem::create_symlink(target, link);
  std::string error;
  EXPECT_EQ(su::OpenPrivate(link.string(), &error), nullptr);
  EXPECT_NE(error.find("symbolic link"), std::string::npos) << error;
  // Refusing the link is not enough: the target must be neither emptied nor brought to 0600 on the
  // way.
  EXPECT_EQ(Read(target), "keep");
  EXPECT_EQ(Mode(target), 0644u);
}

TEST_F(SupportFiles, AnotherUsersFileIsRefused) {
  // Giving a file away with chown needs root. Root can also open the file whatever its mode, so
  // the refusal has to come from the owner and not from a permission error.
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to make a file of another user";
  const auto p = dir_ / "theirs";
  std::ofstream(p) << "theirs";
  ::chmod(p.c_str(), 0644);
  ASSERT_EQ(::chown(p.c_str(), 65534, 65534), 0);
  std::string error;
  EXPECT_EQ(su::OpenPrivate(p.string(), &error), nullptr);
  EXPECT_NE(error.find("another user"), std::string::npos) << error;
  EXPECT_EQ(Read(p), "theirs");
  // Had the mode been changed before the owner was looked at, this would read 0600.
  EXPECT_EQ(Mode(p), 0644u);
}

TEST_F(SupportFiles, DeviceWrittenAsItIs) {
  std::string error;
  std::FILE* f = su::OpenPrivate("/dev/null", &error);
  ASSERT_NE(f, nullptr) << error;
  std::fclose(f);
  // When the tests run as root, a change to 0600 would succeed and shut other users out of the
  // device, so the mode must still be 0666.
  EXPECT_EQ(Mode("/dev/null"), 0666u);
}

TEST_F(SupportFiles, PortFile) {
  const auto p = dir_ / "port";
  ASSERT_TRUE(su::WritePortFile(p.string(), 4242));
  EXPECT_EQ(Read(p), "4242\n");
  // No ".tmp" neighbour may remain once the call has returned.
  EXPECT_FALSE(std::filesystem::exists(p.string() + ".tmp"));
}

#endif

}  // namespace
