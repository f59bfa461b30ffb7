/*
 * Runs calls to the system's secret service so that they can be ended from outside and so that
 * long waits are reported. Each wait drives a private main context on the calling thread, where
 * the answers arrive. One cancellable is shared by all calls: once cancelled it stays so, ending
 * the waits in progress and refusing later calls. A counter under the mutex turns overlapping
 * waits into one begin and one end notice. The default keyring is made over D-Bus directly, with
 * its prompt followed through signals.
 */
#include "desktop/platform/secret_calls.hpp"

#include <chrono>
#include <string>

namespace velmora::desktop::platform {

namespace {

// A call still running after this waits for the keyring's dialog.
constexpr auto kKeyringWaitNoticeAfter = std::chrono::milliseconds(1000);

constexpr const char* kSecretsName = "org.freedesktop.secrets";
constexpr const char* kSecretsPath = "/org/freedesktop/secrets";
constexpr const char* kServiceInterface = "org.freedesktop.Secret.Service";
constexpr const char* kPromptInterface = "org.freedesktop.Secret.Prompt";
// The program that shows the keyring's dialogs takes this name while it
// shows one; where it cannot (no display) it ends first, and the keyring
// dismisses the prompt as if its dialog had been closed.
constexpr const char* kPrompterName = "org.gnome.keyring.SystemPrompter";

// Takes over the error and frees it; null gives the general text.
std::string error_text(GError* e) {
  std::string text = e && e->message ? e->message : "secret service failure";
  if (e) g_error_free(e);
  return text;
}

// A context of the thread's own for the scope's calls.
struct OwnContext {
  // Created before the constructor body pushes it. Push and pop must happen on the same thread and
  // in nested order, which the scope ensures.
  GMainContext* context = g_main_context_new();
  OwnContext() { g_main_context_push_thread_default(context); }
  ~OwnContext() {
    g_main_context_pop_thread_default(context);
    g_main_context_unref(context);
  }
  // What the scope's calls left to run (as libsecret's blocking calls do).
  void drain() {
    // FALSE: runs what is ready and never blocks.
    while (g_main_context_iteration(context, FALSE)) {
    }
  }
};

// The object path a call answered as its `index`th value; "/" for none.
std::string path_at(GVariant* reply, gsize index) {
  // The child value is a reference of its own, and its string is copied before that is released.
  GVariant* v = g_variant_get_child_value(reply, index);
  std::string out = g_variant_get_string(v, nullptr);
  g_variant_unref(v);
  return out;
}

// Written by callbacks that run while this thread iterates its own context, so it needs no lock.
struct PromptState {
  bool completed = false;
  bool dismissed = false;
  bool vanished = false;
  bool prompter_seen = false;
};

}  // namespace

SecretCalls::SecretCalls() : cancellable_(g_cancellable_new()) {}

SecretCalls::~SecretCalls() { g_object_unref(cancellable_); }

void SecretCalls::end() { g_cancellable_cancel(cancellable_); }

void SecretCalls::set_notice(KeyringWaitNotice notice) {
  std::lock_guard lock(mutex_);
  notice_ = std::move(notice);
}

// Counts the calls that are waiting and speaks up only when the count leaves or reaches zero: with
// two overlapping waits, 0 to 1 tells Begins, 1 to 2 and 2 to 1 are silent, and 1 to 0 tells the
// end. The notice runs with the lock held, which keeps notices in order; one that came back into
// set_notice would ask for the same lock again.
void SecretCalls::tell(int change, bool at_exit) {
  std::lock_guard lock(mutex_);
  const bool before = waiting_ > 0;
  waiting_ += change;
  if (!notice_ || before == (waiting_ > 0)) return;
  notice_(waiting_ > 0 ? KeyringWait::Begins : at_exit ? KeyringWait::EndsAtExit : KeyringWait::Ends);
}

void SecretCalls::tell_not_shown() {
  std::lock_guard lock(mutex_);
  if (notice_) notice_(KeyringWait::DialogNotShown);
}

// Runs `context` on this thread until `done` holds or the calls are ended; true only in the first
// case. Whatever makes `done` true has to arrive through this context, or the loop would not wake
// for it.
bool SecretCalls::wait(GMainContext* context, const std::function<bool()>& done) {
  bool long_wait = false;
  // The timer only raises a flag, and the loop below sends the notice. A call answered within the
  // limit is never reported.
  GSource* timer = g_timeout_source_new(static_cast<guint>(kKeyringWaitNoticeAfter.count()));
  g_source_set_callback(
      timer,
      [](gpointer p) -> gboolean {
        *static_cast<bool*>(p) = true;
        return G_SOURCE_REMOVE;
      },
      &long_wait, nullptr);
  g_source_attach(timer, context);
  // Wakes the loop when the calls are ended.
  GSource* ended = g_cancellable_source_new(cancellable_);
  // The source passes its cancellable to the callback, hence this signature and the casts. Nothing
  // is left to do in it, as waking the loop is enough.
  auto wake = +[](GCancellable*, gpointer) -> gboolean { return G_SOURCE_REMOVE; };
  g_source_set_callback(ended, reinterpret_cast<GSourceFunc>(reinterpret_cast<GCallback>(wake)), nullptr, nullptr);
  g_source_attach(ended, context);
  bool told = false;
  while (!done() && !g_cancellable_is_cancelled(cancellable_)) {
    g_main_context_iteration(context, TRUE);
    if (long_wait && !told) {
      told = true;
      tell(1, false);
    }
  }
  // Asked again after the loop, so an answer that came together with the cancel still counts as
  // finished.
  const bool finished = done();
  // Only a wait that was reported is taken back, which keeps the count balanced.
  if (told) tell(-1, !finished);
  // The timer points at `long_wait` on this stack, so it has to be detached before returning.
  g_source_destroy(timer);
  g_source_unref(timer);
  g_source_destroy(ended);
  g_source_unref(ended);
  return finished;
}

// Turns an asynchronous call into a blocking one that the exit can end. The result carries a
// reference the caller must release; null means the calls were ended.
GAsyncResult* SecretCalls::run(const Start& start) {
  if (g_cancellable_is_cancelled(cancellable_)) return nullptr;
  OwnContext own;
  // Left behind with the call when the calls are ended first: its answer
  // would come to a context nobody runs any more.
  auto* result = new GAsyncResult*(nullptr);
  start(
      cancellable_,
      [](GObject*, GAsyncResult* r, gpointer p) { *static_cast<GAsyncResult**>(p) = G_ASYNC_RESULT(g_object_ref(r)); },
      result);
  if (!wait(own.context, [result] { return *result != nullptr; })) return nullptr;
  GAsyncResult* out = *result;
  delete result;
  own.drain();
  return out;
}

TextResult<void> SecretCalls::ensure_default_collection() {
  if (g_cancellable_is_cancelled(cancellable_)) return Failure{std::string("the shell is ending")};
  GError* err = nullptr;
  GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, cancellable_, &err);
  if (!bus) {
    // Without a bus the store's own call says why.
    g_error_free(err);
    return {};
  }
  // All these calls share `err`, so each failure has to be freed or turned into text before the
  // next call. The reply must have the given type, or the call fails.
  auto call = [&](const char* path, const char* interface, const char* method, GVariant* args, const char* type) {
    return g_dbus_connection_call_sync(bus, kSecretsName, path, interface, method, args, G_VARIANT_TYPE(type),
                                       G_DBUS_CALL_FLAGS_NONE, -1, cancellable_, &err);
  };
  GVariant* alias = call(kSecretsPath, kServiceInterface, "ReadAlias", g_variant_new("(s)", "default"), "(o)");
  // Without a service the store's own call says why.
  std::string collection = alias ? path_at(alias, 0) : std::string();
  if (alias) g_variant_unref(alias);
  // The service answers "/" when no default keyring is set. Any other path means there is one, and
  // a failed call leaves the text empty, so both end here without making anything.
  if (collection != "/") {
    if (err) g_error_free(err);
    g_object_unref(bus);
    return {};
  }
  GVariantBuilder props;
  g_variant_builder_init(&props, G_VARIANT_TYPE("a{sv}"));
  g_variant_builder_add(&props, "{sv}", "org.freedesktop.Secret.Collection.Label", g_variant_new_string("Default keyring"));
  // The reply holds the new collection and a prompt. A prompt of "/" means the keyring exists
  // already; otherwise it is made only once the prompt is answered.
  GVariant* created = call(kSecretsPath, kServiceInterface, "CreateCollection",
                           g_variant_new("(a{sv}s)", &props, "default"), "(oo)");
  if (!created) {
    g_object_unref(bus);
    return Failure{"the system keyring cannot make its default keyring: " + error_text(err)};
  }
  const std::string prompt = path_at(created, 1);
  g_variant_unref(created);
  if (prompt == "/") {
    g_object_unref(bus);
    return {};
  }
  // The keyring's dialog: its answer comes as the prompt's Completed signal.
  OwnContext own;
  // Signals are delivered to the context that was current when they were subscribed, so everything
  // below comes after `own` and before Prompt is called. A quick answer would be missed otherwise.
  PromptState state;
  guint completed = g_dbus_connection_signal_subscribe(
      bus, nullptr, kPromptInterface, "Completed", prompt.c_str(), nullptr, G_DBUS_SIGNAL_FLAGS_NONE,
      [](GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar*, GVariant* params, gpointer p) {
        auto* s = static_cast<PromptState*>(p);
        // A signal of an unexpected shape counts as dismissed.
        gboolean dismissed = TRUE;
        if (g_variant_is_of_type(params, G_VARIANT_TYPE("(bv)"))) {
          GVariant* flag = g_variant_get_child_value(params, 0);
          dismissed = g_variant_get_boolean(flag);
          g_variant_unref(flag);
        }
        s->dismissed = dismissed;
        s->completed = true;
      },
      &state, nullptr);
  // If the service leaves the bus, Completed will never come, and without this watch the wait
  // would last until the exit.
  guint watch = g_bus_watch_name_on_connection(
      bus, kSecretsName, G_BUS_NAME_WATCHER_FLAGS_NONE, nullptr,
      [](GDBusConnection*, const gchar*, gpointer p) { static_cast<PromptState*>(p)->vanished = true; }, &state,
      nullptr);
  guint prompter = g_bus_watch_name_on_connection(
      bus, kPrompterName, G_BUS_NAME_WATCHER_FLAGS_NONE,
      [](GDBusConnection*, const gchar*, const gchar*, gpointer p) { static_cast<PromptState*>(p)->prompter_seen = true; },
      nullptr, &state, nullptr);
  GVariant* shown = call(prompt.c_str(), kPromptInterface, "Prompt", g_variant_new("(s)", ""), "()");
  std::string failure;
  if (!shown) {
    failure = "the system keyring's dialog cannot be shown: " + error_text(err);
  } else {
    g_variant_unref(shown);
    if (!wait(own.context, [&state] { return state.completed || state.vanished; })) {
      // The exit: the dialog goes with it.
      g_dbus_connection_call(bus, kSecretsName, prompt.c_str(), kPromptInterface, "Dismiss", nullptr, nullptr,
                             G_DBUS_CALL_FLAGS_NONE, -1, nullptr, nullptr, nullptr);
      // The Dismiss above goes out without the shared cancellable, which is already cancelled and
      // would stop it, and without a callback, since nobody waits for its answer.
      failure = "the shell is ending";
    } else if (!state.completed) {
      // An answer that arrived counts even if the service left the bus right after it.
      failure = "the system keyring ended before its dialog was answered";
    } else if (state.dismissed) {
      own.drain();  // the prompter's name, if it came
      // Both cases arrive as a dismissal; whether the prompter's name was ever seen on the bus
      // tells a closed dialog from one that never appeared.
      if (state.prompter_seen) {
        failure = "the system keyring's dialog was closed without a password";
      } else {
        failure = "the system keyring's dialog could not be shown (no program took its prompt; a session bus "
                  "without a display?)";
        tell_not_shown();
      }
    }
  }
  // The callbacks point at `state` on this stack, so they are removed on every way out of the
  // prompt. The drain then runs what they left queued while the context still exists.
  g_dbus_connection_signal_unsubscribe(bus, completed);
  g_bus_unwatch_name(watch);
  g_bus_unwatch_name(prompter);
  own.drain();
  g_object_unref(bus);
  if (!failure.empty()) return Failure{std::move(failure)};
  return {};
}

}  // namespace velmora::desktop::platform
