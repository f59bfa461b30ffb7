/*
 * Checks HTML to PDF rendering from the outside, mostly with small shell scripts in place of the
 * browser and at the end with the installed browser, where there is one. The fixture points TMPDIR
 * at a private folder, so a test can see what a render or a prune leaves behind. Scripts and their
 * trace files go in the parent folder, which keeps the emptiness check about the renderer's own
 * leftovers. The scripts report back through those traces: the arguments they got, the page URL,
 * start and end marks, a child's process id.
 */
#include "print/html_pdf.hpp"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <fstream>
#include <future>
#include <optional>
#include <sstream>
#include <thread>

#include <fmt/format.h>
#include <gtest/gtest.h>

namespace velmora::print {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// The @page rule asks for A4, which the last test looks for in the real browser's output. The
// script renderers never lay the page out, so for them it is just valid input.
constexpr std::string_view kPage =
    "<!DOCTYPE html><html><head><meta charset=\"utf-8\" /><style>@page{size:A4;margin:14mm}"
    "body{background:#eee}</style></head><body><main style=\"display:grid\">Factura</main></body></html>";

// Reverses the URL encoding so the page a script received can be compared byte for byte with the
// page sent. The two bytes of "Ñ", "%C3%91", come back as 0xC3 0x91. A '%' with fewer than two
// characters after it is copied as it stands.
std::string percent_decoded(std::string_view text) {
  std::string out;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '%' && i + 2 < text.size()) {
      out += static_cast<char>(std::stoi(std::string(text.substr(i + 1, 2)), nullptr, 16));
      // Together with the loop's own increment this moves three characters on, past the '%' and
      // both digits.
      i += 2;
    } else {
      out += text[i];
    }
  }
  return out;
}

