#pragma once

// The secret service's calls of one credential store, each run to its end on
// a main context of its thread's own (as libsecret's blocking calls run), so
// that a call that waits for the keyring (a dialog of its own) is told to
// the store's wait notice, and ended at once by end().

#include <gio/gio.h>

#include <functional>
#include <mutex>

#include "base/error.hpp"
#include "desktop/platform/credentials.hpp"

namespace velmora::desktop::platform {

class SecretCalls {
 public:
  using Start = std::function<void(GCancellable*, GAsyncReadyCallback, gpointer)>;

  SecretCalls();
  ~SecretCalls();
  SecretCalls(const SecretCalls&) = delete;
  SecretCalls& operator=(const SecretCalls&) = delete;

  // The result of the call `start` begins (the caller's to unref), or null
  // when the calls were ended first.
  GAsyncResult* run(const Start& start);
  // The session's default keyring, made when there is none: the keyring asks
  // for its password in a dialog. libsecret makes it too, but its call never
  // ends when that dialog goes away unanswered (the keyring ends); here that
  // is a failure, and so is a dialog closed without a password, and one that
  // could not be shown (told to the notice as well).
  TextResult<void> ensure_default_collection();
  void end();
  void set_notice(KeyringWaitNotice notice);

 private:
  // Runs `context` (the thread's default) until `done` or the end; false
  // when ended first.
  bool wait(GMainContext* context, const std::function<bool()>& done);
  void tell(int change, bool at_exit);
  void tell_not_shown();

  GCancellable* cancellable_;
  std::mutex mutex_;
  int waiting_ = 0;
  KeyringWaitNotice notice_;
};

}  // namespace velmora::desktop::platform
