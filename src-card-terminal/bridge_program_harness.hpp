#pragma once

// Test harness: runs the built bridge program from a private folder, with
// the stand-in vendor library beside it, and talks to it line by line.

#include <filesystem>
#include <string>
#include <vector>

namespace velmora::card_terminal::testing {

struct BridgeFolder {
  // `library` is copied beside the program under the vendor file name;
  // empty means no library.
  explicit BridgeFolder(const std::string& library);
  ~BridgeFolder();

  // Script lines for the stand-in ("pinpad 0 <reply>"), written as bytes.
  void script(const std::vector<std::string>& lines) const;
  // Calls logged by the stand-in, one a line.
  std::vector<std::string> calls() const;

  std::filesystem::path dir;
};

class BridgeProcess {
 public:
  explicit BridgeProcess(const BridgeFolder& folder);
  ~BridgeProcess();

  // Writes raw bytes to the program's standard input.
  void send(const std::string& bytes);
  // Writes one line and reads the answer line (without its LF).
  std::string ask(const std::string& line);
  // Reads one answer line; empty when the output ended.
  std::string read_line();
  // Closes the reading end of the program's standard output.
  void close_output();
  // Closes standard input and waits: the exit status.
  int finish();
  // Everything written to standard error (after finish).
  std::string errors() const;
  // Everything left on standard output (after finish).
  std::string rest_of_output();

 private:
  int pid_ = -1;
  int in_fd_ = -1;
  int out_fd_ = -1;
  std::string buffered_;
  std::filesystem::path err_path_;
};

}  // namespace velmora::card_terminal::testing
