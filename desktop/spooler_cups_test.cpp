// Raw jobs through a private CUPS scheduler on loopback, whose one raw
// queue sends to a loopback listener.
#include <arpa/inet.h>
#include <cups/cups.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <openssl/evp.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <boost/json/object.hpp>
#include <boost/json/serialize.hpp>

#include <cstdio>
#include <thread>

#include "desktop/platform/spooler.hpp"
#include "desktop/shell_test_support.hpp"

namespace velmora::desktop {
namespace {

using boost::json::object;
using boost::json::value;

// Binding with port 0 lets the kernel choose a free port, which getsockname then reads back. The
// socket is closed before returning because cupsd has to bind the same port itself.
int free_port() {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof a;
  ::bind(fd, reinterpret_cast<sockaddr*>(&a), len);
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
  ::close(fd);
  return ntohs(a.sin_port);
}

// Start-up probe: a completed connect shows that something listens on the port. It sends nothing
// and closes at once.
bool connects(int port) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  a.sin_port = htons(static_cast<std::uint16_t>(port));
  const bool ok = ::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
  ::close(fd);
  return ok;
}

// Gives each test a cupsd of its own. The members are built before SetUp runs, so the receiver's
// port is known when printers.conf is written; they are destroyed after TearDown, so the folder
// outlives the scheduler that works in it.
struct PrivateCups : ::testing::Test {
  testing::TempDir dir;
  testing::LoopbackReceiver printer;
  int port = 0;
  // TearDown runs even after a skipped SetUp; the -1 then keeps it from signalling, as kill with
  // -1 would reach every process it may signal.
  pid_t pid = -1;

  void SetUp() override {
    if (::geteuid() != 0 || ::access("/usr/sbin/cupsd", X_OK) != 0) GTEST_SKIP() << "needs root and cupsd";
    ::chmod(dir.path.c_str(), 0755);  // the scheduler's user reads the spool
    port = free_port();
    const std::string& d = dir.path;
    for (const char* sub : {"/spool", "/cache", "/state", "/tmp", "/log"}) ::mkdir((d + sub).c_str(), 0755);
    // The scheduler listens on loopback only and asks for no credentials, so the tests can list
    // queues and submit jobs without a password prompt.
    testing::write_file(d + "/cupsd.conf", "Listen 127.0.0.1:" + std::to_string(port) +
                                               "\nLogLevel warn\nWebInterface No\nBrowsing No\nDefaultAuthType None\n"
                                               "<Location />\n Order allow,deny\n Allow all\n</Location>\n"
                                               "<Policy default>\n <Limit All>\n  AuthType None\n  Order deny,allow\n"
                                               " </Limit>\n</Policy>\n");
    // State, cache, spool, temporary files and logs all go below the temporary folder, apart from
    // an installed CUPS. Only the programs and data files come from the system's own folders.
    testing::write_file(d + "/cups-files.conf",
                        "ServerRoot " + d + "\nStateDir " + d + "/state\nCacheDir " + d + "/cache\nRequestRoot " + d +
                            "/spool\nTempDir " + d + "/tmp\nErrorLog " + d + "/log/error_log\nAccessLog " + d +
                            "/log/access_log\nPageLog " + d +
                            "/log/page_log\nServerBin /usr/lib/cups\nDataDir /usr/share/cups\nUser lp\nGroup lp\n"
                            "SystemGroup root\nSandboxing Relaxed\n");
    // The queue names no driver, which makes it raw: the job's data goes unconverted to the socket
    // backend, which connects to the receiver's port.
    testing::write_file(d + "/printers.conf", "<Printer Recibos>\nDeviceURI socket://127.0.0.1:" +
                                                  std::to_string(printer.port) +
                                                  "\nState Idle\nAccepting Yes\n</Printer>\n");
    pid = ::fork();
    if (pid == 0) {
      // With -f cupsd stays in the foreground, so the forked pid is the scheduler itself and
      // TearDown can signal and reap it. If execl fails, _exit ends the child without running the
      // test program's exit handlers.
      const int null = ::open("/dev/null", O_RDWR);
      ::dup2(null, 0);
      ::dup2(null, 1);
      ::dup2(null, 2);
      ::execl("/usr/sbin/cupsd", "cupsd", "-f", "-c", (d + "/cupsd.conf").c_str(), "-s", (d + "/cups-files.conf").c_str(),
              static_cast<char*>(nullptr));
      ::_exit(127);
    }
    // Up to 100 probes 50 ms apart give cupsd about five seconds to listen; the first successful
    // connect ends the wait.
    for (int i = 0; i < 100 && !connects(port); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(50));
    ASSERT_TRUE(connects(port)) << "cupsd did not start";
  }
  void TearDown() override {
    if (pid > 0) {
      ::kill(pid, SIGTERM);
      ::waitpid(pid, nullptr, 0);
    }
  }
  std::string server() const { return "127.0.0.1:" + std::to_string(port); }
};

std::string base64(const std::string& bytes) {
  // Four characters for every three bytes begun, plus one for the null byte EVP_EncodeBlock
  // appends. For 4096 bytes that is 4 * 1366 + 1 = 5465, and the resize below cuts it to the 5464
  // characters written.
  std::string out(4 * ((bytes.size() + 2) / 3) + 1, '\0');
  const int n = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                                reinterpret_cast<const unsigned char*>(bytes.data()), static_cast<int>(bytes.size()));
  out.resize(static_cast<std::size_t>(n));
  return out;
}

