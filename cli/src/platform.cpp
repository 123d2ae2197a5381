#include "platform.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <iterator>

#ifdef _WIN32
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <fcntl.h>
#include <io.h>
#include <windows.h>
#else
#include <dlfcn.h>
#include <fcntl.h>
#include <pwd.h>
#include <signal.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>
#ifdef __linux__
#include <sys/prctl.h>
#endif
#endif

#include "dbwire.h"

namespace dbwire::cli::platform {

namespace {

// Reads one line into buffer from whatever `next` delivers (a character, or
// EOF), dropping the line end; the rest of a line too long for the buffer is
// read and thrown away.
template <typename Next>
bool ReadLineFrom(Next next, char* buffer, size_t capacity) {
  if (capacity == 0) return false;
  size_t n = 0;
  int c;
  bool any = false;
  while ((c = next()) != EOF) {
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
  HANDLE in =
      CreateFileA("CONIN$", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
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
    // The stdio buffer is turned off: no copy of the line stays in it.
    std::setvbuf(f, nullptr, _IONBF, 0);
    ok = ReadLineFrom([f] { return std::fgetc(f); }, buffer, capacity);
  }
  SetConsoleMode(in, mode);
  if (!echo) std::fputc('\n', stderr);
  if (f)
    std::fclose(f);
  else if (fd >= 0)
    _close(fd);
  else
    CloseHandle(in);
  return ok;
}

bool ReadHidden(const char* prompt, char* buffer, size_t capacity) {
  return ReadConsole(prompt, buffer, capacity, false);
}
bool ReadVisible(const char* prompt, char* buffer, size_t capacity) {
  return ReadConsole(prompt, buffer, capacity, true);
}

std::optional<std::string> ReadProfileFile(const std::string& path, char* buffer, size_t capacity, size_t* size) {
  const int fd = _open(path.c_str(), _O_RDONLY | _O_BINARY);
  if (fd < 0) return std::string(std::strerror(errno));
  size_t n = 0;
  int r = 0;
  while (n < capacity &&
         (r = _read(fd, buffer + n, static_cast<unsigned>(std::min<size_t>(capacity - n, 1u << 20)))) > 0)
    n += static_cast<size_t>(r);
  char extra = 0;
  const bool larger = r >= 0 && n == capacity && _read(fd, &extra, 1) > 0;
  _close(fd);
  if (r < 0) return std::string(std::strerror(errno));
  if (larger) return "it is larger than " + std::to_string(capacity) + " bytes";
  *size = n;
  return std::nullopt;
}

void HoldSecrets() {}

std::string DefaultProfilePath() {
  const char* appdata = std::getenv("APPDATA");
  if (!appdata || !*appdata) return {};
  return std::string(appdata) + "\\dbwire\\profile";
}

void BinaryStdio() {
  _setmode(_fileno(stdin), _O_BINARY);
  _setmode(_fileno(stdout), _O_BINARY);
}

// The loader resolves the client's imports from the module of that name.
std::string LibraryFilePath() {
  HMODULE module = ::GetModuleHandleA("dbwire.dll");
  if (module == nullptr) return {};
  char path[MAX_PATH + 1] = {};
  const DWORD n = ::GetModuleFileNameA(module, path, MAX_PATH);
  if (n == 0 || n >= MAX_PATH) return {};
  return std::string(path, n);
}

#else

namespace {

// The hidden prompt's terminal, for the signal handlers that put its modes
// back; set only while a hidden prompt is open.
int gPromptFd = -1;
termios gShownModes{}, gHiddenModes{};
volatile sig_atomic_t gHiding = 0;

// The signals that end the program by default, and the stop from the
// keyboard; each is caught around the prompt unless it is ignored.
constexpr int kPromptSignals[] = {SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGTSTP};
struct sigaction gPrevious[std::size(kPromptSignals)];

void OnPromptSignal(int sig);

void Catch(int sig) {
  struct sigaction sa {};
  sa.sa_handler = OnPromptSignal;
  sigemptyset(&sa.sa_mask);
  for (int s : kPromptSignals) sigaddset(&sa.sa_mask, s);
  sa.sa_flags = SA_RESTART;
  sigaction(sig, &sa, nullptr);
}

// The signal's default action, raised from its handler (async-signal-safe).
void RaiseAsDefault(int sig) {
  struct sigaction dfl {};
  dfl.sa_handler = SIG_DFL;
  sigemptyset(&dfl.sa_mask);
  sigaction(sig, &dfl, nullptr);
  sigset_t just;
  sigemptyset(&just);
  sigaddset(&just, sig);
  sigprocmask(SIG_UNBLOCK, &just, nullptr);
  raise(sig);
}

// Only async-signal-safe calls: tcsetattr, write, sigaction, sigprocmask,
// raise.
void OnPromptSignal(int sig) {
  const int savedErrno = errno;
  if (gHiding) tcsetattr(gPromptFd, TCSANOW, &gShownModes);
  if (sig == SIGTSTP) {
    // Stopped with echo on; hidden again once continued.
    RaiseAsDefault(SIGTSTP);
    Catch(SIGTSTP);
    if (gHiding) tcsetattr(gPromptFd, TCSANOW, &gHiddenModes);
    errno = savedErrno;
    return;
  }
  if (gHiding) (void)!write(gPromptFd, "\n", 1);
  RaiseAsDefault(sig);  // ends the program as the signal would have
  _exit(128 + sig);
}

// Echo off for its lifetime; the modes and the signals' handlers come back
// when it goes.
class HiddenInput {
 public:
  HiddenInput(int fd, const termios& shown) {
    gPromptFd = fd;
    gShownModes = shown;
    gHiddenModes = shown;
    gHiddenModes.c_lflag &= ~static_cast<tcflag_t>(ECHO);
    gHiddenModes.c_lflag |= ECHONL;
    for (size_t i = 0; i < std::size(kPromptSignals); ++i) {
      sigaction(kPromptSignals[i], nullptr, &gPrevious[i]);
      caught_[i] = gPrevious[i].sa_handler != SIG_IGN;
      if (caught_[i]) Catch(kPromptSignals[i]);
    }
    gHiding = 1;  // before the change: a signal in between restores nothing worse
    tcsetattr(fd, TCSAFLUSH, &gHiddenModes);
  }
  ~HiddenInput() {
    tcsetattr(gPromptFd, TCSAFLUSH, &gShownModes);
    gHiding = 0;
    for (size_t i = 0; i < std::size(kPromptSignals); ++i)
      if (caught_[i]) sigaction(kPromptSignals[i], &gPrevious[i], nullptr);
    gPromptFd = -1;
  }
  HiddenInput(const HiddenInput&) = delete;
  HiddenInput& operator=(const HiddenInput&) = delete;

 private:
  bool caught_[std::size(kPromptSignals)] = {};
};

void WriteText(int fd, const char* text) {
  size_t n = std::strlen(text);
  while (n > 0) {
    const ssize_t w = ::write(fd, text, n);
    if (w < 0 && errno == EINTR) continue;
    if (w <= 0) return;
    text += w;
    n -= static_cast<size_t>(w);
  }
}

// One character from the descriptor, or EOF; read(2) one byte at a time so
// that no buffer but the caller's holds the line.
int ReadChar(int fd) {
  unsigned char c = 0;
  for (;;) {
    const ssize_t r = ::read(fd, &c, 1);
    if (r == 1) return c;
    if (r < 0 && errno == EINTR) continue;
    return EOF;
  }
}

}  // namespace

// The controlling terminal, not standard input: the answer must come from the
// person even when standard input carries data.
static bool ReadTerminal(const char* prompt, char* buffer, size_t capacity, bool echo) {
  const int fd = ::open("/dev/tty", O_RDWR | O_CLOEXEC | O_NOCTTY);
  if (fd < 0) return false;
  termios saved{};
  const bool haveModes = tcgetattr(fd, &saved) == 0;
  if (!echo && !haveModes) {
    ::close(fd);
    return false;  // no way to hide what is typed
  }
  bool ok;
  if (echo) {
    WriteText(fd, prompt);
    ok = ReadLineFrom([fd] { return ReadChar(fd); }, buffer, capacity);
  } else {
    // The prompt once echo is off (and what was typed ahead flushed): what
    // is typed after it is never shown.
    HiddenInput hidden(fd, saved);
    WriteText(fd, prompt);
    ok = ReadLineFrom([fd] { return ReadChar(fd); }, buffer, capacity);
  }
  ::close(fd);
  return ok;
}

bool ReadHidden(const char* prompt, char* buffer, size_t capacity) {
  return ReadTerminal(prompt, buffer, capacity, false);
}
bool ReadVisible(const char* prompt, char* buffer, size_t capacity) {
  return ReadTerminal(prompt, buffer, capacity, true);
}

namespace {

std::string UserName(uid_t uid) {
  const passwd* pw = getpwuid(uid);
  const std::string id = "uid " + std::to_string(uid);
  return pw && pw->pw_name ? std::string(pw->pw_name) + " (" + id + ")" : id;
}

}  // namespace

std::optional<std::string> ReadProfileFile(const std::string& path, char* buffer, size_t capacity, size_t* size) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY);
  if (fd < 0) return std::string(std::strerror(errno));
  struct Closer {
    int fd;
    ~Closer() { ::close(fd); }
  } closer{fd};
  struct stat st {};
  if (fstat(fd, &st) != 0) return std::string(std::strerror(errno));
  if (!S_ISREG(st.st_mode)) return std::string("it is not a regular file");
  if (st.st_uid != geteuid())
    return "it belongs to " + UserName(st.st_uid) + ", not to " + UserName(geteuid()) +
           " who runs the client; it holds logon texts, so only its owner's own file is used";
  if ((st.st_mode & 077) != 0) {
    char mode[8];
    std::snprintf(mode, sizeof mode, "%04o", static_cast<unsigned>(st.st_mode & 07777));
    return "it is open to group or others (mode " + std::string(mode) + "); it holds logon texts: chmod 600 " +
           path;
  }
  size_t n = 0;
  while (n < capacity) {
    const ssize_t r = ::read(fd, buffer + n, capacity - n);
    if (r < 0 && errno == EINTR) continue;
    if (r < 0) return std::string(std::strerror(errno));
    if (r == 0) break;
    n += static_cast<size_t>(r);
  }
  if (n == capacity) {
    char extra = 0;
    if (::read(fd, &extra, 1) > 0) {
      Wipe(&extra, 1);
      return "it is larger than " + std::to_string(capacity) + " bytes";
    }
  }
  *size = n;
  return std::nullopt;
}

void HoldSecrets() {
#ifdef __linux__
  prctl(PR_SET_DUMPABLE, 0, 0, 0, 0);
#endif
}

std::string DefaultProfilePath() {
  const char* config = std::getenv("XDG_CONFIG_HOME");
  if (config && *config) return std::string(config) + "/dbwire/profile";
  const char* home = std::getenv("HOME");
  if (!home || !*home) return {};
  return std::string(home) + "/.config/dbwire/profile";
}

void BinaryStdio() {}

// The file that holds the code of one of the library's exports (the client
// is a position-independent program: the address is the library's own, not a
// stub of the program's).
std::string LibraryFilePath() {
  Dl_info info{};
  if (::dladdr(reinterpret_cast<void*>(&GetOrvVersion), &info) == 0 || info.dli_fname == nullptr) return {};
  return info.dli_fname;
}

#endif

namespace {

// The handler whose call Ctrl-C cancels, -1 for none; read by the signal
// handler (or the console's own thread on Windows), so lock-free.
std::atomic<int32_t> gCancelHandle{-1};
static_assert(std::atomic<int32_t>::is_always_lock_free);

// True when a call was in flight and is being stopped.
bool CancelCall() {
  const int32_t h = gCancelHandle.load();
  return h >= 0 && DbwireCancel(h) == 0;
}

#ifdef _WIN32
BOOL WINAPI OnConsoleControl(DWORD event) {
  if (event != CTRL_C_EVENT && event != CTRL_BREAK_EVENT) return FALSE;
  return CancelCall() ? TRUE : FALSE;  // FALSE: the next handler, which ends the process
}
#else
// Only async-signal-safe calls: DbwireCancel, sigaction, sigprocmask, raise.
void OnInterrupt(int sig) {
  const int savedErrno = errno;
  if (CancelCall()) {
    errno = savedErrno;
    return;
  }
  RaiseAsDefault(sig);  // ends the program as the signal would have
  _exit(128 + sig);
}
#endif

}  // namespace

void CatchInterrupt() {
#ifdef _WIN32
  SetConsoleCtrlHandler(OnConsoleControl, TRUE);
#else
  struct sigaction previous {};
  sigaction(SIGINT, nullptr, &previous);
  if (previous.sa_handler == SIG_IGN) return;  // started in the background: left so
  struct sigaction sa {};
  sa.sa_handler = OnInterrupt;
  sigemptyset(&sa.sa_mask);
  sa.sa_flags = SA_RESTART;
  sigaction(SIGINT, &sa, nullptr);
#endif
}

void CancelOnInterrupt(int32_t handle) { gCancelHandle.store(handle); }

}  // namespace dbwire::cli::platform
