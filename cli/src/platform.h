// The few things the client does differently on POSIX and Windows: terminals,
// a hidden prompt, file modes, the profile's folder, and wiping secrets.
#pragma once

#include <cstddef>
#include <cstdio>
#include <optional>
#include <string>

#include "dbwire/support/text.h"

namespace dbwire::cli::platform {

using support::IsTerminal;

// Asks on the terminal with echo off; the answer (without its newline) goes
// into buffer, at most capacity - 1 characters and a zero. False when there is
// no terminal to ask or reading fails.
bool ReadHidden(const char* prompt, char* buffer, size_t capacity);
// The same with echo on, for texts that are not secret.
bool ReadVisible(const char* prompt, char* buffer, size_t capacity);

// Why a profile file may not be used, or nothing when it may: on POSIX it
// must not be readable or writable by group or others (like other clients'
// password files). Windows keeps access in ACLs, which are not checked.
std::optional<std::string> ProfileRefusal(const std::string& path);

// The default profile: $XDG_CONFIG_HOME/dbwire/profile or
// ~/.config/dbwire/profile; %APPDATA%\dbwire\profile on Windows. Empty when
// there is no home to look in.
std::string DefaultProfilePath();

// Overwrites n bytes in a way the compiler may not leave out.
void Wipe(void* data, size_t n);

// Binary standard input and output (Windows would translate line ends).
void BinaryStdio();

}  // namespace dbwire::cli::platform
