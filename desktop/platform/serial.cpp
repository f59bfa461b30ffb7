/*
 * Lists the system's serial devices and sends one frame to one of them, blocking the caller's
 * thread. Nothing is kept between calls: each write opens the port, sets it up, sends, and leaves
 * the closing to the port object's destructor. Steps before the write report opened as false,
 * those from the write on report true, so a caller can tell a port that was never ready from a
 * frame that may be partly sent.
 */
#include "desktop/platform/serial.hpp"

#include <sys/ioctl.h>
#include <sys/stat.h>
#include <termios.h>

#include <boost/asio/io_context.hpp>
#include <boost/asio/serial_port.hpp>
#include <boost/asio/write.hpp>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>

namespace velmora::desktop::platform {
namespace {

namespace asio = boost::asio;
namespace fs = std::filesystem;

// A modem-line request that the device does not know (a pty) is no failure.
bool refused_by_device(int err) { return err == ENOTTY || err == EINVAL; }

}  // namespace

TextResult<std::vector<std::string>> list_serial_ports() {
  std::error_code ec;
  std::vector<std::string> names;
  for (fs::directory_iterator it("/sys/class/tty", ec), end; !ec && it != end; it.increment(ec)) {
    std::error_code entry;
    // Terminals without a device link, such as virtual consoles, are skipped. The check has its
    // own error code, so one unreadable entry does not end the walk.
    if (fs::exists(it->path() / "device", entry)) names.push_back(it->path().filename().string());
  }
  if (ec) return Failure{"serial ports cannot be listed: " + ec.message()};
  std::sort(names.begin(), names.end());
  for (auto& n : names) n = "/dev/" + n;
  return names;
}

Result<void, SerialWriteError> write_serial_frame(const std::string& port, std::uint32_t baud_rate,
                                                  std::string_view frame, std::chrono::milliseconds write_limit) {
  auto open_failed = [](std::string text) { return Failure{SerialWriteError{false, std::move(text)}}; };
  auto write_failed = [](std::string text) { return Failure{SerialWriteError{true, std::move(text)}}; };
  // "ttyS0" becomes "/dev/ttyS0"; "/dev/ttyUSB0" stays as it is.
  const std::string path = port.starts_with('/') ? port : "/dev/" + port;
  // Only a character device is opened: a page cannot make the shell open a file.
  struct stat st{};
  if (::stat(path.c_str(), &st) != 0) return open_failed(std::strerror(errno));
  if (!S_ISCHR(st.st_mode)) return open_failed(path + " is not a serial port");

  asio::io_context io;
  asio::serial_port serial(io);
  boost::system::error_code ec;
  serial.open(path, ec);  // read-write, no controlling terminal, raw mode
  if (ec) return open_failed(ec.message());
  const int fd = serial.native_handle();
  if (::ioctl(fd, TIOCEXCL) != 0 && !refused_by_device(errno)) return open_failed(std::strerror(errno));
  using sp = asio::serial_port_base;
  // Each setting is tried only while ec is clear, so the first failure is the one reported.
  serial.set_option(sp::baud_rate(baud_rate), ec);
  if (!ec) serial.set_option(sp::character_size(8), ec);
  if (!ec) serial.set_option(sp::parity(sp::parity::none), ec);
  if (!ec) serial.set_option(sp::stop_bits(sp::stop_bits::one), ec);
  if (!ec) serial.set_option(sp::flow_control(sp::flow_control::none), ec);
  if (ec) return open_failed(ec.message());
  termios tio{};
  if (::tcgetattr(fd, &tio) == 0) {
    tio.c_iflag &= ~static_cast<tcflag_t>(IXON | IXOFF | IXANY);
    tio.c_cflag |= CLOCAL;
    if (::tcsetattr(fd, TCSANOW, &tio) != 0) return open_failed(std::strerror(errno));
  }
  // Linux raises both lines on open, so they can only be dropped afterwards.
  int lines = TIOCM_DTR | TIOCM_RTS;
  if (::ioctl(fd, TIOCMBIC, &lines) != 0 && !refused_by_device(errno)) return open_failed(std::strerror(errno));

  boost::system::error_code result = asio::error::would_block;
  asio::async_write(serial, asio::buffer(frame.data(), frame.size()),
                    [&](const boost::system::error_code& e, std::size_t) { result = e; });
  io.run_for(write_limit);
  if (!io.stopped()) {
    // Time ran out with the write pending: closing cancels it, and the second run delivers its
    // handler while the locals it refers to still exist.
    serial.close(ec);
    io.run();
    return write_failed(boost::system::error_code(asio::error::timed_out).message());
  }
  if (result) return write_failed(result.message());
  // A completed write means only that the kernel took the bytes; this waits until they are sent,
  // before the port closes.
  if (::tcdrain(fd) != 0) return write_failed(std::strerror(errno));
  return {};
}

}  // namespace velmora::desktop::platform
