#include "platform.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>

#ifdef _WIN32
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>
#include <fcntl.h>
#include <io.h>
#else
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>
#endif

namespace dbwire::cli::platform {

namespace {

// Reads one line from in into buffer, dropping the line end; the rest of a
// line too long for the buffer is read and thrown away.
bool ReadLine(FILE* in, char* buffer, size_t capacity) {
  if (capacity == 0) return false;
  size_t n = 0;
  int c;
  bool any = false;
  while ((c = std::fgetc(in)) != EOF) {
    any = true;
    if (c == '\n') break;
    if (n + 1 < capacity) buffer[n++] = static_cast<char>(c);
  }
  if (n > 0 && buffer[n - 1] == '\r') --n;
  buffer[n] = '\0';
  return any;
}

}  // namespace

void Wipe(void* data, size_t n) {
#ifdef _WIN32
  SecureZeroMemory(data, n);
#else
  volatile unsigned char* p = static_cast<volatile unsigned char*>(data);
  while (n-- > 0) *p++ = 0;
#endif
}

#ifdef _WIN32

static bool ReadConsole(const char* prompt, char* buffer, size_t capacity, bool echo) {
  HANDLE in = CreateFileA("CONIN$", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
  if (in == INVALID_HANDLE_VALUE) return false;
  DWORD mode = 0;
  if (!GetConsoleMode(in, &mode)) {
    CloseHandle(in);
    return false;
  }
  std::fputs(prompt, stderr);
  std::fflush(stderr);
  if (!echo) SetConsoleMode(in, mode & ~static_cast<DWORD>(ENABLE_ECHO_INPUT));
  FILE* f = nullptr;
  int fd = _open_osfhandle(reinterpret_cast<intptr_t>(in), _O_RDONLY);
  bool ok = false;
  if (fd >= 0 && (f = _fdopen(fd, "r")) != nullptr) {
    ok = ReadLine(f, buffer, capacity);
  }
  SetConsoleMode(in, mode);
  if (!echo) std::fputc('\n', stderr);
  if (f) std::fclose(f);
  else if (fd >= 0) _close(fd);
  else CloseHandle(in);
  return ok;
}

bool ReadHidden(const char* prompt, char* buffer, size_t capacity) { return ReadConsole(prompt, buffer, capacity, false); }
bool ReadVisible(const char* prompt, char* buffer, size_t capacity) { return ReadConsole(prompt, buffer, capacity, true); }

std::optional<std::string> ProfileRefusal(const std::string&) { return std::nullopt; }

std::string DefaultProfilePath() {
  const char* appdata = std::getenv("APPDATA");
  if (!appdata || !*appdata) return {};
  return std::string(appdata) + "\\dbwire\\profile";
}

void BinaryStdio() {
  _setmode(_fileno(stdin), _O_BINARY);
  _setmode(_fileno(stdout), _O_BINARY);
}

#else

// The controlling terminal, not standard input: the answer must come from the
// person even when standard input carries data.
static bool ReadTerminal(const char* prompt, char* buffer, size_t capacity, bool echo) {
  FILE* tty = std::fopen("/dev/tty", "r+");
  if (!tty) return false;
  termios saved{};
  const bool haveModes = tcgetattr(fileno(tty), &saved) == 0;
  if (!echo && !haveModes) {
    std::fclose(tty);
    return false;  // no way to hide what is typed
  }
  std::fputs(prompt, tty);
  std::fflush(tty);
  if (!echo) {
    termios quiet = saved;
    quiet.c_lflag &= ~static_cast<tcflag_t>(ECHO);
    quiet.c_lflag |= ECHONL;
    tcsetattr(fileno(tty), TCSAFLUSH, &quiet);
  }
  const bool ok = ReadLine(tty, buffer, capacity);
  if (!echo) tcsetattr(fileno(tty), TCSAFLUSH, &saved);
  std::fclose(tty);
  return ok;
}

bool ReadHidden(const char* prompt, char* buffer, size_t capacity) { return ReadTerminal(prompt, buffer, capacity, false); }
bool ReadVisible(const char* prompt, char* buffer, size_t capacity) { return ReadTerminal(prompt, buffer, capacity, true); }

std::optional<std::string> ProfileRefusal(const std::string& path) {
  struct stat st {};
  if (stat(path.c_str(), &st) != 0) return std::string(std::strerror(errno));
  if ((st.st_mode & 077) != 0) {
    char mode[8];
    std::snprintf(mode, sizeof mode, "%04o", static_cast<unsigned>(st.st_mode & 07777));
    return "it is open to group or others (mode " + std::string(mode) + "); it holds logon texts: chmod 600 " + path;
  }
  return std::nullopt;
}

std::string DefaultProfilePath() {
  const char* config = std::getenv("XDG_CONFIG_HOME");
  if (config && *config) return std::string(config) + "/dbwire/profile";
  const char* home = std::getenv("HOME");
  if (!home || !*home) return {};
  return std::string(home) + "/.config/dbwire/profile";
}

void BinaryStdio() {}

#endif

}  // namespace dbwire::cli::platform
