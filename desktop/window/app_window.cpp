/*
 * Runs the desktop shell's GTK windows and the WebKit views in them. Pages come from the asset
 * bundle through the velmora scheme, and their calls arrive as script messages that the dispatcher
 * judges; granted plugin commands are then answered here and the reply goes back to the page. The
 * runtime reaches the windows through GtkWindows, whose methods hop to the GTK thread. Window and
 * view pointers live in one App behind g_app and turn null when a window is destroyed.
 * run_window_app sets everything up in a fixed order, runs the loop and then stops the parts one
 * by one.
 */
#include "desktop/window/app_window.hpp"

#include <gtk/gtk.h>
#include <glib-unix.h>
#include <signal.h>
#include <sys/utsname.h>
#include <unistd.h>
#include <webkit2/webkit2.h>

#include <boost/json/object.hpp>
#include <boost/url/parse.hpp>

#include <clocale>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <memory>
#include <optional>
#include <sstream>

#include "desktop/acl.hpp"
#include "desktop/application_context.hpp"
#include "desktop/dispatcher.hpp"
#include "desktop/minisign.hpp"
#include "desktop/platform/paths.hpp"
#include "base/secure_random.hpp"
#include "base/text.hpp"
#include "desktop/shell_log.hpp"
#include "desktop/single_instance.hpp"
#include "desktop/web_assets.hpp"

// The bridge script as text, holding a placeholder that prepare_pages replaces with the token.
// Declared outside the namespace so that it names the global symbol.
extern const char velmora_page_bridge_js[];