TEST_F(PrivateCups, TheQueueGetsTheExactBytes) {
  std::string bytes;
  // 37 is odd, so the pattern (11, 48, 85, ...) meets all 256 byte values in every 256 steps. The
  // 4096 bytes hold each value 16 times, null and control bytes included, so a conversion of any
  // of them would show.
  for (int i = 0; i < 4096; ++i) bytes.push_back(static_cast<char>((i * 37 + 11) & 0xff));
  testing::TempDir home;
  {
    // CUPS_SERVER points libcups in the shell process at the private scheduler; the single name in
    // the list below confirms it.
    testing::ShellProcess shell(home.path, {{"CUPS_SERVER", server()}});
    EXPECT_EQ(boost::json::serialize(shell.call("list_device_printers").at("resolve")),
              R"({"data":[{"name":"Recibos"}],"error":null})");
    value args = object{{"payload", object{{"bytes_base64", base64(bytes)},
                                           {"connection", object{{"printer_connection_type", "system"},
                                                                 {"printer_name", "Recibos"}}}}}};
    EXPECT_EQ(boost::json::serialize(shell.call("execute_device_print", args).at("resolve")),
              R"({"data":{"message":"打印任务已提交"},"error":null})");
  }
  const std::string got = printer.received();  // the queue closes the connection after the job
  EXPECT_EQ(got.size(), bytes.size());
  EXPECT_TRUE(got == bytes);
}

// An HTML label through the scheduler: the raw queue hands the PDF on as
// the shell made it, on a page of the label's exact size.
TEST_F(PrivateCups, AnHtmlLabelReachesTheQueueAsAPdfOfItsPaper) {
  if (::access("/usr/bin/chromium-headless-shell", X_OK) != 0 || ::access("/usr/bin/pdfinfo", X_OK) != 0)
    GTEST_SKIP() << "renderer or pdfinfo missing";
  testing::TempDir home;
  {
    testing::ShellProcess shell(home.path, {{"CUPS_SERVER", server()}});
    value args = object{{"payload", object{{"html", "<div style='background:#000;height:5mm'>A1</div>"},
                                           {"printer_name", "Recibos"},
                                           {"paper_size", "50x25mm"}}}};
    EXPECT_EQ(boost::json::serialize(shell.call("execute_device_html_print", args).at("resolve")),
              R"({"data":{"message":"打印任务已提交"},"error":null})");
  }
  // Returns only after the queue has closed the connection, so printer.bytes holds the whole job
  // when it is read next.
  printer.received();
  ASSERT_EQ(printer.bytes.substr(0, 5), "%PDF-");
  testing::write_file(home.path + "/label.pdf", printer.bytes);
  FILE* p = ::popen(("pdfinfo '" + home.path + "/label.pdf'").c_str(), "r");
  ASSERT_NE(p, nullptr);
  std::string info;
  char buf[4096];
  for (std::size_t n; (n = std::fread(buf, 1, sizeof buf, p)) > 0;) info.append(buf, n);
  ::pclose(p);
  // A point is 1/72 inch, so 50 mm is 50 / 25.4 * 72 = 141.732 points and 25 mm is 70.8661. Paper
  // rounded to whole points would fail here.
  EXPECT_NE(info.find("Page size:       141.732 x 70.8661 pts"), std::string::npos) << info;
  EXPECT_NE(info.find("Pages:           1\n"), std::string::npos) << info;
}

TEST_F(PrivateCups, AnUnknownQueueFailsWithTheSpoolersText) {
  // print_document is called in the test's own process here, so the server is set through libcups
  // and not through a child's environment.
  cupsSetServer(server().c_str());
  const std::uint8_t one[] = {0x1b};
  auto r = platform::print_document("Nadie", "Velmora POS Receipt", platform::kRawFormat, one);
  ASSERT_FALSE(r.ok());
  EXPECT_TRUE(r.error().starts_with("cupsCreateJob failed: ")) << r.error();
  // Being longer than the prefix proves that a reason follows it.
  EXPECT_GT(r.error().size(), std::string("cupsCreateJob failed: ").size());
}

}  // namespace
}  // namespace velmora::desktop
