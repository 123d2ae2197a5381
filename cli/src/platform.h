// The few things the client does differently on POSIX and Windows: terminals,
// a hidden prompt, file modes, the profile's folder, wiping secrets, and
// finding the library file it runs with.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <optional>
#include <string>

#include "dbwire/support/text.h"

namespace dbwire::cli::platform {

using support::IsTerminal;

// Asks on the terminal with echo off; the answer (without its newline) goes
// into buffer, at most capacity - 1 characters and a zero. False when there is
// no terminal to ask or reading fails. The line is read from the terminal's
// descriptor itself (no stdio buffer keeps a copy), and the terminal's modes
// come back whatever ends the prompt: a line, an error, or a signal
// (SIGINT, SIGTERM, SIGHUP, SIGQUIT end the program as they would, after
// restoring them; SIGTSTP stops it with echo on and hides it again on SIGCONT).
bool ReadHidden(const char* prompt, char* buffer, size_t capacity);
// The same with echo on, for texts that are not secret.
bool ReadVisible(const char* prompt, char* buffer, size_t capacity);

// Ctrl-C (SIGINT; on Windows the console's Ctrl-C and Ctrl-Break) cancels
// the call in flight on the handler CancelOnInterrupt names, through
// DbwireCancel; with no call in flight it ends the program as it would
// without this (the hidden prompt still puts the terminal back first).
void CatchInterrupt();
// The handler whose calls Ctrl-C cancels; -1 for none.
void CancelOnInterrupt(int32_t handle);

// Reads a profile file whole into buffer (at most capacity bytes) and sets
// *size; returns why it may not be used or read, or nothing. On POSIX the
// file must belong to the user running the client and be neither readable
// nor writable by group or others (as ssh asks of its keys); the checks are
// made on the opened file. Windows keeps access in ACLs, which are not
// checked. The bytes go from the file's descriptor into buffer only.
std::optional<std::string> ReadProfileFile(const std::string& path, char* buffer, size_t capacity, size_t* size);

// Marks the process as not dumpable (Linux: no core file, and no other
// process of the same user may read its memory or trace it), for as long as
// it may hold logon texts. Elsewhere nothing.
void HoldSecrets();

// The default profile: $XDG_CONFIG_HOME/dbwire/profile or
// ~/.config/dbwire/profile; %APPDATA%\dbwire\profile on Windows. Empty when
// there is no home to look in.
std::string DefaultProfilePath();

// Overwrites n bytes in a way the compiler may not leave out.
void Wipe(void* data, size_t n);

// Binary standard input and output (Windows would translate line ends).
void BinaryStdio();

// The path of the dbwire library file this process runs with (the loaded
// libdbwire.so, dbwire.dll); empty when it cannot be told.
std::string LibraryFilePath();

}  // namespace dbwire::cli::platform