namespace velmora::desktop {

namespace {

namespace fs = std::filesystem;
constexpr const char* kDisplayUrl = "velmora://localhost/customer-display/index.html";

// Runs `fn` on the GTK thread and waits for it.
template <class F>
auto on_main(F&& fn) -> decltype(fn()) {
  using R = decltype(fn());
  // The GTK thread must not wait for itself: the loop that would run the task could not turn, so
  // the function is called directly.
  if (g_main_context_is_owner(g_main_context_default())) return fn();
  // std::function needs a copyable target and a packaged_task can only be moved, hence the shared
  // pointer.
  auto task = std::make_shared<std::packaged_task<R()>>(std::forward<F>(fn));
  auto result = task->get_future();
  // GLib passes on a bare pointer, so the function lives on the heap and the callback deletes it
  // after its single run.
  auto* holder = new std::function<void()>([task] { (*task)(); });
  g_main_context_invoke(
      nullptr,
      [](gpointer p) -> gboolean {
        auto* f = static_cast<std::function<void()>*>(p);
        (*f)();
        delete f;
        return G_SOURCE_REMOVE;
      },
      holder);
  // Blocks until the task has run, so callers may capture their locals by reference. An exception
  // thrown in fn comes out here.
  return result.get();
}

// The origin of the page a view shows, as scheme, host and port. A view without a URL, an
// unreadable URL or one without a host part gives the text "null".
std::string page_origin(WebKitWebView* view) {
  const char* uri = webkit_web_view_get_uri(view);
  if (!uri) return "null";
  auto u = boost::urls::parse_uri(uri);
  if (!u || !u->has_authority()) return "null";
  std::string out = std::string(u->scheme()) + "://" + std::string(u->encoded_host());
  if (u->has_port()) {
    // A port that is the scheme's default is left out, as browsers do: https with 443 loses it,
    // http with 8080 keeps it.
    const bool http_default = u->scheme() == "http" && u->port() == "80";
    const bool https_default = u->scheme() == "https" && u->port() == "443";
    if (!http_default && !https_default) out += ":" + std::string(u->port());
  }
  return out;
}

struct App;
// GTK and WebKit callbacks are plain functions, so they find the application here. It points at
// the App on run_window_app's stack and is set before the first window exists.
App* g_app = nullptr;

// The window operations offered to the runtime. Except for close, which only queues its work, they
// run their GTK work through on_main and so may be called from other threads.
class GtkWindows final : public platform::WindowHost {
 public:
  bool window_exists(std::string_view label) override;
  TextResult<std::vector<platform::Monitor>> monitors() override;
  TextResult<std::optional<platform::Monitor>> main_window_monitor() override;
  TextResult<void> create_customer_display(const platform::Monitor& monitor) override;
  TextResult<void> show(std::string_view label) override;
  TextResult<void> set_fullscreen(std::string_view label) override;
  TextResult<void> close(std::string_view label) override;
  TextResult<void> emit(std::string_view event, const boost::json::value& payload) override;
  std::optional<std::string> choose_certificate_file() override;
};

// Everything the callbacks share. Members are destroyed in reverse order, so the dispatcher goes
// before the state it refers to, and the state before the windows object it was given a pointer
// to.
struct App {
  const ApplicationContext* config = nullptr;
  GtkWidget* main_window = nullptr;
  WebKitWebView* main_view = nullptr;
  // Over the page while a call waits for the system keyring.
  GtkWidget* keyring_notice = nullptr;
  // Null while no customer display is open. The window's destroy handler clears it together with
  // the view.
  GtkWidget* display_window = nullptr;
  WebKitWebView* display_view = nullptr;
  WebKitWebContext* context = nullptr;
  // Empty outside test runs, and then no script is added to the main view.
  std::string smoke_script;
  std::string bridge_token;
  std::string bridge_script;
  GtkWindows windows;
  std::unique_ptr<DesktopRuntimeState> state;
  std::unique_ptr<Dispatcher> dispatcher;
  // The picture's path in a test run. When it is empty, the smoke-done event is treated like any
  // other.
  std::string smoke_shot;
  int exit_code = 0;
};

// Null for an unknown label and for a window that is closed, so callers need one check. Call it on
// the GTK thread, where the pointers change.
GtkWidget* window_of(std::string_view label) {
  if (label == kMainWindow) return g_app->main_window;
  if (label == kCustomerDisplayWindow) return g_app->display_window;
  return nullptr;
}

// GDK gives logical units, and the scale factor turns them into device pixels: 1920 × 1080 at
// scale 2 becomes 3840 × 2160, and the position is scaled alike.
platform::Monitor monitor_of(GdkMonitor* m) {
  GdkRectangle r;
  gdk_monitor_get_geometry(m, &r);
  const int scale = gdk_monitor_get_scale_factor(m);
  return {r.x * scale, r.y * scale, static_cast<std::uint32_t>(r.width * scale),
          static_cast<std::uint32_t>(r.height * scale)};
}

bool GtkWindows::window_exists(std::string_view label) {
  return on_main([&] { return window_of(label) != nullptr; });
}

TextResult<std::vector<platform::Monitor>> GtkWindows::monitors() {
  return on_main([]() -> TextResult<std::vector<platform::Monitor>> {
    GdkDisplay* d = gdk_display_get_default();
    if (!d) return Failure{std::string("no display")};
    std::vector<platform::Monitor> out;
    for (int i = 0; i < gdk_display_get_n_monitors(d); ++i) out.push_back(monitor_of(gdk_display_get_monitor(d, i)));
    return out;
  });
}

TextResult<std::optional<platform::Monitor>> GtkWindows::main_window_monitor() {
  return on_main([]() -> TextResult<std::optional<platform::Monitor>> {
    // A window has no GdkWindow before it is realized. That and a missing monitor are reported as
    // "none known", not as a failure.
    GdkWindow* w = g_app->main_window ? gtk_widget_get_window(g_app->main_window) : nullptr;
    if (!w) return std::optional<platform::Monitor>();
    GdkMonitor* m = gdk_display_get_monitor_at_window(gdk_window_get_display(w), w);
    if (!m) return std::optional<platform::Monitor>();
    return std::optional<platform::Monitor>(monitor_of(m));
  });
}

WebKitWebView* new_view(const char* label);

TextResult<void> GtkWindows::create_customer_display(const platform::Monitor& m) {
  return on_main([&]() -> TextResult<void> {
    // Checked on the GTK thread, where the pointer is also set, so two requests at once cannot
    // both open a display.
    if (g_app->display_window) return Failure{std::string("a window with label `customer_display` already exists")};
    GtkWidget* w = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_window_set_title(GTK_WINDOW(w), "Velmora POS Customer Display");
    gtk_window_set_decorated(GTK_WINDOW(w), FALSE);
    gtk_window_set_resizable(GTK_WINDOW(w), FALSE);
    gtk_window_move(GTK_WINDOW(w), m.x, m.y);
    gtk_window_set_default_size(GTK_WINDOW(w), static_cast<int>(m.width), static_cast<int>(m.height));
    WebKitWebView* view = new_view("customer_display");
    gtk_container_add(GTK_CONTAINER(w), GTK_WIDGET(view));
    // Runs however the window goes away, by the user or by close. The view dies with its window,
    // so both pointers are cleared together, and a new display can be opened afterwards.
    g_signal_connect(w, "destroy", G_CALLBACK(+[](GtkWidget*, gpointer) {
                       g_app->display_window = nullptr;
                       g_app->display_view = nullptr;
                     }),
                     nullptr);
    // Both pointers are set before the page loads, because on_page_message refuses calls from a
    // view it cannot find here.
    g_app->display_window = w;
    g_app->display_view = view;
    webkit_web_view_load_uri(view, kDisplayUrl);
    gtk_widget_show_all(w);
    gtk_window_fullscreen(GTK_WINDOW(w));
    return {};
  });
}

TextResult<void> GtkWindows::show(std::string_view label) {
  return on_main([&]() -> TextResult<void> {
    GtkWidget* w = window_of(label);
    if (!w) return Failure{std::string("window not found")};
    gtk_widget_show_all(w);
    return {};
  });
}

TextResult<void> GtkWindows::set_fullscreen(std::string_view label) {
  return on_main([&]() -> TextResult<void> {
    GtkWidget* w = window_of(label);
    if (!w) return Failure{std::string("window not found")};
    gtk_window_fullscreen(GTK_WINDOW(w));
    return {};
  });
}

// Queues the closing and returns success at once, also for a label without a window. The label is
// looked up only when the idle callback runs, so a window that closed meanwhile is simply skipped.
TextResult<void> GtkWindows::close(std::string_view label) {
  // The caller's view may be gone by the time the callback runs, so the label is copied. The
  // callback owns and deletes the copy.
  std::string l(label);
  g_idle_add(
      [](gpointer p) -> gboolean {
        auto* name = static_cast<std::string*>(p);
        if (GtkWidget* w = window_of(*name)) gtk_widget_destroy(w);
        delete name;
        return G_SOURCE_REMOVE;
      },
      new std::string(l));
  return {};
}

// Runs the script in each open view without waiting for a result. Call it on the GTK thread.
void emit_to_views(const std::string& script) {
  for (WebKitWebView* v : {g_app->main_view, g_app->display_view})
    if (v) webkit_web_view_evaluate_javascript(v, script.c_str(), -1, nullptr, nullptr, nullptr, nullptr, nullptr);
}

void finish_smoke(const boost::json::value& payload);

TextResult<void> GtkWindows::emit(std::string_view event, const boost::json::value& payload) {
  // Name and payload are written as JSON, which makes them JavaScript literals: event "a" with
  // payload 1 calls __velmoraEmit("a",1). The leading test lets a page without that function
  // ignore the event.
  const std::string script = "window.__velmoraEmit && window.__velmoraEmit(" +
                             json::write_ordered(boost::json::value(event)) + "," + json::write_ordered(payload) +
                             ")";
  on_main([&] { emit_to_views(script); });
  return {};
}

// Asks the user for one file; none when the dialog is cancelled. A null filter_name offers files
// of every type. Must run on the GTK thread.
std::optional<std::string> choose_file(const char* filter_name, std::vector<const char*> patterns) {
  GtkWidget* dialog = gtk_file_chooser_dialog_new(nullptr, GTK_WINDOW(g_app->main_window), GTK_FILE_CHOOSER_ACTION_OPEN,
                                                  "_Cancel", GTK_RESPONSE_CANCEL, "_Open", GTK_RESPONSE_ACCEPT, nullptr);
  if (filter_name) {
    GtkFileFilter* f = gtk_file_filter_new();
    gtk_file_filter_set_name(f, filter_name);
    for (const char* p : patterns) gtk_file_filter_add_pattern(f, p);
    gtk_file_chooser_add_filter(GTK_FILE_CHOOSER(dialog), f);
  }
  std::optional<std::string> out;
  // Runs a nested event loop until the user answers, so other callbacks, even the closing of
  // windows, can happen before it returns.
  if (gtk_dialog_run(GTK_DIALOG(dialog)) == GTK_RESPONSE_ACCEPT) {
    char* path = gtk_file_chooser_get_filename(GTK_FILE_CHOOSER(dialog));
    // File names on Linux are plain bytes, while the result goes into JSON, so bytes that are not
    // UTF-8 are replaced.
    if (path) out = replace_invalid_utf8(path);
    g_free(path);
  }
  gtk_widget_destroy(dialog);
  return out;
}

std::optional<std::string> GtkWindows::choose_certificate_file() {
  // A path in the environment answers at once, without a dialog and without the GTK thread.
  if (auto seam = platform::env_text("VELMORA_DESKTOP_DIALOG_PATH"); !seam.empty()) return seam;
  return on_main([] { return choose_file("PFX Certificate", {"*.pfx", "*.p12", "*.PFX", "*.P12"}); });
}

boost::json::value str(const std::string& s) { return boost::json::string(s); }

using Served = std::optional<boost::json::value>;

// The text argument `key` of a call, empty when absent or not a text.
std::string text_arg(const ShellCall& call, const char* key) {
  if (!call.args.is_object()) return {};
  // if_contains gives null for an absent key instead of throwing.
  auto* v = call.args.get_object().if_contains(key);
  return v && v->is_string() ? std::string(v->get_string()) : std::string();
}

// Like the other serve functions, it returns no value for a command it does not know, which sends
// serve_plugin on to the next group. A JSON null, in contrast, is an answer.
Served serve_app_and_os(const std::string& n) {
  const ApplicationConfig& config = g_app->config->config;
  if (n == "plugin:app|name") return str(config.product_name);
  if (n == "plugin:app|version") return str(config.version);
  if (n == "plugin:app|identifier") return str(config.identifier);
  if (n == "plugin:app|framework_version")
    return str(std::to_string(webkit_get_major_version()) + "." + std::to_string(webkit_get_minor_version()) + "." +
               std::to_string(webkit_get_micro_version()));
  if (n == "plugin:app|supports_multiple_windows") return true;
  if (n == "plugin:os|platform" || n == "plugin:os|os_type") return "linux";
  if (n == "plugin:os|family") return "unix";
  if (n == "plugin:os|exe_extension") return "";
  if (n == "plugin:os|arch") {
    utsname u{};
    ::uname(&u);
    return u.machine;
  }
  if (n == "plugin:os|version") {
    utsname u{};
    ::uname(&u);
    return u.release;
  }
  if (n == "plugin:os|locale") {
    // A null locale only asks for the current setting and changes nothing.
    const char* l = std::setlocale(LC_MESSAGES, nullptr);
    return l ? boost::json::value(l) : boost::json::value(nullptr);
  }
  return std::nullopt;
}

Served serve_path(const ShellCall& call) {
  const std::string& n = call.command;
  if (n == "plugin:path|basename") return str(fs::path(text_arg(call, "path")).filename().string());
  if (n == "plugin:path|dirname") return str(fs::path(text_arg(call, "path")).parent_path().string());
  if (n == "plugin:path|extname") {
    auto e = fs::path(text_arg(call, "path")).extension().string();
    // extension() keeps the dot, the page gets "txt" for "a.txt". An empty extension is passed
    // through, since substr(1) would throw on it.
    return str(e.empty() ? e : e.substr(1));
  }
  if (n == "plugin:path|is_absolute") return fs::path(text_arg(call, "path")).is_absolute();
  if (n == "plugin:path|normalize") return str(fs::path(text_arg(call, "path")).lexically_normal().string());
  if (n == "plugin:path|join" || n == "plugin:path|resolve") {
    // Parts are appended as std::filesystem does it: "a" and "../b" normalize to "b", while an
    // absolute part replaces all that came before. Parts that are not texts are skipped.
    fs::path p;
    if (call.args.is_object())
      if (auto* parts = call.args.get_object().if_contains("paths"); parts && parts->is_array())
        for (const auto& part : parts->get_array())
          if (part.is_string()) p /= std::string(part.get_string());
    return str(p.lexically_normal().string());
  }
  return std::nullopt;
}

// Commands acting on the process, the desktop or the page's view.
Served serve_actions(const ShellCall& call, WebKitWebView* view) {
  const std::string& n = call.command;
  if (n == "plugin:process|exit" || n == "plugin:process|restart") {
    if (call.args.is_object())
      if (auto* c = call.args.get_object().if_contains("code"); c && c->is_int64())
        g_app->exit_code = static_cast<int>(c->get_int64());
    // Only ends the loop. This call is still answered, the ordered stop in run_until_stopped
    // follows, and exit_code becomes the process's result.
    gtk_main_quit();
    return nullptr;
  }
  if (n == "plugin:dialog|open") {
    auto path = choose_file(nullptr, {});
    // A cancelled dialog is answered with null, not with an error.
    return path ? boost::json::value(*path) : boost::json::value(nullptr);
  }
  if (n == "plugin:opener|open_path" || n == "plugin:opener|open_url") {
    std::string uri = n == "plugin:opener|open_path" ? "file://" + text_arg(call, "path") : text_arg(call, "url");
    GError* err = nullptr;
    g_app_info_launch_default_for_uri(uri.c_str(), nullptr, &err);
    if (err) g_error_free(err);
    return nullptr;
  }
  if (n == "plugin:webview|set_webview_zoom") {
    // Without a numeric value the zoom stays as it is.
    if (call.args.is_object())
      if (auto* v = call.args.get_object().if_contains("value"); v && v->is_number())
        webkit_web_view_set_zoom_level(view, v->to_number<double>());
    return nullptr;
  }
  if (n == "plugin:event|emit" || n == "plugin:event|emit_to") {
    // An absent payload is sent as null, so the page's handler still gets two arguments.
    boost::json::value payload = nullptr;
    if (call.args.is_object())
      if (auto* p = call.args.get_object().if_contains("payload")) payload = *p;
    const std::string event = text_arg(call, "event");
    // In a test run with a picture path this event ends the run and is not passed on to the views.
    if (event == "velmora://smoke-done" && !g_app->smoke_shot.empty()) {
      finish_smoke(payload);
      return nullptr;
    }
    (void)g_app->windows.emit(event, payload);
    return nullptr;
  }
  return std::nullopt;
}

boost::json::value monitors_list() {
  boost::json::array list;
  GdkDisplay* d = gdk_display_get_default();
  // Without a display the loop does not start and the list is empty.
  for (int i = 0; d && i < gdk_display_get_n_monitors(d); ++i) {
    auto m = monitor_of(gdk_display_get_monitor(d, i));
    list.push_back(boost::json::object{{"position", boost::json::object{{"x", m.x}, {"y", m.y}}},
                                       {"size", boost::json::object{{"width", m.width}, {"height", m.height}}}});
  }
  return list;
}

// Questions about the calling page's own window.
Served serve_window(const std::string& n, GtkWindow* win) {
  // A window that is not realized has no GdkWindow. Its state then counts as no flags, so the
  // questions about maximized, minimized or fullscreen answer false.
  GdkWindow* gw = gtk_widget_get_window(GTK_WIDGET(win));
  const auto st = gw ? gdk_window_get_state(gw) : GdkWindowState(0);
  if (n == "plugin:window|title") {
    const char* t = gtk_window_get_title(win);
    return t ? t : "";
  }
  if (n == "plugin:window|is_maximized") return (st & GDK_WINDOW_STATE_MAXIMIZED) != 0;
  if (n == "plugin:window|is_minimized") return (st & GDK_WINDOW_STATE_ICONIFIED) != 0;
  if (n == "plugin:window|is_fullscreen") return (st & GDK_WINDOW_STATE_FULLSCREEN) != 0;
  if (n == "plugin:window|is_focused") return gtk_window_is_active(win) != 0;
  if (n == "plugin:window|is_decorated") return gtk_window_get_decorated(win) != 0;
  if (n == "plugin:window|is_resizable") return gtk_window_get_resizable(win) != 0;
  if (n == "plugin:window|is_visible") return gtk_widget_get_visible(GTK_WIDGET(win)) != 0;
  if (n == "plugin:window|is_always_on_top") return (st & GDK_WINDOW_STATE_ABOVE) != 0;
  if (n == "plugin:window|is_closable" || n == "plugin:window|is_enabled" || n == "plugin:window|is_maximizable" ||
      n == "plugin:window|is_minimizable")
    return true;
  if (n == "plugin:window|scale_factor") return gtk_widget_get_scale_factor(GTK_WIDGET(win));
  if (n == "plugin:window|inner_size" || n == "plugin:window|outer_size") {
    int w = 0, h = 0;
    gtk_window_get_size(win, &w, &h);
    return boost::json::object{{"width", w}, {"height", h}};
  }
  if (n == "plugin:window|internal_toggle_maximize") {
    // The state flags tell what the window is now, so the same command maximizes or restores it.
    if (st & GDK_WINDOW_STATE_MAXIMIZED) gtk_window_unmaximize(win);
    else gtk_window_maximize(win);
    return nullptr;
  }
  if (n == "plugin:window|available_monitors") return monitors_list();
  return std::nullopt;
}

// Granted plugin commands, answered on the GTK thread.
boost::json::value serve_plugin(const ShellCall& call, WebKitWebView* view) {
  GtkWidget* top = gtk_widget_get_toplevel(GTK_WIDGET(view));
  // A view outside any window has itself or another plain widget as its top level. The window
  // commands are then skipped.
  GtkWindow* win = GTK_IS_WINDOW(top) ? GTK_WINDOW(top) : nullptr;
  // The groups are asked in turn and the first that knows the command answers. A granted command
  // that none of them knows is answered with null.
  if (auto served = serve_app_and_os(call.command)) return *served;
  if (auto served = serve_path(call)) return *served;
  if (auto served = serve_actions(call, view)) return *served;
  if (win)
    if (auto served = serve_window(call.command, win)) return *served;
  return nullptr;
}

// The reply is an object with a single key that tells the page how to settle its call: resolve,
// reject or value. The value argument counts only for a granted command.
std::string outcome_text(const CallOutcome& o, const boost::json::value& value) {
  boost::json::object reply;
  switch (o.kind) {
    case CallOutcome::Kind::Resolve: reply["resolve"] = o.envelope; break;
    case CallOutcome::Kind::Reject: reply["reject"] = o.text; break;
    case CallOutcome::Kind::Granted: reply["value"] = value; break;
  }
  return json::write_ordered(reply);
}

// Takes one call from a page, checks it and hands it to the dispatcher. TRUE tells WebKit that the
// message is handled, though the reply may come later. Each path either replies with an error at
// once or leaves the reply to the dispatcher's callback.
gboolean on_page_message(WebKitUserContentManager*, JSCValue* message, WebKitScriptMessageReply* reply,
                         gpointer label) {
  JSCContext* ctx = jsc_value_get_context(message);
  ShellCall call;
  char* raw = jsc_value_to_string(message);
  // The page sends its call as JSON text, and only an object is accepted.
  auto parsed = json::decode_text<boost::json::value>(raw ? raw : "");
  g_free(raw);
  if (!parsed.ok() || !parsed.value().is_object()) {
    webkit_script_message_reply_return_error_message(reply, "invalid call");
    return TRUE;
  }
  const auto& o = parsed.value().get_object();
  auto text = [&](const char* k) {
    auto* v = o.if_contains(k);
    return v && v->is_string() ? std::string(v->get_string()) : std::string();
  };
  // The token is put into the bridge script anew for each run. A message without it is refused
  // before its command is looked at.
  if (text("token") != g_app->bridge_token) {
    webkit_script_message_reply_return_error_message(reply, "call without the page bridge");
    return TRUE;
  }
  call.command = text("command");
  if (auto* a = o.if_contains("args")) call.args = *a;
  if (auto* r = o.if_contains("raw_base64"); r && r->is_string()) {
    // Base64 that cannot be decoded leaves the raw body empty, and the call goes on.
    auto bytes = base64_decode(r->get_string());
    call.raw = bytes.ok() ? bytes.value() : std::string();
  }
  if (auto* h = o.if_contains("headers"); h && h->is_object())
    for (const auto& [k, v] : h->get_object())
      if (v.is_string()) call.headers[std::string(k)] = std::string(v.get_string());
  // Each view has its own content manager: the handler's data names its window.
  call.window = static_cast<const char*>(label);
  WebKitWebView* sender = call.window == kCustomerDisplayWindow ? g_app->display_view : g_app->main_view;
  // The view pointer is null once the window's destroy handler has run, so a late message is
  // refused here.
  if (!sender) {
    webkit_script_message_reply_return_error_message(reply, "window is closed");
    return TRUE;
  }
  // Read from the view and not from the message, so the page has no say in the origin its call is
  // judged by.
  call.origin = page_origin(sender);
  // The answer comes after this handler has returned, so the reply and the context are kept alive
  // by a reference each. Both are dropped once the reply is sent.
  webkit_script_message_reply_ref(reply);
  g_object_ref(ctx);
  g_app->dispatcher->dispatch(std::move(call), [reply, ctx, sender, call_copy = call](CallOutcome outcome) {
    // JavaScript values and GTK may be touched on the GTK thread only, so the whole answer is
    // packed up and run there, wherever the dispatcher calls back.
    auto* work = new std::function<void()>([reply, ctx, sender, call_copy, outcome = std::move(outcome)] {
      boost::json::value value = nullptr;
      // Plugin commands run only after the dispatcher has granted them. For the other outcomes
      // value stays null and is not used.
      if (outcome.kind == CallOutcome::Kind::Granted) value = serve_plugin(call_copy, sender);
      const std::string t = outcome_text(outcome, value);
      JSCValue* v = jsc_value_new_string(ctx, t.c_str());
      webkit_script_message_reply_return_value(reply, v);
      g_object_unref(v);
      webkit_script_message_reply_unref(reply);
      g_object_unref(ctx);
    });
    g_main_context_invoke(
        nullptr,
        [](gpointer p) -> gboolean {
          auto* f = static_cast<std::function<void()>*>(p);
          (*f)();
          delete f;
          return G_SOURCE_REMOVE;
        },
        work);
  });
  return TRUE;
}

void on_scheme_request(WebKitURISchemeRequest* request, gpointer) {
  const char* path = webkit_uri_scheme_request_get_path(request);
  auto r = resolve_asset_request(g_app->config->assets, path ? path : "/");
  if (!r.ok()) {
    GError* err = g_error_new_literal(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, r.error().c_str());
    webkit_uri_scheme_request_finish_error(request, err);
    g_error_free(err);
    return;
  }
  // The bytes object points into this string without a copy, so the string lives on the heap and
  // is deleted when the last reference to the bytes goes.
  auto* body = new std::string(std::move(r.value().body));
  GBytes* bytes = g_bytes_new_with_free_func(body->data(), body->size(),
                                             [](gpointer p) { delete static_cast<std::string*>(p); }, body);
  GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
  WebKitURISchemeResponse* response = webkit_uri_scheme_response_new(stream, static_cast<gint64>(g_bytes_get_size(bytes)));
  // Only the body was moved out of the result, so the content type is still there.
  webkit_uri_scheme_response_set_content_type(response, r.value().content_type.c_str());
  webkit_uri_scheme_request_finish_with_response(request, response);
  // Drops this function's own references. WebKit holds those it needs until the body has been
  // read.
  g_object_unref(response);
  g_object_unref(stream);
  g_bytes_unref(bytes);
}

// Only notes the reason's number in the shell log; the window stays open.
void on_web_process_terminated(WebKitWebView*, WebKitWebProcessTerminationReason reason, gpointer) {
  write_shell_log_warning(g_app->state->log_fd, "webview process failed kind=" + std::to_string(static_cast<int>(reason)));
}

// Builds a view with its own content manager, so that messages can be told apart by window. The
// label is kept as a bare pointer and must outlive the view. The page context and bridge script
// must be ready, see prepare_pages.
WebKitWebView* new_view(const char* label) {
  WebKitUserContentManager* content = webkit_user_content_manager_new();
  webkit_user_content_manager_register_script_message_handler_with_reply(content, "velmora", nullptr);
  // The part after "::" is the handler's name registered above and must match it, or no message
  // arrives.
  g_signal_connect(content, "script-message-with-reply-received::velmora", G_CALLBACK(on_page_message),
                   const_cast<char*>(label));
  // Injected at document start, so the bridge exists before the page's own scripts run. Frames
  // inside the page do not get it.
  WebKitUserScript* bridge = webkit_user_script_new(g_app->bridge_script.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                                    WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
  webkit_user_content_manager_add_script(content, bridge);
  webkit_user_script_unref(bridge);
  // The test script goes to the main window only, at document end, when the page's elements are
  // there to be driven.
  if (!g_app->smoke_script.empty() && std::string_view(label) == kMainWindow) {
    WebKitUserScript* s = webkit_user_script_new(g_app->smoke_script.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                                 WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_END, nullptr, nullptr);
    webkit_user_content_manager_add_script(content, s);
    webkit_user_script_unref(s);
  }
  // Both properties can be set only while the view is constructed, so they are passed to
  // g_object_new.
  auto* view = WEBKIT_WEB_VIEW(
      g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", g_app->context, "user-content-manager", content, nullptr));
  g_object_unref(content);
  return view;
}

// Writes the test's payload beside the picture's path and then asks for a snapshot. The snapshot
// comes later through the loop, so the loop is ended in the callback and not here. A failed
// snapshot makes the exit code 1.
void finish_smoke(const boost::json::value& payload) {
  std::ofstream(g_app->smoke_shot + ".json") << json::write_ordered(payload) << "\n";
  webkit_web_view_get_snapshot(
      g_app->main_view, WEBKIT_SNAPSHOT_REGION_VISIBLE, WEBKIT_SNAPSHOT_OPTIONS_NONE, nullptr,
      +[](GObject* src, GAsyncResult* res, gpointer) {
        GError* err = nullptr;
        cairo_surface_t* s = webkit_web_view_get_snapshot_finish(WEBKIT_WEB_VIEW(src), res, &err);
        if (s) {
          cairo_surface_write_to_png(s, g_app->smoke_shot.c_str());
          cairo_surface_destroy(s);
        } else {
          if (err) g_error_free(err);
          g_app->exit_code = 1;
        }
        gtk_main_quit();
      },
      nullptr);
}

gboolean on_second_start(gint fd, GIOCondition, gpointer) {
  accept_second_start(fd);
  // The window may already be destroyed while the loop is ending.
  if (GtkWindow* w = g_app->main_window ? GTK_WINDOW(g_app->main_window) : nullptr) {
    // A minimized window is restored first, or it would not come to the front.
    gtk_window_deiconify(w);
    gtk_window_maximize(w);
    gtk_widget_show_all(GTK_WIDGET(w));
    gtk_window_present(w);
  }
  // Keeps the source installed for further starts.
  return G_SOURCE_CONTINUE;
}

// The page bridge with this run's token, the velmora:// scheme and, in test
// runs, the script that drives the placeholder page.
TextResult<void> prepare_pages(App& app) {
  auto token = random_alphabet_text("0123456789abcdef", 32);
  if (!token.ok()) return Failure{token.error()};
  app.bridge_token = token.value();
  app.bridge_script = velmora_page_bridge_js;
  // 22 is the length of the placeholder. The script must contain it, since replace throws when
  // find comes back empty-handed.
  app.bridge_script.replace(app.bridge_script.find("@VELMORA_BRIDGE_TOKEN@"), 22, app.bridge_token);
  app.context = webkit_web_context_new();
  webkit_web_context_register_uri_scheme(app.context, "velmora", on_scheme_request, nullptr, nullptr);
  WebKitSecurityManager* security = webkit_web_context_get_security_manager(app.context);
  // Pages of the scheme count as a secure context, which some web features demand, and the scheme
  // takes part in cross-origin requests.
  webkit_security_manager_register_uri_scheme_as_secure(security, "velmora");
  webkit_security_manager_register_uri_scheme_as_cors_enabled(security, "velmora");
  // Test runs only: a script that drives the placeholder page.
  if (auto smoke = platform::env_text("VELMORA_DESKTOP_SMOKE_SCRIPT"); !smoke.empty()) {
    // An unreadable file leaves the script empty, and new_view then adds none.
    std::ifstream in(smoke);
    std::stringstream ss;
    ss << in.rdbuf();
    app.smoke_script = ss.str();
  }
  return {};
}

void set_default_icon(const WindowIcon& icon) {
  // The pixbuf uses the icon's pixels without a copy, so the icon must outlive it; it belongs to
  // the context passed to run_window_app. A row is four bytes per pixel, 128 for a width of 32.
  GdkPixbuf* pixbuf = gdk_pixbuf_new_from_data(icon.rgba.data(), GDK_COLORSPACE_RGB, TRUE, 8,
                                               static_cast<int>(icon.width), static_cast<int>(icon.height),
                                               static_cast<int>(icon.width * 4), nullptr, nullptr);
  gtk_window_set_default_icon(pixbuf);
  g_object_unref(pixbuf);
}

// The work area of the primary monitor (the first one when none is named
// primary); 0 × 0 when the display names none.
std::pair<int, int> work_area() {
  GdkDisplay* d = gdk_display_get_default();
  GdkMonitor* m = d ? gdk_display_get_primary_monitor(d) : nullptr;
  if (!m && d && gdk_display_get_n_monitors(d) > 0) m = gdk_display_get_monitor(d, 0);
  if (!m) return {0, 0};
  GdkRectangle r{};
  gdk_monitor_get_workarea(m, &r);
  return {r.width, r.height};
}

void apply_window_config(GtkWindow* window, const WindowConfig& config) {
  gtk_window_set_title(window, config.title.c_str());
  const auto [area_width, area_height] = work_area();
  // Receives 0 × 0 when no monitor is known. The minimum below comes from this fitted size too,
  // not straight from the configuration.
  const WindowSize size = fitted_window_size(config, area_width, area_height);
  gtk_window_set_default_size(window, size.width, size.height);
  GdkGeometry hints{};
  int hint_mask = 0;
  if (config.min_width || config.min_height) {
    hints.min_width = size.min_width;
    hints.min_height = size.min_height;
    hint_mask |= GDK_HINT_MIN_SIZE;
  }
  if (config.max_width || config.max_height) {
    // GTK takes both maxima together, so a side without a limit gets the largest int: a maximum
    // width of 1200 alone leaves the height free.
    hints.max_width = config.max_width ? static_cast<int>(*config.max_width) : G_MAXINT;
    hints.max_height = config.max_height ? static_cast<int>(*config.max_height) : G_MAXINT;
    hint_mask |= GDK_HINT_MAX_SIZE;
  }
  if (hint_mask) gtk_window_set_geometry_hints(window, nullptr, &hints, static_cast<GdkWindowHints>(hint_mask));
  gtk_window_set_resizable(window, config.resizable);
  gtk_window_set_decorated(window, config.decorations);
  gtk_window_set_deletable(window, config.closable);
  gtk_window_set_keep_above(window, config.always_on_top);
  gtk_window_set_skip_taskbar_hint(window, config.skip_taskbar);
  // Asked before the window is shown, the request is kept and applied when it appears.
  if (config.maximized) gtk_window_maximize(window);
  if (config.center) gtk_window_set_position(window, GTK_WIN_POS_CENTER);
}

// The bar that says what the till waits for while the system keyring's
// dialog is open; hidden otherwise (also by a show of the whole window).
GtkWidget* keyring_notice(App& app) {
  GtkWidget* bar = gtk_info_bar_new();
  gtk_info_bar_set_message_type(GTK_INFO_BAR(bar), GTK_MESSAGE_WARNING);
  GtkWidget* text = gtk_label_new(std::string(kKeyringWaitText).c_str());
  gtk_label_set_line_wrap(GTK_LABEL(text), TRUE);
  gtk_label_set_xalign(GTK_LABEL(text), 0);
  gtk_container_add(GTK_CONTAINER(gtk_info_bar_get_content_area(GTK_INFO_BAR(bar))), text);
  // Shown by itself, because a show of the whole window passes over the bar and all it contains.
  gtk_widget_show(text);
  gtk_widget_set_valign(bar, GTK_ALIGN_START);
  gtk_widget_set_no_show_all(bar, TRUE);
  app.keyring_notice = bar;
  tell_keyring_waits(*app.state, [](bool waiting) {
    // Queued for the GTK thread, also when none runs the loop (the exit).
    g_idle_add(
        [](gpointer shown) -> gboolean {
          // The pointer carries only a yes or no. The bar is null once the main window is closed,
          // and a late notice then does nothing.
          if (GtkWidget* bar = g_app->keyring_notice) gtk_widget_set_visible(bar, shown != nullptr);
          return G_SOURCE_REMOVE;
        },
        waiting ? GINT_TO_POINTER(1) : nullptr);
  });
  return bar;
}

// The main window with its view on the entry page; closing it ends the run.
void open_main_window(App& app, const WindowConfig& main) {
  app.main_window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  apply_window_config(GTK_WINDOW(app.main_window), main);
  app.main_view = new_view(main.label.c_str());
  g_signal_connect(app.main_view, "web-process-terminated", G_CALLBACK(on_web_process_terminated), nullptr);
  // The overlay lets the bar lie on top of the page without moving it.
  GtkWidget* overlay = gtk_overlay_new();
  gtk_container_add(GTK_CONTAINER(overlay), GTK_WIDGET(app.main_view));
  gtk_overlay_add_overlay(GTK_OVERLAY(overlay), keyring_notice(app));
  gtk_container_add(GTK_CONTAINER(app.main_window), overlay);
  // Clears the pointers before the loop ends, so that calls still finishing during the stop find
  // no window instead of a destroyed one.
  g_signal_connect(app.main_window, "destroy", G_CALLBACK(+[](GtkWidget*, gpointer) {
                     g_app->main_window = nullptr;
                     g_app->main_view = nullptr;
                     g_app->keyring_notice = nullptr;
                     gtk_main_quit();
                   }),
                   nullptr);
  const std::string entry_url = std::string(kLocalOrigin) + "/" + main.url.generic_string();
  webkit_web_view_load_uri(app.main_view, entry_url.c_str());
  if (main.visible) gtk_widget_show_all(app.main_window);
}

// Runs the event loop until the window closes or a stop request comes, then
// stops the card terminal, the pending calls and the backend in order.
void run_until_stopped(App& app, int instance_fd, const std::string& data_folder) {
  // Without a listening socket there is nothing to watch.
  if (instance_fd >= 0) g_unix_fd_add(instance_fd, G_IO_IN, on_second_start, nullptr);
  // GLib runs these callbacks from the loop and not inside the signal handler, so calling GTK in
  // them is allowed.
  for (int sig : {SIGTERM, SIGINT})
    g_unix_signal_add(sig, +[](gpointer) -> gboolean {
      gtk_main_quit();
      return G_SOURCE_REMOVE;
    }, nullptr);
  gtk_main();
  stop_card_terminal_at_exit(*app.state);
  // Comes before wait_idle, since a call that still waits for the keyring would hold it up.
  end_keyring_waits_at_exit(*app.state);
  // Pending calls finish before the runtime they work on is shut down.
  app.dispatcher->wait_idle();
  shutdown_desktop_runtime(*app.state);
  // Given up last, after the runtime has stopped.
  release_single_instance(instance_fd, data_folder);
}

}  // namespace

// Returns 1 when the start fails, 0 when another instance takes over, and otherwise the code that
// a page or a test run left in exit_code.
int run_window_app(const ApplicationContext& context, int argc, char** argv) {
  // Unlike gtk_init, this reports a missing display instead of ending the process.
  if (!gtk_init_check(&argc, &argv)) {
    std::fprintf(stderr, "velmora-pos-desktop: no display; use --command-lines\n");
    return 1;
  }
  auto data = platform::shell_data_folder();
  if (!data.ok()) {
    std::fprintf(stderr, "velmora-pos-desktop: %s\n", data.error().c_str());
    return 1;
  }
  // Claimed before the log is opened and the runtime created, so a second start leaves both to the
  // first one.
  const InstanceClaim instance = claim_single_instance(data.value());
  if (instance.handed_over) {
    const std::string line = handed_over_line(data.value());
    std::fwrite(line.data(), 1, line.size(), stderr);
    return 0;
  }
  const int instance_fd = instance.listen_fd;
  auto log = open_shell_log(data.value());
  if (!log.ok()) {
    std::fprintf(stderr, "velmora-pos-desktop: shell log cannot be opened: %s\n", log.error().c_str());
    return 1;
  }
  App app;
  // Must be set before the runtime and the pages, whose callbacks go through it.
  g_app = &app;
  app.config = &context;
  app.smoke_shot = platform::env_text("VELMORA_DESKTOP_SMOKE_SHOT");
  app.state = create_desktop_runtime_state(context, std::string(kLocalOrigin), log.value(), &app.windows);
  app.dispatcher = std::make_unique<Dispatcher>(*app.state);
  // Has to come before the first window, because new_view uses the web context and the bridge
  // script made here.
  if (auto pages = prepare_pages(app); !pages.ok()) {
    std::fprintf(stderr, "velmora-pos-desktop: %s\n", pages.error().c_str());
    return 1;
  }
  set_default_icon(context.default_window_icon);
  open_main_window(app, context.main_window());
  run_until_stopped(app, instance_fd, data.value());
  return app.exit_code;
}

}  // namespace velmora::desktop
