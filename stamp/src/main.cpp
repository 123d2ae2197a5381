// dbwire-stamp: shows and sets the server version of a built dbwire library
// file (libdbwire.so, dbwire.dll) in place: the version that the library's
// check after connecting compares with the server's, and that GetOrvVersion
// reports. The product version is shown beside it and never changed.
//
//   dbwire-stamp FILE            shows the versions
//   dbwire-stamp FILE A.B.C.D    sets the server version
#include <cstdio>
#include <string>

#include <fmt/format.h>
#include <CLI/CLI.hpp>

#include <dbwire_version.h>

#include "dbwire/support/stamp.h"

namespace st = dbwire::support::stamp;

namespace {

// The exit statuses (the manual page's EXIT STATUS).
constexpr int kOk = 0;
constexpr int kFileError = 1;    // the file cannot be read or written
constexpr int kNotLibrary = 2;   // not a dbwire library file: nothing changed
constexpr int kCannotStamp = 3;  // the library, but this version cannot be set in it: nothing changed
constexpr int kUsage = 64;

int StatusOf(st::Outcome o) {
  switch (o) {
    case st::Outcome::Ok: return kOk;
    case st::Outcome::NotLibrary: return kNotLibrary;
    case st::Outcome::CannotStamp: return kCannotStamp;
    case st::Outcome::CannotRead:
    case st::Outcome::CannotWrite: break;
  }
  return kFileError;
}

int Fail(const std::string& file, st::Outcome o, const std::string& why) {
  std::fprintf(stderr, "dbwire-stamp: %s: %s\n", file.c_str(), why.c_str());
  return StatusOf(o);
}

std::string Checked(const st::Version& v) { return fmt::format("{}.{}.{}", v.part[0], v.part[1], v.part[2]); }

}  // namespace

int main(int argc, char** argv) {
  CLI::App app{
      "Shows (FILE alone) or sets (FILE and VERSION) the server version of a built dbwire library file\n"
      "(libdbwire.so, dbwire.dll) in place: the version the library's check after connecting compares\n"
      "(major, minor and build must equal the server's) and GetOrvVersion reports. The product version\n"
      "is shown and never changed. A file that is not the dbwire library is refused and left as it is.",
      "dbwire-stamp"};
  std::string file, versionText;
  app.add_option("FILE", file, "the library file: libdbwire.so.* or dbwire.dll")->required();
  app.add_option("VERSION", versionText, "the new server version, major.minor.build.revision (each 0 to 65535)");
  app.set_version_flag("--version", "dbwire-stamp " DBWIRE_VERSION_STRING,
                       "print this program's version and exit");
  try {
    app.parse(argc, argv);
  } catch (const CLI::ParseError& e) {
    // --help and --version end here with 0; anything else is a usage error.
    const int r = app.exit(e);
    return r == 0 ? kOk : kUsage;
  }

  std::optional<st::Version> wanted;
  if (app.count("VERSION") > 0) {
    wanted = st::ParseVersion(versionText);
    if (!wanted) {
      std::fprintf(stderr,
                   "dbwire-stamp: VERSION: '%s' is not major.minor.build.revision (four numbers of 0 to 65535)\n"
                   "Run with --help for more information.\n",
                   versionText.c_str());
      return kUsage;
    }
  }

  std::string why;
  if (!wanted) {
    st::Stamp stamp;
    if (const st::Outcome o = st::Inspect(file, &stamp, &why); o != st::Outcome::Ok) return Fail(file, o, why);
    fmt::print("{}: dbwire library, {}\n", file, stamp.kind);
    fmt::print("  server version   {} (the version check asks servers for {})\n", stamp.server.Text(),
               Checked(stamp.server));
    fmt::print("  product version  {}\n", stamp.product ? stamp.product->Text() : std::string("not recorded"));
    return kOk;
  }

  st::Stamp before;
  if (const st::Outcome o = st::Inspect(file, &before, &why); o != st::Outcome::Ok) return Fail(file, o, why);
  if (before.server == *wanted) {
    fmt::print("{}: server version {} already; nothing written\n", file, wanted->Text());
    return kOk;
  }
  if (const st::Outcome o = st::SetServerVersion(file, *wanted, &before, &why); o != st::Outcome::Ok)
    return Fail(file, o, why);
  fmt::print("{}: server version {} -> {} (the version check now asks servers for {})\n", file,
             before.server.Text(), wanted->Text(), Checked(*wanted));
  return kOk;
}
