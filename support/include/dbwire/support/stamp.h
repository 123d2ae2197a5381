// The versions that a dbwire library file carries, read and changed without
// the library: on ELF systems the .dbwire_version section (a magic, then the
// server version and the product version, two 32-bit words each), in
// dbwire.dll the VERSIONINFO resource (FILEVERSION the server version,
// PRODUCTVERSION the product version, and the FileVersion text). The server
// version is what the library's version check compares with a server's and
// what GetOrvVersion reports; the product version is the library's release.
//
// Any file may be given: every offset and length is checked against the
// file before it is used, and a file that is not this library is refused
// with the reason. dbwire-stamp shows and sets the server version with this;
// the client reads the product version of the library it runs with.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace dbwire::support::stamp {

// major, minor, build, revision: 16 bits each, as a version record's parts
// are kept in the file.
struct Version {
  std::array<std::uint16_t, 4> part{};

  static Version FromWords(std::uint32_t ms, std::uint32_t ls);
  std::uint32_t Ms() const { return (std::uint32_t{part[0]} << 16) | part[1]; }
  std::uint32_t Ls() const { return (std::uint32_t{part[2]} << 16) | part[3]; }
  // "major.minor.build.revision"
  std::string Text() const;
  bool operator==(const Version&) const = default;
};

// "major.minor.build.revision": four decimal numbers of 0 to 65535 (at most
// five digits each) joined by dots, nothing before or after.
std::optional<Version> ParseVersion(std::string_view text);

enum class Format { Elf, Pe };

// A place in the file that holds the server version as text (the DLL's
// FileVersion, which the build pads with spaces to the longest version): its
// offset and how many UTF-16 units it has room for, its terminating zero
// included.
struct TextField {
  std::size_t offset = 0;
  std::size_t room = 0;
};

// Where a library file keeps its versions, and what they say.
struct Stamp {
  Format format = Format::Elf;
  std::string kind;                // "ELF 64-bit LSB", "PE32+ (x86-64)", ...
  Version server;                  // the version the check compares, GetOrvVersion
  std::optional<Version> product;  // where the file carries one
  // The server version's two words (most significant first) at this offset,
  // in the file's byte order.
  std::size_t serverOffset = 0;
  bool bigEndian = false;
  std::vector<TextField> texts;    // the DLL's FileVersion texts
  std::size_t checksumOffset = 0;  // the DLL's CheckSum field where it is set; 0: none
  // Why the server version cannot be set in this file (a signed DLL); empty
  // when it can.
  std::string refusal;
};

// Finds the versions in the bytes of a file. False, with the reason in
// *why, for anything that is not a dbwire library file.
bool Locate(std::span<const std::uint8_t> bytes, Stamp* stamp, std::string* why);

// Writes version as the server version into bytes, at the places Locate
// found: the two words, every FileVersion text (padded with spaces to its
// room, as the build pads it), and the DLL's checksum where it has one. False, with the reason, when the stamp
// cannot take it (a text without room for it, a refusal); bytes are unchanged then.
bool Apply(std::vector<std::uint8_t>& bytes, const Stamp& stamp, const Version& version, std::string* why);

// The checksum of a PE file as its optional header keeps it: the file's
// 16-bit words added with the carries folded in, the CheckSum field itself
// left out, plus the file's length.
std::uint32_t PeChecksum(std::span<const std::uint8_t> bytes, std::size_t checksumOffset);

// ---- whole files --------------------------------------------------------------

enum class Outcome {
  Ok,
  CannotRead,   // no such file, no access, a read error, too large
  NotLibrary,   // not a dbwire library file: nothing was changed
  CannotStamp,  // the library, but its server version cannot be set there
  CannotWrite,  // writing failed, or the file did not read back as written
};

// The largest file looked at: far beyond any build of the library.
inline constexpr std::uintmax_t kMaxFileSize = 512u * 1024 * 1024;

Outcome ReadFile(const std::string& path, std::vector<std::uint8_t>* bytes, std::string* why);
// Reads the file at path and finds its stamp.
Outcome Inspect(const std::string& path, Stamp* stamp, std::string* why);
// Sets the server version of the library file at path, in place: only the
// bytes of the stamp (and the checksum) are written, so the file keeps its
// name, links, owner and mode. The file is read back afterwards and must
// show the new version. *before receives the stamp as it was.
Outcome SetServerVersion(const std::string& path, const Version& version, Stamp* before, std::string* why);

}  // namespace dbwire::support::stamp
