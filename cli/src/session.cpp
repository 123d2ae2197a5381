#include "session.h"

#include <cmath>

#include <fmt/format.h>

#include "dbwire.h"
#include "errors.h"
#include "logon.h"
#include "platform.h"

namespace dbwire::cli {

namespace {

// Whole milliseconds, rounded up: a limit given is never none.
int32_t Milliseconds(double seconds) {
  return seconds <= 0 ? 0 : static_cast<int32_t>(std::ceil(seconds * 1000));
}

}  // namespace

void ApplyLimits(const Globals& g, int32_t handle) {
  Check("DbwireSetTimeouts", DbwireSetTimeouts(handle, Milliseconds(g.connectTimeout), Milliseconds(g.timeout)));
}

Failure TimedOut(double seconds, const std::string& what, bool call) {
  return Failure(kExitTimeout, fmt::format("timeout: {}: no answer within {} s{}", what, seconds,
                                           call ? "; the connection is closed" : ""));
}

Session::Session(const Globals& g, bool logon) : g_(g), texts_(std::make_unique<Settings>()) {
  LoadSettings(g.server, g.url, g.profile, /*needTexts=*/logon, texts_.get());
  server_ = texts_->server;
  if (!logon) texts_.reset();
  Check("CreateDbHandler", CreateDbHandler(&handle_));
  ApplyLimits(g, handle_);
  platform::CancelOnInterrupt(handle_);
  const auto start = Clock::now();
  const int32_t rc = Connect(handle_, server_.c_str());
  if (rc != 0) {  // no destructor runs for a constructor that throws
    platform::CancelOnInterrupt(-1);
    FreeDbHandler(handle_);
    handle_ = -1;
  }
  if (rc == ErrTimedOut) throw TimedOut(g.connectTimeout, fmt::format("connecting to {}", server_), false);
  Check(fmt::format("connecting to {}", server_), rc);
  connectSeconds_ = std::chrono::duration<double>(Clock::now() - start).count();
}

Session::~Session() {
  platform::CancelOnInterrupt(-1);
  if (handle_ >= 0 && handle_ < 256) FreeDbHandler(handle_);
}

void Session::LogOn() {
  if (loggedOn_) return;
  if (!texts_) {  // read again for a second logon (the environment's are blanked)
    texts_ = std::make_unique<Settings>();
    LoadSettings(g_.server, g_.url, g_.profile, /*needTexts=*/true, texts_.get());
  }
  PromptForMissing(&texts_->texts);
  LogonBlock block;
  texts_->texts.FillBlock(&block);
  texts_.reset();  // wipes them
  // Connected already, so the block's server address is not used.
  const int32_t rc = InitUserEx(handle_, &block);
  platform::Wipe(&block, sizeof block);
  Check("logon", rc);
  loggedOn_ = true;
}

Context::Context(const Globals& globals) : g(globals) {}
Context::~Context() = default;

Session& Context::Open() {
  if (!session_) session_ = std::make_unique<Session>(g, logon_);
  if (logon_) session_->LogOn();
  return *session_;
}

void Context::Drop(bool forget) {
  if (session_ && forget) session_->Forget();
  session_.reset();
}

}  // namespace dbwire::cli
