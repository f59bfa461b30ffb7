/*
 * Checks the shell's command access rules: the grant table from command_grants, the verdict and
 * scope decide_call gives for a command, window and origin, and the two argument checks for the
 * opener commands. The decision tests run tables of cases in a loop and print the failing input,
 * so a new rule usually needs only a row. decide_call just names a scope; whether a concrete path
 * or URL passes is tested apart, through download_scope_admits and chat_link_scope_admits.
 */
#include "desktop/acl.hpp"

#include <gtest/gtest.h>

#include <set>
#include <string>

namespace velmora::desktop {
namespace {

TEST(CommandGrants, SixtySevenSortedNamesOfThePluginGroups) {
  auto grants = command_grants();
  // The exact count makes an added or dropped grant fail here even when its group is already in
  // the list below.
  ASSERT_EQ(grants.size(), 67u);
  std::set<std::string> groups;
  for (std::size_t i = 0; i < grants.size(); ++i) {
    if (i) {
      EXPECT_LT(grants[i - 1].name, grants[i].name);  // sorted and unique: the lookup relies on it
    }
    auto name = grants[i].name;
    // Fatal because the next line counts on the seven-character prefix. In "plugin:window|title"
    // the bar is at index 13, so 13 - 7 = 6 characters from index 7 give "window".
    ASSERT_EQ(name.substr(0, 7), "plugin:");
    groups.insert(std::string(name.substr(7, name.find('|') - 7)));
  }
  EXPECT_EQ(groups, (std::set<std::string>{"app", "dialog", "event", "global-shortcut", "opener", "os", "path",
                                           "process", "updater", "webview", "window"}));
}

TEST(CommandGrants, DecisionsByNameWindowAndOrigin) {
  const std::string local(kLocalOrigin);
  struct Case {
    const char* command;
    const char* window;
    std::string origin;
    AclVerdict verdict;
  } cases[] = {
      {"startup_start_host", "main", local, AclVerdict::ShellCommand},
      {"card_terminal_charge", "customer_display", local, AclVerdict::ShellCommand},
      {"startup_start_host", "other", local, AclVerdict::ShellCommand},
      {"startup_start_host", "main", "http://127.0.0.1:41889", AclVerdict::Refused},
      {"plugin:window|title", "main", "https://example.com", AclVerdict::Refused},
      {"plugin:window|title", "main", local, AclVerdict::Granted},
      {"plugin:window|title", "customer_display", local, AclVerdict::Granted},
      {"plugin:window|title", "settings", local, AclVerdict::Refused},
      {"plugin:window|internal_toggle_maximize", "main", local, AclVerdict::Granted},
      {"plugin:window|set_size", "main", local, AclVerdict::Refused},
      {"plugin:window|close", "main", local, AclVerdict::Refused},
      {"plugin:window|create", "main", local, AclVerdict::Refused},
      {"plugin:webview|create_webview_window", "main", local, AclVerdict::Refused},
      {"plugin:webview|set_webview_zoom", "main", local, AclVerdict::Granted},
      {"plugin:opener|reveal_item_in_dir", "main", local, AclVerdict::Refused},
      {"plugin:dialog|save", "main", local, AclVerdict::Refused},
      {"plugin:dialog|message", "main", local, AclVerdict::Refused},
      {"plugin:dialog|open", "main", local, AclVerdict::Granted},
      {"plugin:os|hostname", "main", local, AclVerdict::Refused},
      {"plugin:shell|execute", "main", local, AclVerdict::Refused},
      {"plugin:shell|spawn", "main", local, AclVerdict::Refused},
      {"plugin:keyring|get_password", "main", local, AclVerdict::Refused},
      {"plugin:keyring|set_password", "main", local, AclVerdict::Refused},
      {"plugin:keyring|delete_password", "main", local, AclVerdict::Refused},
      {"plugin:keyring|get_secret", "main", local, AclVerdict::Refused},
      {"plugin:Window|title", "main", local, AclVerdict::Refused},
      {"plugin:updater|check", "main", local, AclVerdict::Granted},
      {"plugin:app|framework_version", "main", local, AclVerdict::Granted},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(decide_call(c.command, c.window, c.origin).verdict, c.verdict)
        << c.command << " from " << c.window << " at " << c.origin;
  }
  // Granted alone does not settle an opener call: the scope tells which check its path or URL must
  // still pass.
  EXPECT_EQ(decide_call("plugin:opener|open_path", "main", local).scope, GrantScope::DownloadFiles);
  EXPECT_EQ(decide_call("plugin:opener|open_url", "main", local).scope, GrantScope::ChatLinks);
  EXPECT_EQ(acl_refusal("plugin:dialog|save"), "Command plugin:dialog|save not allowed by ACL");
}

// The refused rows are near misses. "/home/u/DownloadsX/a.csv" shares the folder's text but not
// its path boundary, "x.pdf.desktop" has an allowed ending that is not the last one, and ".csv"
// has no name before the ending. Subfolders are refused too.
TEST(CommandGrants, OpenPathAdmitsOnlySavedDocumentsInDownloads) {
  struct Case {
    const char* path;
    bool admitted;
  } cases[] = {
      {"/home/u/Downloads/cierre.xlsx", true},
      {"/home/u/Downloads/ventas.csv", true},
      {"/home/u/Downloads/factura.pdf", true},
      {"/home/u/Downloads/archivo.zip", true},
      {"/home/u/Downloads/run.sh", false},
      {"/home/u/Downloads/installer", false},
      {"/home/u/Downloads/page.html", false},
      {"/home/u/Downloads/x.pdf.desktop", false},
      {"/home/u/Downloads/sub/cierre.xlsx", false},
      {"/home/u/Downloads/../secret.csv", false},
      {"/home/u/Downloads.csv", false},
      {"/home/u/DownloadsX/a.csv", false},
      {"/etc/a.csv", false},
      {"/home/u/Downloads/.csv", false},
  };
  for (const auto& c : cases)
    EXPECT_EQ(download_scope_admits("/home/u/Downloads", c.path), c.admitted) << c.path;
  // A trailing slash on the folder must not change the answer.
  EXPECT_TRUE(download_scope_admits("/home/u/Downloads/", "/home/u/Downloads/a.csv"));
}

// The host must be exactly wa.me over https. The same text in a path, at the start of a longer
// host or behind a user name is refused.
TEST(CommandGrants, OpenUrlAdmitsOnlyHttpsChatLinks) {
  struct Case {
    const char* url;
    bool admitted;
  } cases[] = {
      {"https://wa.me/34600000000", true},
      {"https://wa.me/34600000000?text=hola", true},
      {"http://wa.me/34600000000", false},
      {"https://example.com/wa.me", false},
      {"https://wa.me.example.com/x", false},
      {"https://user@wa.me/x", false},
      {"mailto:a@b.c", false},
      {"tel:+34600000000", false},
      {"not a url", false},
  };
  for (const auto& c : cases) EXPECT_EQ(chat_link_scope_admits(c.url), c.admitted) << c.url;
}

}  // namespace
}  // namespace velmora::desktop