// A file that cannot be opened gives an empty string, not an error. The wait for the killed child
// depends on that: once the process is gone, its stat file reads as empty.
std::string read_text(const fs::path& path) {
  std::ifstream in(path);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// A loopback listener that counts the connections it is offered.
class CountingListener {
 public:
  // The port is left at zero in the address, so the kernel picks a free one and getsockname reads
  // it back. If a step fails, port_ stays 0 and no thread starts; the test must check port()
  // before it trusts a count of zero.
  CountingListener() {
    fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t size = sizeof address;
    if (fd_ < 0 || ::bind(fd_, reinterpret_cast<sockaddr*>(&address), size) != 0 || ::listen(fd_, 16) != 0 ||
        ::getsockname(fd_, reinterpret_cast<sockaddr*>(&address), &size) != 0) {
      return;
    }
    port_ = ntohs(address.sin_port);
    thread_ = std::thread([this] {
      while (!stop_) {
        // The 20 ms timeout makes the loop look at stop_ regularly, so the destructor does not
        // wait for a connection that may never come.
        pollfd p{fd_, POLLIN, 0};
        if (::poll(&p, 1, 20) <= 0) continue;
        // The socket is non-blocking, so if the waiting connection disappears after poll, accept
        // returns an error and the loop goes on.
        const int peer = ::accept(fd_, nullptr, nullptr);
        if (peer < 0) continue;
        ++accepted_;
        ::close(peer);
      }
    });
  }
  ~CountingListener() {
    // The order matters: the thread uses fd_ until it is joined, so the descriptor may be closed
    // only after the join. Closed earlier, its number could be reused while the thread still polls
    // it.
    stop_ = true;
    if (thread_.joinable()) thread_.join();
    if (fd_ >= 0) ::close(fd_);
  }
  int port() const { return port_; }
  int accepted() const { return accepted_; }

 private:
  int fd_ = -1;
  int port_ = 0;
  // Written by the destructor's thread and read by the listener's, hence atomic; accepted_ crosses
  // threads the other way.
  std::atomic<bool> stop_{false};
  std::atomic<int> accepted_{0};
  std::thread thread_;
};

// A private temporary folder (TMPDIR) holding the stand-in renderers.
class HtmlPdf : public ::testing::Test {
 protected:
  fs::path root;
  fs::path tmp;

  void SetUp() override {
    // mkdtemp replaces the X's in place, so it needs a writable buffer, and root is taken from the
    // same string afterwards. The path is worked out before TMPDIR changes.
    std::string pattern = (fs::temp_directory_path() / "velmora-html-pdf-test-XXXXXX").string();
    ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
    root = pattern;
    tmp = root / "tmp";
    fs::create_directories(tmp);
    // The old value is copied into a string because setenv may invalidate the pointer getenv
    // returned. An unset variable is kept as nullopt, so TearDown can unset it again and not leave
    // it empty.
    old_tmpdir_ = std::getenv("TMPDIR") ? std::optional<std::string>(std::getenv("TMPDIR")) : std::nullopt;
    ::setenv("TMPDIR", tmp.c_str(), 1);
  }
  void TearDown() override {
    if (old_tmpdir_) ::setenv("TMPDIR", old_tmpdir_->c_str(), 1);
    else ::unsetenv("TMPDIR");
    // With an error code remove_all does not throw for a file it cannot delete, so a failed
    // cleanup does not fail the test.
    std::error_code ignored;
    fs::remove_all(root, ignored);
  }

  // A shell script renderer; $out is the --print-to-pdf path, $src the page's URL.
  HtmlPdfOptions stand_in(const std::string& name, const std::string& body,
                          std::chrono::milliseconds limit = 20'000ms) {
    const auto path = root / name;
    // The stream is a temporary, closed at the end of this statement. That has to happen before
    // the script is run, since Linux refuses to execute a file still open for writing. Each script
    // also saves its arguments in "<name>.args" before its body runs.
    std::ofstream(path) << "#!/bin/sh\nfor a in \"$@\"; do case \"$a\" in --print-to-pdf=*) out=\"${a#--print-to-pdf=}\";; "
                           "data:*) src=\"$a\";; esac; done\necho \"$@\" > \""
                        << (root / (name + ".args")).string() << "\"\n"
                        << body << "\n";
    fs::permissions(path, fs::perms::owner_all);
    return HtmlPdfOptions{path.string(), limit};
  }
  bool temp_is_empty() const { return fs::is_empty(tmp); }

 private:
  std::optional<std::string> old_tmpdir_;
};

TEST_F(HtmlPdf, StandInRenderersAndTheirFailures) {
  // The URL goes through '%s' because it is full of percent signs that printf would otherwise read
  // as formats. In the second call "%%" prints a single '%'.
  auto writer = stand_in("writer", "printf '%s' \"$src\" > \"" + (root / "page.url").string() + "\"\nprintf '%%PDF-1.7 x' > \"$out\"");
  // The added paragraph holds characters that a URL would misread or that need encoding: a percent
  // sign, '#', '?', spaces, a newline, a tab and non-ASCII letters.
  const std::string page = std::string(kPage) + "<p>100% #1 ?a Dirección\n\tÑ</p>";
  auto pdf = render_html_to_pdf(std::string("\n\n  ") + page + "\n", writer);
  ASSERT_TRUE(pdf.ok()) << pdf.error();
  EXPECT_EQ(std::string(pdf->begin(), pdf->end()), "%PDF-1.7 x");
  const auto url = read_text(root / "page.url");
  constexpr std::string_view kScheme = "data:text/html;charset=utf-8,";
  ASSERT_TRUE(url.starts_with(kScheme)) << url;
  // A raw '#' would start a fragment and cut the page short. The search begins after the scheme,
  // so only the page part is judged.
  EXPECT_EQ(url.find_first_of(" \n\t#?", kScheme.size()), std::string::npos) << url;
  EXPECT_EQ(percent_decoded(url.substr(kScheme.size())), page);  // trimmed
  const auto args = read_text(root / "writer.args");
  // One search over the joined arguments fixes both the switches and their order. "<-loopback>"
  // takes away Chromium's built-in exception for local addresses, so those requests go to the
  // proxy too.
  EXPECT_NE(args.find("--headless --disable-gpu --no-pdf-header-footer --proxy-server=127.0.0.1:9 "
                      "--proxy-bypass-list=<-loopback> --user-data-dir="),
            std::string::npos);
  EXPECT_NE(args.find("/velmora-invoice-"), std::string::npos);
  // The switch must be there exactly when running as root, where Chromium will not start with its
  // sandbox on.
  EXPECT_EQ(args.find("--no-sandbox") != std::string::npos, ::geteuid() == 0);
  EXPECT_TRUE(temp_is_empty());

  struct Case {
    const char* name;
    std::string html;
    HtmlPdfOptions options;
    std::string error;
  };
  // The first three cases fail on the page or the program path, the others on what the script
  // does. The large page has 130 * 1024 = 133,120 filler bytes, above the 131,072 that Linux
  // allows for a single argument with 4 KiB pages. The sleeper runs its sleep in the background to
  // record the child's id, then waits past its 1 s limit.
  const Case cases[] = {
      {"blank page", " \n\t", writer, "html is required"},
      {"past one argument", std::string(kPage) + std::string(130 * 1024, 'x'), writer,
       "html page is too large for the PDF renderer"},
      {"missing program", std::string(kPage), HtmlPdfOptions{(root / "nowhere").string()},
       "html PDF renderer is not installed: " + (root / "nowhere").string()},
      {"writes nothing", std::string(kPage), stand_in("silent", "exit 0"), "html PDF renderer ended without a result"},
      {"fails", std::string(kPage), stand_in("failing", "echo broken >&2\nexit 3"),
       "html PDF renderer ended without a result"},
      {"empty file", std::string(kPage), stand_in("empty", ": > \"$out\""), "html PDF renderer ended without a result"},
      {"sleeps", std::string(kPage), stand_in("sleeper", "sleep 30 &\necho $! > \"" + (root / "child").string() + "\"\nwait", 1'000ms),
       "html PDF render timed out after 1 s"},
  };
  for (const auto& c : cases) {
    const auto started = std::chrono::steady_clock::now();
    auto failed = render_html_to_pdf(c.html, c.options);
    ASSERT_FALSE(failed.ok()) << c.name;
    EXPECT_EQ(failed.error(), c.error) << c.name;
    EXPECT_LT(std::chrono::steady_clock::now() - started, 15s) << c.name;  // never the sleeper's 30 s
    // Failed renders must clean up as well as successful ones, so this is checked after every
    // case.
    EXPECT_TRUE(temp_is_empty()) << c.name;
  }
  // The sleeper's own child went with its process group.
  const auto child = read_text(root / "child");
  ASSERT_FALSE(child.empty());
  // SIGKILL is acted on when the process next runs: give a loaded machine time.
  const auto stat_path = fs::path("/proc") / child.substr(0, child.find('\n')) / "stat";
  // In /proc stat the state letter follows the command name in parentheses, so ") Z " means a
  // zombie: killed, but not yet collected by its parent. The loop allows 100 waits of 50 ms, about
  // 5 s, and either a zombie or a vanished process counts as ended.
  std::string stat = read_text(stat_path);
  for (int i = 0; i < 100 && !stat.empty() && stat.find(") Z ") == std::string::npos; ++i) {
    std::this_thread::sleep_for(50ms);
    stat = read_text(stat_path);
  }
  EXPECT_TRUE(stat.empty() || stat.find(") Z ") != std::string::npos) << stat;
}

TEST_F(HtmlPdf, AtMostTwoRendersAtOnce) {
  const auto log = (root / "log").string();
  auto slow = stand_in("slow", "echo start >> \"" + log + "\"\nsleep 0.3\necho end >> \"" + log +
                                   "\"\nprintf '%%PDF-1.7' > \"$out\"");
  std::vector<std::future<TextResult<std::vector<std::uint8_t>>>> renders;
  for (int i = 0; i < 4; ++i) {
    // Without launch::async the library could defer the calls and run them one by one inside
    // get(), and nothing would overlap.
    renders.push_back(std::async(std::launch::async, [&] { return render_html_to_pdf(kPage, slow); }));
  }
  for (auto& r : renders) EXPECT_TRUE(r.get().ok());
  // Replays the log as a running count. The lines start, start, end, start give 1, 2, 1, 2, so the
  // peak is 2. Asking for exactly 2 checks that renders do overlap as well as that they are
  // capped.
  int running = 0, most = 0;
  std::istringstream lines(read_text(log));
  for (std::string line; std::getline(lines, line);) {
    running += line == "start" ? 1 : -1;
    most = std::max(most, running);
  }
  EXPECT_EQ(most, 2);
  EXPECT_TRUE(temp_is_empty());

  // A slot wait counts toward the limit.
  auto sleeper = stand_in("hold", "sleep 5", 3000ms);
  auto a = std::async(std::launch::async, [&] { return render_html_to_pdf(kPage, sleeper); });
  auto b = std::async(std::launch::async, [&] { return render_html_to_pdf(kPage, sleeper); });
  // Gives both holders time to take the two slots before the third render asks for one.
  std::this_thread::sleep_for(100ms);
  const auto started = std::chrono::steady_clock::now();
  auto waited = render_html_to_pdf(kPage, HtmlPdfOptions{slow.renderer, 300ms});
  EXPECT_LT(std::chrono::steady_clock::now() - started, 2500ms);  // well before a slot frees at 3 s
  ASSERT_FALSE(waited.ok());
  // The limit here was 300 ms, yet the text says 1 s: a part of a second is not reported as 0.
  EXPECT_EQ(waited.error(), "html PDF render timed out after 1 s");
  EXPECT_FALSE(a.get().ok());
  EXPECT_FALSE(b.get().ok());
}

TEST_F(HtmlPdf, StartedRenderAnswersOnItsOwnThread) {
  auto writer = stand_in("writer", "printf '%%PDF-1.7' > \"$out\"");
  // The callback runs on another thread, so its thread id and outcome travel through a promise,
  // and get() below blocks until they arrive.
  std::promise<std::pair<std::thread::id, bool>> answered;
  start_html_pdf_render(std::string(kPage), writer, [&](TextResult<std::vector<std::uint8_t>> pdf) {
    answered.set_value({std::this_thread::get_id(), pdf.ok()});
  });
  const auto [thread, ok] = answered.get_future().get();
  EXPECT_TRUE(thread != std::this_thread::get_id());
  EXPECT_TRUE(ok);
}

TEST_F(HtmlPdf, StaleFoldersArePrunedAndHeldOnesKept) {
  // One folder has the prefix and no lock, one has the prefix and a lock, and one has another
  // prefix. Only the first may go in the first prune.
  const auto stale = tmp / "velmora-pdf-stale1";
  const auto held = tmp / "velmora-pdf-held01";
  const auto other = tmp / "velmora-export-keep";
  for (const auto& folder : {stale, held, other}) {
    fs::create_directories(folder / "profile");
    std::ofstream(folder / "invoice.html") << "<p>client</p>";
  }
  // A flock belongs to the open file description, so a lock taken here also blocks a separate open
  // of the folder in this same process.
  const int lock = ::open(held.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  ASSERT_GE(lock, 0);
  ASSERT_EQ(::flock(lock, LOCK_EX), 0);  // as a running render holds its folder

  EXPECT_EQ(prune_stale_html_pdf_folders(), 1u);
  EXPECT_FALSE(fs::exists(stale));
  EXPECT_TRUE(fs::exists(held / "invoice.html"));
  EXPECT_TRUE(fs::exists(other / "invoice.html"));
  ::close(lock);
  // Closing the descriptor dropped the lock, so the folder now counts as stale. The count is 1
  // because the export folder is still passed over.
  EXPECT_EQ(prune_stale_html_pdf_folders(), 1u);
  EXPECT_FALSE(fs::exists(held));
}

// Another backend starting up while a render has made its folder and not yet
// locked it: the prune leaves the folder, the render goes on.
TEST_F(HtmlPdf, PruneLeavesAFolderARenderIsMaking) {
  const auto stale = tmp / "velmora-pdf-stale1";
  fs::create_directories(stale / "profile");
  auto writer = stand_in("writer", "printf '%%PDF-1.7' > \"$out\"");
  // Stays empty unless the hook runs, so the later comparison with 0 also proves that the hook was
  // called.
  std::optional<std::size_t> pruned;
  std::size_t folders = 0;
  writer.on_folder_made = [&] {
    pruned = prune_stale_html_pdf_folders();
    for (const auto& entry : fs::directory_iterator(tmp))
      folders += entry.path().filename().string().starts_with("velmora-pdf-");
  };
  auto pdf = render_html_to_pdf(kPage, writer);
  ASSERT_TRUE(pdf.ok()) << pdf.error();
  EXPECT_EQ(std::string(pdf->begin(), pdf->end()), "%PDF-1.7");
  EXPECT_EQ(pruned, 0u);
  EXPECT_EQ(folders, 2u);  // the render's and the stale one, kept for a later start-up
  // With the render finished, the same folder that was spared before is now removed, and the
  // render's own folder is already gone.
  EXPECT_EQ(prune_stale_html_pdf_folders(), 1u);
  EXPECT_TRUE(temp_is_empty());
}

TEST_F(HtmlPdf, InstalledBrowserReachesNoAddressAndNoFile) {
  const auto options = HtmlPdfOptions{std::string(kDefaultHtmlPdfRenderer)};
  if (::access(options.renderer.c_str(), X_OK) != 0) GTEST_SKIP() << "no headless browser installed";
  if (::access("/usr/bin/pdftotext", X_OK) != 0) GTEST_SKIP() << "no pdftotext installed";
  CountingListener listener;
  ASSERT_NE(listener.port(), 0);
  const auto secret = root / "secret.txt";
  std::ofstream(secret) << "SECRETO-LOCAL";
  const auto address = fmt::format("127.0.0.1:{}", listener.port());
  // The page tries a stylesheet, images, frames and script fetches, by address, by the name
  // localhost and by file URL. It goes through fmt, so any literal brace added to the text must be
  // doubled.
  const auto page = fmt::format(
      "<!DOCTYPE html><html><head><meta charset=\"utf-8\" /><link rel=\"stylesheet\" href=\"http://{0}/css\">"
      "</head><body><p>Factura visible</p><img src=\"http://{0}/img\"><img src=\"http://localhost:{1}/img\">"
      "<img src=\"file://{2}\"><iframe src=\"file:///etc/passwd\"></iframe><iframe src=\"file://{2}\"></iframe>"
      "<iframe src=\"http://{0}/frame\"></iframe><script>fetch('http://{0}/fetch');"
      "fetch('file:///etc/passwd').then(r => r.text()).then(t => document.body.append(t));</script></body></html>",
      address, listener.port(), secret.string());
  auto pdf = render_html_to_pdf(page, options);
  ASSERT_TRUE(pdf.ok()) << pdf.error();
  const auto file = root / "out.pdf";
  std::ofstream(file, std::ios::binary).write(reinterpret_cast<const char*>(pdf->data()),
                                              static_cast<std::streamsize>(pdf->size()));
  const auto text_file = root / "out.txt";
  ASSERT_EQ(std::system(("/usr/bin/pdftotext '" + file.string() + "' '" + text_file.string() + "'").c_str()), 0);
  const auto text = read_text(text_file);
  // Shows that the page was really rendered; without it the two absence checks below would pass on
  // a blank PDF.
  EXPECT_NE(text.find("Factura visible"), std::string::npos) << text;
  EXPECT_EQ(text.find("root:"), std::string::npos) << text;
  EXPECT_EQ(text.find("SECRETO-LOCAL"), std::string::npos) << text;
  std::this_thread::sleep_for(100ms);  // a connection still on its way
  EXPECT_EQ(listener.accepted(), 0);
  EXPECT_TRUE(temp_is_empty());
}

TEST_F(HtmlPdf, InstalledBrowserRendersAnA4Page) {
  const auto options = HtmlPdfOptions{std::string(kDefaultHtmlPdfRenderer)};
  if (::access(options.renderer.c_str(), X_OK) != 0) GTEST_SKIP() << "no headless browser installed";
  auto pdf = render_html_to_pdf(kPage, options);
  ASSERT_TRUE(pdf.ok()) << pdf.error();
  // An assertion and not an expectation, because the next line steps four bytes into the data.
  ASSERT_GT(pdf->size(), 4u);
  EXPECT_EQ(std::string(pdf->begin(), pdf->begin() + 4), "%PDF");
  EXPECT_TRUE(temp_is_empty());
  // A plain return keeps the checks above as a pass, where a skip would report the whole test as
  // skipped.
  if (::access("/usr/bin/pdfinfo", X_OK) != 0) return;
  const auto file = root / "out.pdf";
  std::ofstream(file, std::ios::binary).write(reinterpret_cast<const char*>(pdf->data()),
                                              static_cast<std::streamsize>(pdf->size()));
  const auto info = root / "info.txt";
  ASSERT_EQ(std::system(("/usr/bin/pdfinfo '" + file.string() + "' > '" + info.string() + "'").c_str()), 0);
  const auto text = read_text(info);
  EXPECT_NE(text.find("(A4)"), std::string::npos) << text;
  EXPECT_NE(text.find("Pages:           1"), std::string::npos) << text;
}

}  // namespace
}  // namespace velmora::print
