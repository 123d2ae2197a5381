// The reader and writer of the versions in a library file (support/stamp.h):
// on the library file of this build, and on small ELF and PE files with the
// layout of the real ones (synthetic_files.h), whole, cut short and with
// every byte changed in turn.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "dbwire/support/stamp.h"
#include "synthetic_files.h"

namespace st = dbwire::support::stamp;

namespace {

using namespace dbwire::stamp_test;

std::size_t ChecksumAt(const Bytes& pe) {
  const std::size_t at = std::size_t{pe[0x3C]} | std::size_t{pe[0x3D]} << 8;
  return at + 4 + 20 + 64;
}
std::uint32_t U32(const Bytes& b, std::size_t at) {
  return std::uint32_t{b[at]} | std::uint32_t{b[at + 1]} << 8 | std::uint32_t{b[at + 2]} << 16 |
         std::uint32_t{b[at + 3]} << 24;
}
// The FileVersion text as a reader of the resource sees it: up to its zero.
std::string FileVersionText(const Bytes& b) {
  const std::u16string key = u"FileVersion";
  for (std::size_t i = 0; i + 2 * key.size() < b.size(); i += 2) {
    bool match = true;
    for (std::size_t k = 0; k < key.size() && match; ++k) match = b[i + 2 * k] == key[k] && b[i + 2 * k + 1] == 0;
    if (!match) continue;
    std::size_t p = i + 2 * key.size() + 2;
    while (p % 4 != 0) ++p;  // the synthetic files align from offset 0
    std::string s;
    for (; p + 1 < b.size() && (b[p] != 0 || b[p + 1] != 0); p += 2) s.push_back(static_cast<char>(b[p]));
    return s;
  }
  return {};
}

// ---- version texts ------------------------------------------------------------------

TEST(StampVersion, TextsAreFourPartsOfSixteenBits) {
  struct Case {
    const char* text;
    bool ok;
    st::Version v;
  } cases[] = {
      {"1.0.0.0", true, V(1, 0, 0, 0)},
      {"7.3.12.4", true, V(7, 3, 12, 4)},
      {"65535.65535.65535.65535", true, V(65535, 65535, 65535, 65535)},
      {"0.0.0.0", true, V(0, 0, 0, 0)},
      {"01.002.0003.00004", true, V(1, 2, 3, 4)},
      {"1.0.0", false, {}},
      {"1.0.0.0.0", false, {}},
      {"1.0.0.65536", false, {}},
      {"1.0.0.000001", false, {}},
      {"1.0..0", false, {}},
      {"1.0.0.", false, {}},
      {".1.0.0", false, {}},
      {"1.0.0.0 ", false, {}},
      {" 1.0.0.0", false, {}},
      {"+1.0.0.0", false, {}},
      {"-1.0.0.0", false, {}},
      {"a.b.c.d", false, {}},
      {"", false, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    const auto v = st::ParseVersion(c.text);
    ASSERT_EQ(v.has_value(), c.ok);
    if (c.ok) {
      EXPECT_EQ(*v, c.v);
      EXPECT_EQ(st::Version::FromWords(v->Ms(), v->Ls()), *v);
    }
  }
  EXPECT_EQ(V(7, 3, 12, 4).Text(), "7.3.12.4");
}

// ---- ELF --------------------------------------------------------------------------

TEST(StampElf, EveryClassAndByteOrderIsReadAndWritten) {
  for (bool wide : {true, false}) {
    for (bool big : {false, true}) {
      SCOPED_TRACE(std::string(wide ? "64" : "32") + (big ? " MSB" : " LSB"));
      Bytes b = MakeElf({.wide = wide, .big = big}, V(1, 0, 0, 0), V(1, 1, 0, 0));
      st::Stamp s;
      std::string why;
      ASSERT_TRUE(st::Locate(b, &s, &why)) << why;
      EXPECT_EQ(s.format, st::Format::Elf);
      EXPECT_EQ(s.server, V(1, 0, 0, 0));
      ASSERT_TRUE(s.product);
      EXPECT_EQ(*s.product, V(1, 1, 0, 0));
      const Bytes before = b;
      ASSERT_TRUE(st::Apply(b, s, V(7, 3, 12, 4), &why)) << why;
      // The server words and nothing else.
      for (std::size_t i = 0; i < b.size(); ++i)
        if (i < s.serverOffset || i >= s.serverOffset + 8) {
          ASSERT_EQ(b[i], before[i]) << i;
        }
      ASSERT_TRUE(st::Locate(b, &s, &why)) << why;
      EXPECT_EQ(s.server, V(7, 3, 12, 4));
      EXPECT_EQ(*s.product, V(1, 1, 0, 0));
      EXPECT_EQ(b, MakeElf({.wide = wide, .big = big}, V(7, 3, 12, 4), V(1, 1, 0, 0)));
    }
  }
}

TEST(StampElf, AStampWithoutTheProductVersionIsStillAStamp) {
  const Bytes b = MakeElf({.stampSize = 16}, V(1, 1, 0, 0), V(9, 9, 9, 9));
  st::Stamp s;
  std::string why;
  ASSERT_TRUE(st::Locate(b, &s, &why)) << why;
  EXPECT_EQ(s.server, V(1, 1, 0, 0));
  EXPECT_FALSE(s.product);
}

TEST(StampElf, FilesThatAreNotTheLibraryAreRefused) {
  struct Case {
    const char* what;
    Bytes bytes;
    const char* reason;
  } cases[] = {
      {"another section", MakeElf({.sectionName = ".dbwire_versio"}, V(1, 0, 0, 0), V(1, 1, 0, 0)),
       "without a .dbwire_version section"},
      {"a longer name", MakeElf({.sectionName = ".dbwire_versions"}, V(1, 0, 0, 0), V(1, 1, 0, 0)),
       "without a .dbwire_version section"},
      {"another magic", MakeElf({.magic = std::string("DBWVER2\0", 8)}, V(1, 0, 0, 0), V(1, 1, 0, 0)),
       "does not hold a dbwire stamp"},
      {"a section too short", MakeElf({.stampSize = 12}, V(1, 0, 0, 0), V(1, 1, 0, 0)), "holds no version"},
      {"a text file", Bytes{'h', 'e', 'l', 'l', 'o', '\n'}, "neither an ELF file nor a PE file"},
      {"nothing", Bytes{}, "neither an ELF file nor a PE file"},
      {"a bare ELF header", Bytes{0x7F, 'E', 'L', 'F', 2, 1, 1}, "too short"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    st::Stamp s;
    std::string why;
    EXPECT_FALSE(st::Locate(c.bytes, &s, &why));
    EXPECT_NE(why.find(c.reason), std::string::npos) << why;
  }
}

// Every prefix, and every byte set to 0x00 and to 0xFF in turn: found or
// refused, never read beyond the bytes (the sanitizer builds check that).
template <class Check>
void EveryDamage(const Bytes& whole, Check check) {
  for (std::size_t n = 0; n < whole.size(); ++n) {
    st::Stamp s;
    std::string why;
    const Bytes cut(whole.begin(), whole.begin() + static_cast<std::ptrdiff_t>(n));
    if (!st::Locate(cut, &s, &why)) {
      EXPECT_FALSE(why.empty()) << n;
    }
  }
  for (std::size_t i = 0; i < whole.size(); ++i) {
    for (std::uint8_t value : {std::uint8_t{0x00}, std::uint8_t{0xFF}}) {
      Bytes b = whole;
      b[i] = value;
      st::Stamp s;
      std::string why;
      if (st::Locate(b, &s, &why)) {
        check(b, s);
      } else {
        EXPECT_FALSE(why.empty()) << i;
      }
    }
  }
}

TEST(StampElf, DamagedFilesAreFoundOrRefusedWithinTheirBytes) {
  for (bool wide : {true, false}) {
    const Bytes whole = MakeElf({.wide = wide}, V(1, 0, 0, 0), V(1, 1, 0, 0));
    EveryDamage(whole, [](Bytes& b, const st::Stamp& s) {
      std::string why;
      EXPECT_LE(s.serverOffset + 8, b.size());
      EXPECT_TRUE(st::Apply(b, s, V(2, 0, 0, 0), &why)) << why;
    });
  }
}

// ---- PE ---------------------------------------------------------------------------

TEST(StampPe, BothKindsAreReadAndWrittenWithTextAndChecksum) {
  for (bool plus : {true, false}) {
    SCOPED_TRACE(plus ? "PE32+" : "PE32");
    Bytes b = MakePe({.plus = plus}, V(1, 0, 0, 0), V(1, 1, 0, 0));
    st::Stamp s;
    std::string why;
    ASSERT_TRUE(st::Locate(b, &s, &why)) << why;
    EXPECT_EQ(s.format, st::Format::Pe);
    EXPECT_EQ(s.kind, plus ? "PE32+ (x86-64)" : "PE32 (x86)");
    EXPECT_EQ(s.server, V(1, 0, 0, 0));
    ASSERT_TRUE(s.product);
    EXPECT_EQ(*s.product, V(1, 1, 0, 0));
    ASSERT_EQ(s.texts.size(), 1u);
    EXPECT_EQ(s.texts[0].room, 24u);
    EXPECT_EQ(s.checksumOffset, ChecksumAt(b));
    EXPECT_EQ(FileVersionText(b), Padded("1.0.0.0", 23));

    ASSERT_TRUE(st::Apply(b, s, V(65535, 65535, 65535, 65535), &why)) << why;
    EXPECT_EQ(FileVersionText(b), "65535.65535.65535.65535");  // no room left for a space
    ASSERT_TRUE(st::Apply(b, s, V(7, 3, 12, 4), &why)) << why;
    ASSERT_TRUE(st::Locate(b, &s, &why)) << why;
    EXPECT_EQ(s.server, V(7, 3, 12, 4));
    EXPECT_EQ(*s.product, V(1, 1, 0, 0));
    EXPECT_EQ(Trimmed(FileVersionText(b)), "7.3.12.4");
    EXPECT_EQ(U32(b, ChecksumAt(b)), st::PeChecksum(b, ChecksumAt(b)));
    // The same bytes as a file made with that version in the first place.
    EXPECT_EQ(b, MakePe({.plus = plus}, V(7, 3, 12, 4), V(1, 1, 0, 0)));
  }
}

TEST(StampPe, AChecksumOfZeroStaysZero) {
  Bytes b = MakePe({.withChecksum = false}, V(1, 0, 0, 0), V(1, 1, 0, 0));
  st::Stamp s;
  std::string why;
  ASSERT_TRUE(st::Locate(b, &s, &why)) << why;
  EXPECT_EQ(s.checksumOffset, 0u);
  ASSERT_TRUE(st::Apply(b, s, V(7, 3, 12, 4), &why)) << why;
  EXPECT_EQ(U32(b, ChecksumAt(b)), 0u);
}

TEST(StampPe, TheLibraryThatCannotTakeTheVersionIsLeftAsItIs) {
  struct Case {
    const char* what;
    PeLayout layout;
    const char* reason;
  } cases[] = {
      {"a text without room", {.textWidth = 0}, "has room for 7 characters, not the 8 of 7.3.12.4"},
      {"a signed DLL", {.signedFile = true}, "signed"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Bytes b = MakePe(c.layout, V(1, 0, 0, 0), V(1, 1, 0, 0));
    st::Stamp s;
    std::string why;
    ASSERT_TRUE(st::Locate(b, &s, &why)) << why;
    const Bytes before = b;
    EXPECT_FALSE(st::Apply(b, s, V(7, 3, 12, 4), &why));
    EXPECT_NE(why.find(c.reason), std::string::npos) << why;
    EXPECT_EQ(b, before);
  }
}

// Where a block of the version resource begins: two bytes of length, two of
// value length and two of type before its key.
std::size_t BlockAt(const Bytes& b, const std::u16string& key) {
  for (std::size_t i = 6; i + 2 * key.size() <= b.size(); i += 2) {
    bool match = true;
    for (std::size_t k = 0; k < key.size() && match; ++k) match = b[i + 2 * k] == key[k] && b[i + 2 * k + 1] == 0;
    if (match) return i - 6;
  }
  return 0;
}

TEST(StampPe, FilesThatAreNotTheLibraryAreRefused) {
  Bytes noPe = MakePe({}, V(1, 0, 0, 0), V(1, 1, 0, 0));
  noPe[0x80] = 'N';
  // Blocks that claim more than their parent holds (the file has bytes
  // there: the section's padding).
  Bytes longRoot = MakePe({}, V(1, 0, 0, 0), V(1, 1, 0, 0));
  Put(longRoot, BlockAt(longRoot, u"VS_VERSION_INFO"),
      U32(longRoot, BlockAt(longRoot, u"VS_VERSION_INFO")) % 65536 + 8, 2);
  Bytes longText = MakePe({}, V(1, 0, 0, 0), V(1, 1, 0, 0));
  Put(longText, BlockAt(longText, u"ProductVersion"), 200, 2);
  struct Case {
    const char* what;
    Bytes bytes;
    const char* reason;
  } cases[] = {
      {"a program with the library linked in",
       MakePe({.originalName = "program linked with dbwire"}, V(1, 0, 0, 0), V(1, 1, 0, 0)),
       "does not name the dbwire library"},
      {"another product", MakePe({.productName = "other"}, V(1, 0, 0, 0), V(1, 1, 0, 0)),
       "does not name the dbwire library"},
      {"a program's resource", MakePe({.fileType = 1}, V(1, 0, 0, 0), V(1, 1, 0, 0)), "not that of a DLL"},
      {"two version resources", MakePe({.versionResources = 2}, V(1, 0, 0, 0), V(1, 1, 0, 0)),
       "more than one version resource"},
      {"no PE header", noPe, "without a PE header"},
      {"a version resource longer than its data", longRoot, "a block of a bad length"},
      {"a text longer than its table", longText, "a block of a bad length"},
      {"a bare MZ", Bytes{'M', 'Z'}, "beyond the end of the file"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    st::Stamp s;
    std::string why;
    EXPECT_FALSE(st::Locate(c.bytes, &s, &why));
    EXPECT_NE(why.find(c.reason), std::string::npos) << why;
  }
}

TEST(StampPe, DamagedFilesAreFoundOrRefusedWithinTheirBytes) {
  const Bytes whole = MakePe({}, V(1, 0, 0, 0), V(1, 1, 0, 0));
  EveryDamage(whole, [](Bytes& b, const st::Stamp& s) {
    std::string why;
    EXPECT_LE(s.serverOffset + 8, b.size());
    for (const st::TextField& t : s.texts) EXPECT_LE(t.offset + 2 * t.room, b.size());
    // Stamping may be refused (a text cut short), never reach outside.
    st::Apply(b, s, V(7, 3, 12, 4), &why);
  });
}

// ---- the library of this build ------------------------------------------------------

TEST(StampLibrary, TheBuiltLibraryCarriesBothVersions) {
  st::Stamp s;
  std::string why;
  ASSERT_EQ(st::Inspect(DBWIRE_LIBRARY_FILE, &s, &why), st::Outcome::Ok) << why;
  EXPECT_EQ(s.server, V(DBWIRE_TEST_SERVER_VERSION_MAJOR, DBWIRE_TEST_SERVER_VERSION_MINOR,
                        DBWIRE_TEST_SERVER_VERSION_BUILD, DBWIRE_TEST_SERVER_VERSION_REVISION));
  ASSERT_TRUE(s.product);
  EXPECT_EQ(*s.product, V(DBWIRE_TEST_VERSION_MAJOR, DBWIRE_TEST_VERSION_MINOR, DBWIRE_TEST_VERSION_BUILD,
                          DBWIRE_TEST_VERSION_REVISION));
  EXPECT_TRUE(s.refusal.empty()) << s.refusal;
#ifdef _WIN32
  EXPECT_EQ(s.format, st::Format::Pe);
  // The FileVersion text has room for the longest version.
  ASSERT_EQ(s.texts.size(), 1u);
  EXPECT_EQ(s.texts[0].room, 24u);
  Bytes b;
  ASSERT_EQ(st::ReadFile(DBWIRE_LIBRARY_FILE, &b, &why), st::Outcome::Ok) << why;
  // The linker's checksum is summed as the loader sums it.
  if (s.checksumOffset != 0) {
    EXPECT_EQ(U32(b, s.checksumOffset), st::PeChecksum(b, s.checksumOffset));
  }
#else
  EXPECT_EQ(s.format, st::Format::Elf);
  EXPECT_TRUE(s.texts.empty());
#endif
}

TEST(StampLibrary, ACutCopyOfTheLibraryIsRefused) {
  Bytes whole;
  std::string why;
  ASSERT_EQ(st::ReadFile(DBWIRE_LIBRARY_FILE, &whole, &why), st::Outcome::Ok) << why;
  std::vector<std::size_t> cuts = {0, 4, 64, 1024};
#ifndef _WIN32
  // An ELF file's section headers come last.
  cuts.insert(cuts.end(), {whole.size() / 2, whole.size() - 1});
#endif
  for (std::size_t n : cuts) {
    SCOPED_TRACE(n);
    const Bytes cut(whole.begin(), whole.begin() + static_cast<std::ptrdiff_t>(n));
    st::Stamp s;
    EXPECT_FALSE(st::Locate(cut, &s, &why));
  }
}

}  // namespace
