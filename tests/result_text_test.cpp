// Result codes in words: one table for the library's codes, the Windows
// Sockets names of the transport codes on every platform, and server
// statuses told apart from both.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "dbwire.h"
#include "dbwire_result.h"
#include "dbwire_version.h"

namespace {

// Checks how result codes are put into words and that the version macros agree with the build's
// numbers. A table of sample codes runs through the kind, name, text and line functions, so that
// each code must get the same answer from all four. Separate tests hold the library codes to their
// enumerators' spelling and the line to the caller's buffer.
struct Case {
  int32_t code;
  int kind;
  // Empty where the code has no symbolic name; a null pointer would fail the comparison.
  const char* name;
  const char* describe;  // the whole line, or its start
};

// Transport codes here are -(10000 + system number): 10054 becomes -20054, and errno 5 becomes
// -10005. ErrPeerClosed lies in that same range but must be recognised as a library code, and
// 10055, one above ErrBusy, must fall to the server, so library codes match by exact value and not
// by range.
const Case kCases[] = {
    {0, DbwireResultSuccess, "DbwireOk", "success"},
    {ErrBusy, DbwireResultLibrary, "ErrBusy", "ErrBusy (10054): busy"},
    {ErrNoFreeHandle, DbwireResultLibrary, "ErrNoFreeHandle", "ErrNoFreeHandle (10008): "},
    {ErrVersionMismatch, DbwireResultLibrary, "ErrVersionMismatch", "ErrVersionMismatch (10043): "},
    {ErrPeerClosed, DbwireResultLibrary, "ErrPeerClosed", "ErrPeerClosed (-20053): "},
    // The same number as ErrBusy, as a transport code: a reset.
    {-20054, DbwireResultTransport, "WSAECONNRESET", "WSAECONNRESET (-20054): "},
    {-20061, DbwireResultTransport, "WSAECONNREFUSED", "WSAECONNREFUSED (-20061): connection refused"},
    {-21001, DbwireResultTransport, "WSAHOST_NOT_FOUND", "WSAHOST_NOT_FOUND (-21001): host not found"},
    {-10008, DbwireResultTransport, "WSA_NOT_ENOUGH_MEMORY", "WSA_NOT_ENOUGH_MEMORY (-10008): "},
    // An errno the platform layer passes through without a Windows name.
    {-10005, DbwireResultTransport, "", "socket error 5 (-10005)"},
    {42, DbwireResultServer, "", "server status 42"},
    {-3, DbwireResultServer, "", "server status -3"},
    {10054 + 1, DbwireResultServer, "", "server status 10055"},
};

TEST(ResultTextTest, EveryKindHasNameTextAndLine) {
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.code);
    EXPECT_EQ(DbwireResultKind(c.code), c.kind);
    EXPECT_STREQ(DbwireResultName(c.code), c.name);
    // Stops the test here, as strlen below must not get a null pointer.
    ASSERT_NE(DbwireResultText(c.code), nullptr);
    EXPECT_GT(std::strlen(DbwireResultText(c.code)), 0u);
    char line[256];
    EXPECT_EQ(DbwireResultDescribe(c.code, line, sizeof line), line);
    // rfind from position 0 can match only at the start, so this is a prefix test and table rows
    // may leave the wording open.
    EXPECT_EQ(std::string(line).rfind(c.describe, 0), 0u) << line;
  }
}

TEST(ResultTextTest, EveryLibraryCodeOfTheHeaderIsNamedAfterItsEnumerator) {
  const struct {
    int32_t code;
    const char* name;
  } codes[] = {{ErrNoFreeHandle, "ErrNoFreeHandle"},
               {ErrBadHandle, "ErrBadHandle"},
               {ErrNotConnected, "ErrNotConnected"},
               {ErrNoMemory, "ErrNoMemory"},
               {ErrBadReply, "ErrBadReply"},
               {ErrNotSupported, "ErrNotSupported"},
               {ErrVersionMismatch, "ErrVersionMismatch"},
               {ErrBadAddress, "ErrBadAddress"},
               {ErrNameTooLong, "ErrNameTooLong"},
               {ErrNameEmpty, "ErrNameEmpty"},
               {ErrBusy, "ErrBusy"},
               {ErrPeerClosed, "ErrPeerClosed"},
               {ErrCallLockInUse, "ErrCallLockInUse"}};
  for (const auto& c : codes) EXPECT_STREQ(DbwireResultName(c.code), c.name);
}

TEST(ResultTextTest, DescribeCutsToTheBufferAndKeepsItTerminated) {
  char small[8];
  std::memset(small, 'x', sizeof small);
  DbwireResultDescribe(-20061, small, sizeof small);
  // Eight bytes hold the first seven characters of WSAECONNREFUSED and the terminator.
  EXPECT_STREQ(small, "WSAECON");
  char untouched = 'u';
  // With size 0 not even a terminator may be written, yet the buffer pointer still comes back.
  EXPECT_EQ(DbwireResultDescribe(ErrBusy, &untouched, 0), &untouched);
  EXPECT_EQ(untouched, 'u');
  EXPECT_EQ(DbwireResultDescribe(ErrBusy, nullptr, 10), nullptr);
}

TEST(ResultTextTest, VersionMacrosMatchTheProjectVersion) {
  EXPECT_EQ(DBWIRE_VERSION_MAJOR, DBWIRE_TEST_VERSION_MAJOR);
  EXPECT_EQ(DBWIRE_VERSION_MINOR, DBWIRE_TEST_VERSION_MINOR);
  EXPECT_EQ(DBWIRE_VERSION_PATCH, DBWIRE_TEST_VERSION_BUILD);
  EXPECT_EQ(std::string(DBWIRE_VERSION_STRING), std::to_string(DBWIRE_TEST_VERSION_MAJOR) + "." +
                                                    std::to_string(DBWIRE_TEST_VERSION_MINOR) + "." +
                                                    std::to_string(DBWIRE_TEST_VERSION_BUILD));
}

}  // namespace
