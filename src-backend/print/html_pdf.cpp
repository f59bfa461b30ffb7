#include "print/html_pdf.hpp"

#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <condition_variable>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <mutex>
#include <system_error>
#include <thread>

#include <fmt/format.h>

#include "base/secure_random.hpp"
#include "base/task_boundary.hpp"
#include "base/text.hpp"

namespace velmora::print {
namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

constexpr unsigned kMaxRenders = 2;
constexpr std::string_view kFolderPrefix = "velmora-pdf-";
// The kernel's bound on one argument, its terminating NUL included.
constexpr std::size_t kMaxArgumentBytes = 128 * 1024;

// Process-wide render slots.
class RenderSlots {
 public:
  bool acquire_until(Clock::time_point deadline) {
    std::unique_lock lock(mutex_);
    if (!changed_.wait_until(lock, deadline, [&] { return busy_ < kMaxRenders; })) return false;
    ++busy_;
    return true;
  }
  void release() {
    {
      std::lock_guard lock(mutex_);
      --busy_;
    }
    changed_.notify_one();
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  unsigned busy_ = 0;
};

RenderSlots& render_slots() {
  static RenderSlots slots;
  return slots;
}

struct SlotHold {
  bool held = false;
  ~SlotHold() {
    if (held) render_slots().release();
  }
};

// Removes the folder and everything in it when the render ends. While the
// render runs the folder is locked, so a start-up prune leaves it alone.
struct TempFolder {
  fs::path path;
  int lock = -1;
  ~TempFolder() {
    std::error_code ignored;
    if (!path.empty()) fs::remove_all(path, ignored);
    if (lock >= 0) ::close(lock);
  }
};

// An exclusive lock on the folder, held by an open descriptor; -1 when taken.
int lock_folder(const fs::path& path, int mode) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return -1;
  if (::flock(fd, LOCK_EX | mode) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

// The page as a data: URL, whose opaque origin cannot load file:// nor
// navigate to it. Bytes outside a plain set are percent-encoded.
std::string page_url(std::string_view page) {
  static constexpr std::string_view kPlain = "-._~!$&'()*+,;=:@/<>\"{}[]|^";
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string url = "data:text/html;charset=utf-8,";
  url.reserve(url.size() + page.size() + page.size() / 8);
  for (const char c : page) {
    const auto b = static_cast<unsigned char>(c);
    if ((b >= '0' && b <= '9') || (b >= 'A' && b <= 'Z') || (b >= 'a' && b <= 'z') ||
        kPlain.find(c) != std::string_view::npos) {
      url += c;
    } else {
      url += '%';
      url += kHex[b >> 4];
      url += kHex[b & 0xF];
    }
  }
  return url;
}

std::string timed_out(const HtmlPdfOptions& options) {
  return fmt::format("html PDF render timed out after {} s", (options.time_limit.count() + 999) / 1000);
}

// A lock on the temporary folder itself, held by an open descriptor (closed
// when it goes): renders take it shared while they make and lock their
// folder, the prune exclusive while it tests one, so the prune never meets a
// folder that is made and not yet locked.
struct BaseLock {
  int fd = -1;
  BaseLock() = default;
  BaseLock(const BaseLock&) = delete;
  BaseLock& operator=(const BaseLock&) = delete;
  ~BaseLock() {
    if (fd >= 0) ::close(fd);
  }
};

int open_base(const fs::path& base) { return ::open(base.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC); }

// The folder made and locked under the shared lock, waited for until the
// deadline (the prune holds its side only while it tests one folder). Where
// the temporary folder takes no lock the folder is made without it.
TextResult<void> make_locked_temp_folder(TempFolder& folder, const HtmlPdfOptions& options,
                                         Clock::time_point deadline) {
  std::error_code ec;
  auto base = fs::temp_directory_path(ec);
  if (ec) return Failure{"temporary folder is unavailable: " + ec.message()};
  BaseLock shared;
  shared.fd = open_base(base);
  while (shared.fd >= 0 && ::flock(shared.fd, LOCK_SH | LOCK_NB) != 0) {
    if (errno != EWOULDBLOCK && errno != EINTR) break;
    if (Clock::now() >= deadline) return Failure{timed_out(options)};
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  std::string pattern = (base / (std::string(kFolderPrefix) + "XXXXXX")).string();
  if (!::mkdtemp(pattern.data())) return Failure{std::string("temporary folder cannot be created")};
  folder.path = pattern;
  if (options.on_folder_made) options.on_folder_made();
  folder.lock = lock_folder(folder.path, LOCK_NB);
  if (folder.lock < 0) return Failure{std::string("temporary folder cannot be locked")};
  return {};
}

// Starts the renderer in a process group of its own that dies with the backend.
TextResult<pid_t> spawn_renderer(const std::vector<std::string>& args) {
  std::vector<char*> argv;
  for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  const pid_t parent = ::getpid();
  const pid_t pid = ::fork();
  if (pid < 0) return Failure{std::string("html PDF renderer cannot be started")};
  if (pid == 0) {
    ::setpgid(0, 0);
    ::prctl(PR_SET_PDEATHSIG, SIGKILL);
    if (::getppid() != parent) ::_exit(127);
    const int null = ::open("/dev/null", O_RDWR);
    if (null >= 0) {
      ::dup2(null, 0);
      ::dup2(null, 1);
      ::dup2(null, 2);
    }
    ::execv(argv[0], argv.data());
    ::_exit(127);
  }
  ::setpgid(pid, pid);  // also from here, so the group exists before any kill
  return pid;
}

// Waits for the child until the deadline; past it, kills its group. True when it ended in time.
bool wait_for_renderer(pid_t pid, Clock::time_point deadline) {
  int status = 0;
  auto pause = std::chrono::milliseconds(2);
  while (true) {
    const pid_t done = ::waitpid(pid, &status, WNOHANG);
    if (done == pid || (done < 0 && errno != EINTR)) break;
    if (Clock::now() >= deadline) {
      ::kill(-pid, SIGKILL);
      while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
      }
      return false;
    }
    std::this_thread::sleep_for(pause);
    pause = std::min(pause * 2, std::chrono::milliseconds(20));
  }
  ::kill(-pid, SIGKILL);  // helpers the browser left behind
  return true;
}

std::vector<std::uint8_t> read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return {};
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

}  // namespace

std::string html_pdf_renderer_path() {
  const char* set = std::getenv(std::string(kHtmlPdfRendererSetting).c_str());
  return set && *set ? std::string(set) : std::string(kDefaultHtmlPdfRenderer);
}

HtmlPdfOptions default_html_pdf_options() { return HtmlPdfOptions{html_pdf_renderer_path()}; }

TextResult<std::vector<std::uint8_t>> render_html_to_pdf(std::string_view html, const HtmlPdfOptions& options) {
  const auto page = trim_white_space(html);
  if (page.empty()) return Failure{std::string("html is required")};
  if (::access(options.renderer.c_str(), X_OK) != 0) {
    return Failure{fmt::format("html PDF renderer is not installed: {}", options.renderer)};
  }
  auto url = page_url(page);
  if (url.size() >= kMaxArgumentBytes) return Failure{std::string("html page is too large for the PDF renderer")};
  const auto deadline = Clock::now() + options.time_limit;
  SlotHold slot{render_slots().acquire_until(deadline)};
  if (!slot.held) return Failure{timed_out(options)};

  TempFolder folder;
  VELMORA_TRY(make_locked_temp_folder(folder, options, deadline));
  VELMORA_ASSIGN_OR_RETURN(const auto id, random_uuid_v4_hex());
  const auto output = folder.path / fmt::format("velmora-invoice-{}.pdf", id);
  // A proxy that goes nowhere, loopback included: the page reaches no address.
  std::vector<std::string> args{options.renderer,
                                "--headless",
                                "--disable-gpu",
                                "--no-pdf-header-footer",
                                "--proxy-server=127.0.0.1:9",
                                "--proxy-bypass-list=<-loopback>",
                                "--user-data-dir=" + (folder.path / "profile").string(),
                                "--print-to-pdf=" + output.string()};
  if (::geteuid() == 0) args.push_back("--no-sandbox");
  args.push_back(std::move(url));
  VELMORA_ASSIGN_OR_RETURN(const auto pid, spawn_renderer(args));
  if (!wait_for_renderer(pid, deadline)) return Failure{timed_out(options)};
  auto bytes = read_file(output);
  if (bytes.empty()) return Failure{std::string("html PDF renderer ended without a result")};
  return bytes;
}

std::size_t prune_stale_html_pdf_folders() {
  std::error_code ec;
  const auto base = fs::temp_directory_path(ec);
  if (ec) return 0;
  BaseLock exclusive;
  exclusive.fd = open_base(base);
  if (exclusive.fd < 0) return 0;
  std::size_t removed = 0;
  for (fs::directory_iterator it(base, ec), end; !ec && it != end; it.increment(ec)) {
    const auto name = it->path().filename().string();
    std::error_code entry;
    if (!name.starts_with(kFolderPrefix) || it->is_symlink(entry) || !it->is_directory(entry)) continue;
    if (::flock(exclusive.fd, LOCK_EX | LOCK_NB) != 0) continue;  // a render is making its folder: next start-up
    const int lock = lock_folder(it->path(), LOCK_NB);
    ::flock(exclusive.fd, LOCK_UN);
    if (lock < 0) continue;  // a render in progress, or not ours
    std::error_code ignored;
    if (fs::remove_all(it->path(), ignored) > 0) ++removed;
    ::close(lock);
  }
  return removed;
}

void start_html_pdf_render(std::string html, HtmlPdfOptions options, HtmlPdfDone done) {
  try {
    std::thread([html = std::move(html), options = std::move(options), done]() mutable {
      // A render that throws answers its failure; the process goes on.
      TextResult<std::vector<std::uint8_t>> out = Failure{std::string("html PDF render failed")};
      try {
        out = render_html_to_pdf(html, options);
      } catch (...) {
        out = Failure{"html PDF render failed: " + exception_text(std::current_exception())};
      }
      run_guarded("html PDF render", [&] { done(std::move(out)); });
    }).detach();
  } catch (const std::system_error& e) {
    done(Failure{std::string("html PDF render thread cannot be started: ") + e.what()});
  }
}

}  // namespace velmora::print
