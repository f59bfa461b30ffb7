// Harness of the end-to-end tests (compiled into the test program only).
#include "src-card-terminal/bridge_program_harness.hpp"

#if !defined(_WIN32)

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <csignal>
#include <cstdlib>
#include <fstream>
#include <sstream>

namespace velmora::card_terminal::testing {
namespace fs = std::filesystem;

BridgeFolder::BridgeFolder(const std::string& library) {
  std::string pattern = (fs::temp_directory_path() / "velmora-card-XXXXXX").string();
  dir = ::mkdtemp(pattern.data());
  fs::copy_file(VELMORA_CARD_TERMINAL_PROGRAM, dir / "velmora-pos-card-terminal");
  if (!library.empty()) fs::copy_file(library, dir / "libdllTpvpcLatente.so");
  std::ofstream(dir / "script");
}

BridgeFolder::~BridgeFolder() {
  std::error_code ec;
  fs::remove_all(dir, ec);
}

void BridgeFolder::script(const std::vector<std::string>& lines) const {
  std::ofstream out(dir / "script", std::ios::binary);
  for (const auto& line : lines) out << line << '\n';
}

std::vector<std::string> BridgeFolder::calls() const {
  std::ifstream in(dir / "calls.log", std::ios::binary);
  std::vector<std::string> lines;
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

BridgeProcess::BridgeProcess(const BridgeFolder& folder) : err_path_(folder.dir / "stderr.txt") {
  // A program that has ended must not take the test down with it.
  std::signal(SIGPIPE, SIG_IGN);
  int in_pipe[2];
  int out_pipe[2];
  if (::pipe(in_pipe) != 0 || ::pipe(out_pipe) != 0) throw std::runtime_error("pipe");
  const std::string program = (folder.dir / "velmora-pos-card-terminal").string();
  const std::string script = (folder.dir / "script").string();
  const std::string log = (folder.dir / "calls.log").string();
  pid_ = ::fork();
  if (pid_ == 0) {
    ::dup2(in_pipe[0], 0);
    ::dup2(out_pipe[1], 1);
    const int err = ::open(err_path_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    ::dup2(err, 2);
    ::close(in_pipe[0]);
    ::close(in_pipe[1]);
    ::close(out_pipe[0]);
    ::close(out_pipe[1]);
    ::setenv("VELMORA_TPVPC_SCRIPT", script.c_str(), 1);
    ::setenv("VELMORA_TPVPC_LOG", log.c_str(), 1);
    ::execl(program.c_str(), program.c_str(), "--ignored-argument", static_cast<char*>(nullptr));
    ::_exit(127);
  }
  ::close(in_pipe[0]);
  ::close(out_pipe[1]);
  in_fd_ = in_pipe[1];
  out_fd_ = out_pipe[0];
}

BridgeProcess::~BridgeProcess() {
  if (pid_ > 0) finish();
  if (out_fd_ >= 0) ::close(out_fd_);
}

void BridgeProcess::send(const std::string& bytes) {
  std::size_t done = 0;
  while (done < bytes.size()) {
    const auto n = ::write(in_fd_, bytes.data() + done, bytes.size() - done);
    if (n <= 0) return;
    done += static_cast<std::size_t>(n);
  }
}

std::string BridgeProcess::read_line() {
  for (;;) {
    const auto lf = buffered_.find('\n');
    if (lf != std::string::npos) {
      std::string line = buffered_.substr(0, lf);
      buffered_.erase(0, lf + 1);
      return line;
    }
    char chunk[4096];
    const auto n = ::read(out_fd_, chunk, sizeof chunk);
    if (n <= 0) {
      std::string rest;
      rest.swap(buffered_);
      return rest;
    }
    buffered_.append(chunk, static_cast<std::size_t>(n));
  }
}

std::string BridgeProcess::ask(const std::string& line) {
  send(line + "\n");
  return read_line();
}

void BridgeProcess::close_output() {
  if (out_fd_ >= 0) ::close(out_fd_);
  out_fd_ = -1;
}

int BridgeProcess::finish() {
  if (in_fd_ >= 0) {
    ::close(in_fd_);
    in_fd_ = -1;
  }
  if (pid_ <= 0) return -1;
  int status = 0;
  ::waitpid(pid_, &status, 0);
  pid_ = -1;
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

std::string BridgeProcess::errors() const {
  std::ifstream in(err_path_, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

std::string BridgeProcess::rest_of_output() {
  std::string rest = buffered_;
  buffered_.clear();
  char chunk[4096];
  for (;;) {
    const auto n = ::read(out_fd_, chunk, sizeof chunk);
    if (n <= 0) break;
    rest.append(chunk, static_cast<std::size_t>(n));
  }
  return rest;
}

}  // namespace velmora::card_terminal::testing

#endif
