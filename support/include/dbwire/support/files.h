// The files the tools write: the owner-only output files (a request record,
// a trace, a capture; any of them may hold logon texts) and the port file.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>

namespace dbwire::support {

// Opens path for writing from its start (binary), readable and writable by
// its owner only. A new file is created with mode 0600; an existing regular
// file is used only when it belongs to the user running the tool, is brought
// to 0600 and emptied; a symbolic link is never followed (the path must name
// the file itself); a device or pipe (/dev/null, a FIFO) is written as it is.
// Null with the reason in *error otherwise. Every write to the stream is the
// caller's to check (fwrite's count, fflush and fclose results).
std::FILE* OpenPrivate(const std::string& path, std::string* error);

// The port a server listens on, for the scripts that start it with port 0:
// written to a temporary name and renamed, so a reader never sees half a
// number.
bool WritePortFile(const std::string& path, std::uint16_t port);

}  // namespace dbwire::support
