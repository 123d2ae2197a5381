#include "session.h"

#include <fmt/format.h>

#include "dbwire.h"
#include "errors.h"
#include "logon.h"
#include "platform.h"
#include "watchdog.h"

namespace dbwire::cli {

void ArmLimit(const Globals& g, double seconds, const std::string& what) {
  if (seconds <= 0) return;
  const Failure f(kExitTimeout,
                  fmt::format("timeout: {}: no answer within {} s; the connection is abandoned", what, seconds));
  ArmTimeout(seconds, fmt::format("dbwire: {}\n", f.what()), g.json ? ErrorJson(f, g.compact) + "\n" : "");
}

Session::Session(const Globals& g, bool logon) : g_(g), texts_(std::make_unique<Settings>()) {
  LoadSettings(g.server, g.url, g.profile, /*needTexts=*/logon, texts_.get());
  server_ = texts_->server;
  if (!logon) texts_.reset();
  Check("CreateDbHandler", CreateDbHandler(&handle_));
  ArmLimit(g, g.connectTimeout, fmt::format("connecting to {}", server_));
  const auto start = Clock::now();
  const int32_t rc = Connect(handle_, server_.c_str());
  DisarmTimeout();
  Check(fmt::format("connecting to {}", server_), rc);
  connectSeconds_ = std::chrono::duration<double>(Clock::now() - start).count();
}

Session::~Session() {
  if (handle_ >= 0 && handle_ < 256) FreeDbHandler(handle_);
}

void Session::LogOn(const std::string& command) {
  if (loggedOn_) return;
  if (!texts_) {  // read again for a second logon (the environment's are blanked)
    texts_ = std::make_unique<Settings>();
    LoadSettings(g_.server, g_.url, g_.profile, /*needTexts=*/true, texts_.get());
  }
  PromptForMissing(&texts_->texts);
  LogonBlock block;
  texts_->texts.FillBlock(&block);
  texts_.reset();  // wipes them
  ArmLimit(g_, g_.timeout, command);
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
  if (logon_) session_->LogOn(command_);
  ArmLimit(g, g.timeout, command_);
  return *session_;
}

void Context::Drop(bool forget) {
  if (session_ && forget) session_->Forget();
  session_.reset();
}

}  // namespace dbwire::cli
