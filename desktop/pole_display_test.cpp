// The pole display through a pty pair (socat): frames, checks and failures.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <boost/json/object.hpp>
#include <boost/json/serialize.hpp>

#include <filesystem>
#include <thread>

#include "desktop/shell_test_support.hpp"

namespace velmora::desktop {
namespace {

namespace fs = std::filesystem;
using boost::json::array;
using boost::json::object;
using boost::json::value;

std::string text(const value& v) { return boost::json::serialize(v); }

// A wrong answer is recorded as a failure without ending the test, and the caller gets a null
// value in its place.
value resolved(const value& answer) {
  EXPECT_TRUE(answer.is_object() && answer.as_object().contains("resolve")) << text(answer);
  return answer.is_object() && answer.as_object().contains("resolve") ? answer.at("resolve") : value();
}

// Two linked ptys: the shell writes to `display`, the test reads `reader`.
struct PtyPair {
  testing::TempDir dir;
  pid_t pid = -1;
  int reader_fd = -1;
  std::string display() const { return dir.path + "/display"; }
  std::string reader() const { return dir.path + "/reader"; }
  // Forks a socat that links the two ptys under names in `dir`. When socat does not start, nothing
  // is thrown: `reader_fd` stays negative and the test has to check it.
  PtyPair() {
    pid = ::fork();
    if (pid == 0) {
      const int null = ::open("/dev/null", O_RDWR);
      ::dup2(null, 1);
      ::dup2(null, 2);
      // Raw mode without echo passes the bytes unchanged, so CR LF arrives as written. With
      // ignoreeof socat outlives the shell's closing of the port, which lets one pair serve
      // several frames.
      const std::string a = "pty,raw,echo=0,ignoreeof,link=" + display();
      const std::string b = "pty,raw,echo=0,ignoreeof,link=" + reader();
      ::execlp("socat", "socat", a.c_str(), b.c_str(), static_cast<char*>(nullptr));
      ::_exit(127);
    }
    // The links appear some time after the fork; this waits at most 200 x 10 ms, about two
    // seconds, for both.
    for (int i = 0; i < 200 && !(fs::exists(display()) && fs::exists(reader())); ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    // Non-blocking, so a read can never hang the test; close-on-exec keeps the descriptor out of
    // the shell started later, and O_NOCTTY stops the pty from becoming the controlling terminal.
    reader_fd = ::open(reader().c_str(), O_RDONLY | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  }
  // The body runs before the members are destroyed, so socat has ended and been reaped by the time
  // `dir` goes.
  ~PtyPair() {
    if (reader_fd >= 0) ::close(reader_fd);
    if (pid > 0) {
      ::kill(pid, SIGTERM);
      ::waitpid(pid, nullptr, 0);
    }
  }
  // What arrived, waiting until `want` bytes came or a quiet half second.
  std::string read(std::size_t want) {
    std::string got;
    while (got.size() < want) {
      pollfd p{reader_fd, POLLIN, 0};
      // The 500 ms start anew with each chunk, so a slow frame is still read whole, and a short
      // one comes back as it is for the comparison to show.
      if (::poll(&p, 1, 500) <= 0) break;
      char buf[512];
      const ssize_t n = ::read(reader_fd, buf, sizeof buf);
      if (n <= 0) break;
      // A chunk may carry more than `want`; the surplus is kept, so extra bytes that came along
      // with the frame make the comparison fail.
      got.append(buf, static_cast<std::size_t>(n));
    }
    return got;
  }
};

bool have_socat() { return std::system("command -v socat >/dev/null 2>&1") == 0; }

value lines_args(array lines, std::string port, std::uint64_t baud, std::string mode) {
  return object{{"payload", object{{"lines", std::move(lines)}, {"port", std::move(port)}, {"baud_rate", baud},
                                   {"command_mode", std::move(mode)}}}};
}

TEST(PoleDisplay, WritesOneFramePerUpdate) {
  if (!have_socat()) GTEST_SKIP() << "socat missing";
  PtyPair pty;
  ASSERT_GE(pty.reader_fd, 0);
  testing::TempDir home;
  testing::ShellProcess shell(home.path);
  struct Case {
    array lines;
    std::string mode;
    std::string frame;
  };
  // Twenty characters of two bytes are exactly the 40 bytes a row may have.
  std::string twenty_two_byte;
  for (int i = 0; i < 20; ++i) twenty_two_byte += "é";
  // The escape bytes and "AB" are separate literals because A and B are hex digits: written
  // together, \x0c would take them into its own number.
  const Case cases[] = {
      {{"AB", "CD"}, "escpos", std::string("\x1b\x40\x0c" "AB\r\nCD")},
      {{"", "x", ""}, "plain_text", "\r\nx\r\n"},
      {{std::string(40, 'a')}, "plain_text", std::string(40, 'a')},
      {{twenty_two_byte}, "escpos", "\x1b\x40\x0c" + twenty_two_byte},
  };
  for (const auto& c : cases) {
    // The port is sent with spaces around it, which only works if the shell trims it before
    // opening.
    EXPECT_EQ(text(resolved(shell.call("publish_customer_display_usb_vfd_lines",
                                       lines_args(c.lines, "  " + pty.display() + " ", 9600, c.mode)))),
              R"({"data":true,"error":null})");
    EXPECT_EQ(pty.read(c.frame.size()), c.frame) << text(c.lines);
  }
  // The array form; members not named are ignored.
  value args = object{{"payload", array{array{"Z"}, pty.display(), 38400, "plain_text"}}};
  EXPECT_EQ(text(resolved(shell.call("publish_customer_display_usb_vfd_lines", args))), R"({"data":true,"error":null})");
  EXPECT_EQ(pty.read(1), "Z");
  args = lines_args({"Y"}, pty.display(), 19200, "plain_text");
  args.as_object()["payload"].as_object()["columns"] = 20;
  EXPECT_EQ(text(resolved(shell.call("publish_customer_display_usb_vfd_lines", args))), R"({"data":true,"error":null})");
  EXPECT_EQ(pty.read(1), "Y");
}

// Apart from the last two cases, where only the mode is wrong, each case also breaks the checks
// after the one it expects. The first has a blank port, speed 4800, no rows and mode "x", and must
// still answer with the port's code.
TEST(PoleDisplay, ChecksRunInOrderAndOpenNothing) {
  testing::TempDir home;
  testing::ShellProcess shell(home.path);
  // Nothing exists at this path, so a check that let the payload through would end in the open
  // failure with status 500 instead of the expected 400.
  const std::string missing = home.path + "/no-such-port";
  std::string twenty_one_two_byte;
  // 21 characters but 42 bytes, so this row is over the limit only when bytes are counted.
  for (int i = 0; i < 21; ++i) twenty_one_two_byte += "é";
  struct Case {
    value args;
    std::string code;
    std::string message;
  };
  const Case cases[] = {
      {lines_args({}, "  ", 4800, "x"), "CUSTOMER_DISPLAY_USB_VFD_PORT_REQUIRED", "customer display USB VFD port is required"},
      {lines_args({}, missing, 115200, "x"), "CUSTOMER_DISPLAY_USB_VFD_BAUD_RATE_INVALID",
       "customer display USB VFD baud rate is invalid"},
      {lines_args({}, missing, 9600, "x"), "CUSTOMER_DISPLAY_USB_VFD_LINES_INVALID",
       "customer display USB VFD lines must contain 1 to 4 rows"},
      {lines_args({"1", "2", "3", "4", "5"}, missing, 9600, "x"), "CUSTOMER_DISPLAY_USB_VFD_LINES_INVALID",
       "customer display USB VFD lines must contain 1 to 4 rows"},
      {lines_args({std::string(41, 'a')}, missing, 9600, "x"), "CUSTOMER_DISPLAY_USB_VFD_LINES_INVALID",
       "customer display USB VFD lines must not exceed 40 characters"},
      {lines_args({twenty_one_two_byte}, missing, 9600, "x"), "CUSTOMER_DISPLAY_USB_VFD_LINES_INVALID",
       "customer display USB VFD lines must not exceed 40 characters"},
      {lines_args({"a"}, missing, 9600, "ESCPOS"), "CUSTOMER_DISPLAY_USB_VFD_COMMAND_MODE_INVALID",
       "customer display USB VFD command mode is invalid"},
      {lines_args({"a"}, missing, 9600, " escpos"), "CUSTOMER_DISPLAY_USB_VFD_COMMAND_MODE_INVALID",
       "customer display USB VFD command mode is invalid"},
  };
  for (const auto& c : cases) {
    const value e = resolved(shell.call("publish_customer_display_usb_vfd_lines", c.args)).at("error");
    // Comparing the serialized text also fixes the order of the members, and `reason` has to
    // repeat the message.
    EXPECT_EQ(text(e), text(object{{"code", c.code}, {"message", c.message}, {"reason", c.message}, {"status", 400}}))
        << text(c.args);
  }
  // Opening fails for a missing port and for a file that is no serial port.
  testing::write_file(home.path + "/plain", "");
  for (const std::string& port : {missing, home.path + "/plain"}) {
    const value e = resolved(shell.call("publish_customer_display_usb_vfd_lines", lines_args({"a"}, port, 9600, "escpos")))
                        .at("error");
    EXPECT_EQ(e.at("code"), "CUSTOMER_DISPLAY_USB_VFD_OPEN_FAILED") << text(e);
    EXPECT_EQ(e.at("status"), 500);
  }
  // The open failure must leave the file untouched: not even the escpos control bytes may have
  // reached it.
  EXPECT_EQ(testing::read_file(home.path + "/plain"), "");
  // A fraction or a text for the speed is refused by the command layer.
  value bad = lines_args({"a"}, missing, 9600, "escpos");
  // Set on the finished object because lines_args takes only whole numbers.
  bad.as_object()["payload"].as_object()["baud_rate"] = 9600.5;
  EXPECT_TRUE(shell.call("publish_customer_display_usb_vfd_lines", bad).as_object().contains("reject"));
}

TEST(PoleDisplay, ListsPortsWithTheirNames) {
  testing::TempDir home;
  testing::ShellProcess shell(home.path);
  // A machine without serial ports gives an empty array, which passes: the loop then has nothing
  // to check.
  const value r = resolved(shell.call("list_customer_display_usb_vfd_ports"));
  ASSERT_TRUE(r.at("data").is_array()) << text(r);
  for (const auto& p : r.at("data").as_array()) {
    // Members in their record's order: the port's name, then the shown one.
    ASSERT_EQ(p.as_object().size(), 2u) << text(p);
    // Objects keep their insertion order, so the first member shows which name was put in first.
    EXPECT_EQ(std::string(p.as_object().begin()->key()), "port_name") << text(p);
    EXPECT_EQ(p.at("port_name"), p.at("display_name"));
    EXPECT_TRUE(std::string(p.at("port_name").as_string()).starts_with("/dev/"));
  }
}

}  // namespace
}  // namespace velmora::desktop
