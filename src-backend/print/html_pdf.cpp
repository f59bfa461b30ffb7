#include "print/html_pdf.hpp"

#include <fcntl.h>
#include <signal.h>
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
#include "base/text.hpp"

namespace velmora::print {
namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

constexpr unsigned kMaxRenders = 2;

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

// Removes the folder and everything in it when the render ends.
struct TempFolder {
  fs::path path;
  ~TempFolder() {
    std::error_code ignored;
    if (!path.empty()) fs::remove_all(path, ignored);
  }
};

std::string timed_out(const HtmlPdfOptions& options) {
  return fmt::format("html PDF render timed out after {} s", (options.time_limit.count() + 999) / 1000);
}

TextResult<fs::path> make_temp_folder() {
  std::error_code ec;
  auto base = fs::temp_directory_path(ec);
  if (ec) return Failure{"temporary folder is unavailable: " + ec.message()};
  std::string pattern = (base / "velmora-pdf-XXXXXX").string();
  if (!::mkdtemp(pattern.data())) return Failure{std::string("temporary folder cannot be created")};
  return fs::path(pattern);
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
  const auto deadline = Clock::now() + options.time_limit;
  SlotHold slot{render_slots().acquire_until(deadline)};
  if (!slot.held) return Failure{timed_out(options)};

  TempFolder folder;
  VELMORA_ASSIGN_OR_RETURN(folder.path, make_temp_folder());
  VELMORA_ASSIGN_OR_RETURN(const auto id, random_uuid_v4_hex());
  const auto source = folder.path / "invoice.html";
  const auto output = folder.path / fmt::format("velmora-invoice-{}.pdf", id);
  {
    std::ofstream out(source, std::ios::binary);
    out.write(page.data(), static_cast<std::streamsize>(page.size()));
    if (!out.flush()) return Failure{std::string("html PDF source cannot be written")};
  }
  std::vector<std::string> args{options.renderer,
                                "--headless",
                                "--disable-gpu",
                                "--no-pdf-header-footer",
                                "--user-data-dir=" + (folder.path / "profile").string(),
                                "--print-to-pdf=" + output.string()};
  if (::geteuid() == 0) args.push_back("--no-sandbox");
  args.push_back("file://" + source.string());
  VELMORA_ASSIGN_OR_RETURN(const auto pid, spawn_renderer(args));
  if (!wait_for_renderer(pid, deadline)) return Failure{timed_out(options)};
  auto bytes = read_file(output);
  if (bytes.empty()) return Failure{std::string("html PDF renderer ended without a result")};
  return bytes;
}

void start_html_pdf_render(std::string html, HtmlPdfOptions options, HtmlPdfDone done) {
  try {
    std::thread([html = std::move(html), options = std::move(options), done]() mutable {
      done(render_html_to_pdf(html, options));
    }).detach();
  } catch (const std::system_error& e) {
    done(Failure{std::string("html PDF render thread cannot be started: ") + e.what()});
  }
}

}  // namespace velmora::print
