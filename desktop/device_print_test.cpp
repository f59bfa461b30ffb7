// Printing commands: raw bytes to loopback printers and the fake spooler,
// HTML through the renderer, and the reply envelopes of the line mode.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <boost/json/object.hpp>
#include <boost/json/serialize.hpp>

#include <algorithm>
#include <array>
#include <cstdio>
#include <filesystem>
#include <future>
#include <set>
#include <thread>

#include "desktop/device_print.hpp"
#include "desktop/dispatcher.hpp"
#include "desktop/runtime_state.hpp"
#include "desktop/shell_test_support.hpp"

namespace velmora::desktop {
namespace {

namespace fs = std::filesystem;
using boost::json::array;
using boost::json::object;
using boost::json::value;

// Answers are compared as serialized text, so the order of keys counts as well as their values.
std::string text(const value& v) { return boost::json::serialize(v); }

// One text serves every bad-input case: the envelope does not say which check failed, so tests
// that care about the check call the print functions directly and read the detail.
constexpr std::string_view kInvalidInput =
    R"({"data":null,"error":{"code":"INVALID_INPUT","message":"设备设置无效，请检查设置后重试","reason":null,"status":400}})";
constexpr std::string_view kDeviceFailed =
    R"({"data":null,"error":{"code":"PRINT_DEVICE_FAILED","message":"打印失败，请检查打印设备后重试","reason":null,"status":500}})";
constexpr std::string_view kSubmitted = R"({"data":{"message":"打印任务已提交"},"error":null})";

using testing::loopback_listener;
using Receiver = testing::LoopbackReceiver;

// The port is a plain int so that tests can also build connections with ports out of range, such
// as -1 and 65536.
object tcp(int port) {
  return object{{"printer_connection_type", "tcp"}, {"printer_connection_host", "127.0.0.1"}, {"printer_connection_port", port}};
}
object system_printer(std::string name) {
  return object{{"printer_connection_type", "system"}, {"printer_name", std::move(name)}};
}
object dialog() { return object{{"printer_connection_type", "system_dialog"}}; }

// The connection is a free JSON value, which lets tests put a string or null where an object
// belongs.
value raw_payload(std::string bytes, value connection) {
  return object{{"payload", object{{"bytes_base64", std::move(bytes)}, {"connection", std::move(connection)}}}};
}

// An answer that did not resolve records a failure and yields null, so the caller's comparison
// fails too instead of throwing on a missing key.
value resolved(const value& answer) {
  EXPECT_TRUE(answer.is_object() && answer.as_object().contains("resolve")) << text(answer);
  return answer.is_object() && answer.as_object().contains("resolve") ? answer.at("resolve") : value();
}
bool rejected(const value& answer) { return answer.is_object() && answer.as_object().contains("reject"); }

std::string read_all(const std::string& path) { return testing::read_file(path); }

// G0A= decodes to the two bytes 1b 40. The blanks and line breaks around it must be trimmed before
// the strict decoder sees the text, and nothing may be added to the bytes on the wire.
TEST(RawPrint, BytesGoToTheNetworkPrinterAsGiven) {
  Receiver printer;
  testing::TempDir home;
  testing::ShellProcess shell(home.path);
  EXPECT_EQ(text(resolved(shell.call("execute_device_print", raw_payload(" \n G0A=\r\n\t", tcp(printer.port))))),
            kSubmitted);
  EXPECT_EQ(printer.received(), "\x1b\x40");
}

TEST(RawPrint, RefusesBytesAndConnectionsWithTheDetail) {
  struct Case {
    std::string bytes;
    object connection;
    std::string detail;
  };
  // The bad texts each break one rule: G0A lacks its padding, G0B= leaves non-zero bits after the
  // last whole byte (B ends in 01 where A ends in 00), one has a line break inside, and -_-_ uses
  // the URL alphabet. The last row has bad bytes and a dialog connection; the bytes are reported,
  // so decoding comes before the choice of connection. No row gets as far as connecting to port 9.
  const Case cases[] = {
      {"", tcp(9), "bytes_base64 is required"},
      {" \u3000\n", tcp(9), "bytes_base64 is required"},
      {"G0A", tcp(9), "bytes_base64 is invalid"},
      {"G0B=", tcp(9), "bytes_base64 is invalid"},
      {"G0\nA=", tcp(9), "bytes_base64 is invalid"},
      {"-_-_", tcp(9), "bytes_base64 is invalid"},
      {"G0A=", dialog(), "system dialogs do not accept raw device commands"},
      {"G0B=", dialog(), "bytes_base64 is invalid"},
  };
  for (const auto& c : cases) {
    // Decoding must succeed for every row, which shows that these faults are found by the print
    // itself and not by the argument reader.
    auto payload = json::decode_value<ExecutePrintPayload>(object{{"bytes_base64", c.bytes}, {"connection", c.connection}});
    ASSERT_TRUE(payload.ok()) << c.bytes;
    auto r = execute_raw_print(payload.value());
    ASSERT_FALSE(r.ok()) << c.bytes;
    EXPECT_EQ(r.error().kind, PrintDeviceError::Kind::InvalidInput) << c.bytes;
    EXPECT_EQ(r.error().detail, c.detail) << c.bytes;
  }
  // The page sees only the code, the message and the status.
  testing::TempDir home;
  testing::ShellProcess shell(home.path);
  for (const char* bytes : {"G0A", "G0B=", "G0\nA=", "-_-_", "   "})
    EXPECT_EQ(text(resolved(shell.call("execute_device_print", raw_payload(bytes, tcp(9))))), kInvalidInput) << bytes;
  // The extra port does not make the payload unreadable: the call resolves with an error for being
  // a dialog. The same extra key on a system connection rejects the call, as the next test shows.
  object dialog_extra = dialog();
  dialog_extra["printer_connection_port"] = 9100;  // ignored in a dialog connection
  EXPECT_EQ(text(resolved(shell.call("execute_device_print", raw_payload("G0A=", dialog_extra)))), kInvalidInput);
}

// These arguments fail while the payload is being decoded, so the call is rejected and no error
// envelope is built.
TEST(RawPrint, UnreadableArgumentsRejectTheCall) {
  testing::TempDir home;
  testing::ShellProcess shell(home.path);
  object system_extra = system_printer("P");
  system_extra["printer_connection_port"] = 9100;
  // 9100.0 is stored as a double. The reader wants an integer and refuses it although the value is
  // whole; the 0 given to tcp is only there to be replaced.
  object fraction = tcp(0);
  fraction["printer_connection_port"] = 9100.0;
  // Covered are ports outside 0 to 65535, a key foreign to the connection type, a type in the
  // wrong case or left out, a connection that is no object, an unknown payload key and a missing
  // payload.
  const value bad[] = {
      raw_payload("G0A=", fraction),
      raw_payload("G0A=", tcp(-1)),
      raw_payload("G0A=", tcp(65536)),
      raw_payload("G0A=", system_extra),
      raw_payload("G0A=", object{{"printer_connection_type", "SYSTEM"}, {"printer_name", "P"}}),
      raw_payload("G0A=", object{{"printer_name", "P"}}),
      raw_payload("G0A=", "system"),
      raw_payload("G0A=", nullptr),
      object{{"payload", object{{"bytes_base64", "G0A="}, {"connection", dialog()}, {"copies", 1}}}},
      object{},
  };
  for (const auto& args : bad) EXPECT_TRUE(rejected(shell.call("execute_device_print", args))) << text(args);
  // The array form, and other argument keys, are read.
  Receiver printer;
  // A record may also come as an array holding its fields in declared order: bytes_base64, then
  // connection. Unknown keys are refused inside the payload but tolerated beside it.
  value args = object{{"payload", array{"G0A=", tcp(printer.port)}}, {"other", 1}};
  EXPECT_EQ(text(resolved(shell.call("execute_device_print", args))), kSubmitted);
  EXPECT_EQ(printer.received(), "\x1b\x40");
}

TEST(RawPrint, APeerThatNeverAnswersFailsAtTheConnectLimit) {
  // A listener whose accept queue is full drops the shell's SYN.
  int port = 0;
  const int fd = loopback_listener(0, port);
  ASSERT_GE(fd, 0);
  std::vector<int> fillers;
  // The sockets are non-blocking and nobody accepts them, so they take up the queue without
  // holding up the test. The result of connect is not checked, as a pending connection reports an
  // error by design.
  for (int i = 0; i < 3; ++i) {
    const int c = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons(static_cast<std::uint16_t>(port));
    ::connect(c, reinterpret_cast<sockaddr*>(&a), sizeof a);
    fillers.push_back(c);
  }
  // Gives the kernel time to settle the filler connections, so that the shell's own attempt meets
  // a full queue.
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  testing::TempDir home;
  testing::ShellProcess shell(home.path);
  const auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(text(resolved(shell.call("execute_device_print", raw_payload("G0A=", tcp(port))))), kDeviceFailed);
  const auto took = std::chrono::steady_clock::now() - start;
  // The lower bound shows that the print really waited and was not refused at once; the upper
  // bound shows that it gave up by itself.
  EXPECT_GE(took, std::chrono::seconds(4));
  EXPECT_LE(took, std::chrono::seconds(8));
  for (int c : fillers) ::close(c);
  ::close(fd);
}

// A printer that takes the connection and never reads: once the socket
// buffers are full, the send limit ends the print.
TEST(RawPrint, APeerThatNeverReadsFailsAtTheSendLimit) {
  int port = 0;
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  // A small receive buffer, set before listen, makes the sender stall after little data.
  const int small = 4096;
  ::setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &small, sizeof small);  // inherited by the accepted socket
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof a;
  ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&a), len), 0);
  ASSERT_EQ(::listen(fd, 4), 0);
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
  port = ntohs(a.sin_port);
  std::promise<void> finished;
  // The holder keeps the accepted socket open without reading. It lets go when the promise is set
  // or after 12 s, so a print that never ended by itself would show up as a time of 12 s or more.
  std::thread holder([&, done = finished.get_future()] {
    const int c = ::accept(fd, nullptr, nullptr);
    if (c < 0) return;
    done.wait_for(std::chrono::seconds(12));  // nothing is read meanwhile
    ::close(c);
  });
  // 16 MiB of zero bytes: far beyond what the buffers of both ends hold.
  const std::string zeros(16 * 1024 * 1024 / 3 * 4, 'A');
  auto payload = json::decode_value<ExecutePrintPayload>(object{{"bytes_base64", zeros}, {"connection", tcp(port)}});
  ASSERT_TRUE(payload.ok());
  const auto start = std::chrono::steady_clock::now();
  auto r = execute_raw_print(payload.value());
  const auto took = std::chrono::steady_clock::now() - start;
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().kind, PrintDeviceError::Kind::DeviceFailed);
  EXPECT_FALSE(r.error().detail.empty());
  // At least 5 s shows that the sender was stuck and waited.
  EXPECT_GE(took, std::chrono::seconds(5));
  EXPECT_LT(took, std::chrono::seconds(12));  // before the peer lets go
  // Releases the holder now; without it, join would sit out the rest of the 12 s.
  finished.set_value();
  holder.join();
  ::close(fd);
}

TEST(RawPrint, NothingListeningIsADeviceFailure) {
  int port = 0;
  // Taking a port from a real listener and closing it gives a number that was free a moment ago,
  // so connecting to it should be refused at once and not time out.
  const int fd = loopback_listener(1, port);
  ::close(fd);  // the port is now closed
  auto payload = json::decode_value<ExecutePrintPayload>(object{{"bytes_base64", "G0A="}, {"connection", tcp(port)}});
  ASSERT_TRUE(payload.ok());
  auto r = execute_raw_print(payload.value());
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().kind, PrintDeviceError::Kind::DeviceFailed);
  EXPECT_FALSE(r.error().detail.empty());
}

// Gives each test a spool folder of its own, with a printers file of one name per line. The shell
// learns of it only through env(), so a test has to pass that to its ShellProcess; accepted jobs
// can then be read back by number, starting at 1.
struct FakeSpooler : ::testing::Test {
  testing::TempDir home;
  std::string spool() const { return home.path + "/spool"; }
  void SetUp() override {
    fs::create_directories(spool());
    testing::write_file(spool() + "/printers", "Tickets Cocina\nEtiquetas\nOficina A4\n");
  }
  std::map<std::string, std::string> env() const { return {{"VELMORA_DESKTOP_SPOOLER", "fake:" + spool()}}; }
  std::string job(int n) const { return read_all(spool() + "/jobs/" + std::to_string(n) + ".job"); }
};

TEST_F(FakeSpooler, ListsPrintersInOrderAndSendsOneRawJob) {
  testing::ShellProcess shell(home.path, env());
  // The listing takes no arguments, so a payload of the wrong kind is ignored and not rejected.
  EXPECT_EQ(text(resolved(shell.call("list_device_printers", object{{"payload", 1}}))),
            R"({"data":[{"name":"Tickets Cocina"},{"name":"Etiquetas"},{"name":"Oficina A4"}],"error":null})");
  EXPECT_EQ(text(resolved(shell.call("execute_device_print", raw_payload("G0AKCg==", system_printer("Etiquetas"))))),
            kSubmitted);
  // A job file holds header lines, a blank line and then the document. G0AKCg== decodes to 1b 40
  // 0a 0a, so the two line breaks at the end belong to the data.
  EXPECT_EQ(job(1), std::string("printer=Etiquetas\ntitle=Velmora POS Receipt\ncopies=1\nformat=application/vnd.cups-raw\n\n"
                                "\x1b\x40\n\n"));
  // The name is used unchanged: no trimming.
  EXPECT_EQ(text(resolved(shell.call("execute_device_print", raw_payload("G0A=", system_printer(" Etiquetas"))))),
            kDeviceFailed);
  // The refused name, with its leading blank, must not leave a job behind.
  EXPECT_FALSE(fs::exists(spool() + "/jobs/2.job"));
}

TEST_F(FakeSpooler, AnEmptyListIsAnEmptyArray) {
  // Overwrites the fixture's list. A spooler with no printers is a success with an empty array,
  // not a device failure.
  testing::write_file(spool() + "/printers", "");
  testing::ShellProcess shell(home.path, env());
  EXPECT_EQ(text(resolved(shell.call("list_device_printers"))), R"({"data":[],"error":null})");
}

TEST(HtmlPrint, PaperSizesMatchTrimmedAndExactly) {
  struct Case {
    const char* text;
    // Zero can mark a refusal because no paper in the table has that width; the check below maps a
    // null result to 0.
    int width_mm;  // 0: refused
  };
  // Blanks around a name are forgiven, but letter case is not: 80mm passes with spaces and 80MM
  // fails.
  const Case cases[] = {{"50x25mm", 50}, {"A4", 210}, {"58mm", 58}, {" 80mm ", 80}, {"80MM", 0},
                        {"a4", 0},       {"50X25mm", 0}, {"50x25MM", 0}, {"", 0},     {"100mm", 0}};
  for (const auto& c : cases) {
    const PaperSize* p = find_paper_size(c.text);
    EXPECT_EQ(p ? p->width_mm : 0, c.width_mm) << c.text;
  }
  // The roll papers have a long fixed height, so the width alone would not show that the right row
  // was read.
  EXPECT_EQ(find_paper_size("58mm")->height_mm, 600);
}

TEST(HtmlPrint, ChecksRunInOrder) {
  struct Case {
    ExecuteHtmlPrintPayload payload;
    std::string detail;
  };
  // The first two rows also break the later checks, so the reported detail shows which check ran
  // first. The first has blank HTML, a usable printer and a bad paper, and must complain about the
  // HTML. All fail before rendering, so no browser is needed.
  const Case cases[] = {
      {{" \n ", "P", "bad"}, "html is required"},
      {{"<p>x</p>", "  ", "bad"}, "printer_name is required"},
      {{"<p>x</p>", "P", "80MM"}, "paper_size is invalid"},
  };
  for (const auto& c : cases) {
    auto r = execute_html_print(c.payload);
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().kind, PrintDeviceError::Kind::InvalidInput);
    EXPECT_EQ(r.error().detail, c.detail);
  }
}

TEST(HtmlPrint, ThePageRuleGoesAfterTheDoctype) {
  // Without a doctype the rule comes first; with one it follows the closing bracket, since
  // anything ahead of a doctype would put the page in quirks mode.
  const PaperSize& label = *find_paper_size("50x25mm");
  const std::string rule =
      "<style>@page{size:50mm 25mm;margin:0}html{-webkit-print-color-adjust:exact;print-color-adjust:exact}</style>";
  EXPECT_EQ(html_for_paper("<p>x</p>", label), rule + "<p>x</p>");
  EXPECT_EQ(html_for_paper("<!DOCTYPE html><p>x</p>", label), "<!DOCTYPE html>" + rule + "<p>x</p>");
}

// Reads the size in points from pdfinfo's output. The path is put in single quotes for the shell,
// so it must not contain one. If the tool cannot be started or prints no size line, the result is
// 0 by 0 and the caller's comparison fails.
std::pair<double, double> pdf_page_size(const std::string& pdf_path) {
  std::string out;
  FILE* p = ::popen(("pdfinfo '" + pdf_path + "'").c_str(), "r");
  if (!p) return {0, 0};
  char buf[4096];
  for (std::size_t n; (n = std::fread(buf, 1, sizeof buf, p)) > 0;) out.append(buf, n);
  ::pclose(p);
  double w = 0, h = 0;
  const auto at = out.find("Page size:");
  if (at != std::string::npos) std::sscanf(out.c_str() + at, "Page size: %lf x %lf", &w, &h);
  return {w, h};
}

TEST_F(FakeSpooler, AnHtmlLabelPrintsAsAPdfOfItsPaper) {
  if (!fs::exists("/usr/bin/chromium-headless-shell") || !fs::exists("/usr/bin/pdfinfo"))
    GTEST_SKIP() << "renderer or pdfinfo missing";
  testing::ShellProcess shell(home.path, env());
  // The line breaks ahead of the doctype and the blanks around the printer name check the
  // trimming: the job must name Etiquetas, and the doctype has to be found at the start.
  value args = object{{"payload", object{{"html", "\n\n<!DOCTYPE html><div style='background:#000;height:5mm'>A1</div>\n"},
                                         {"printer_name", " Etiquetas "},
                                         {"paper_size", "50x25mm"}}}};
  EXPECT_EQ(text(resolved(shell.call("execute_device_html_print", args))), kSubmitted);
  const std::string job_text = job(1);
  // The header is compared in full and then cut off, so what is saved as label.pdf is the document
  // alone.
  const std::string head = "printer=Etiquetas\ntitle=Velmora POS Receipt\ncopies=1\nformat=application/pdf\n\n";
  ASSERT_EQ(job_text.substr(0, head.size()), head);
  testing::write_file(home.path + "/label.pdf", job_text.substr(head.size()));
  auto [w, h] = pdf_page_size(home.path + "/label.pdf");
  // 50 x 25 mm is 141.732 x 70.866 pt; the renderer alone gives 142.08 x 71.04.
  EXPECT_NEAR(w, 141.732, 0.001);
  // The tolerance of 0.001 is far below the gap to the renderer's 71.04, so this passes only if
  // the page was resized.
  EXPECT_NEAR(h, 70.866, 0.001);
  // An unknown printer fails after the render; bad input never renders.
  args.as_object()["payload"].as_object()["printer_name"] = "Nadie";
  EXPECT_EQ(text(resolved(shell.call("execute_device_html_print", args))), kDeviceFailed);
  // The printer is still the unknown one, yet the answer is now invalid input: the paper check
  // comes before the printer is tried.
  args.as_object()["payload"].as_object()["paper_size"] = "80MM";
  EXPECT_EQ(text(resolved(shell.call("execute_device_html_print", args))), kInvalidInput);
  // Leaving out paper_size makes the payload unreadable, so the call is rejected, whereas an
  // unknown size resolves with an error.
  EXPECT_TRUE(rejected(shell.call("execute_device_html_print", object{{"payload", object{{"html", "x"}, {"printer_name", "P"}}}})));
}

// A renderer that writes `pdf` once two renders have started (each waits
// up to 20 s for the other), so the prints must run side by side.
std::string paired_renderer(const std::string& dir, const std::string& pdf) {
  testing::write_file(dir + "/rendered.pdf", pdf);
  const std::string renderer = dir + "/renderer";
  // Each run leaves a marker named after its process id and polls until two exist, at most 200
  // times 0.1 s. Alone it exits with 1, so prints handled one after the other would fail. The PDF
  // is copied to the path given in the --print-to-pdf argument.
  testing::write_file(renderer,
                      "#!/bin/sh\n"
                      "touch " + dir + "/started.$$\n"
                      "i=0\n"
                      "while [ $(ls " + dir + " | grep -c '^started\\.') -lt 2 ] && [ $i -lt 200 ]; do sleep 0.1; i=$((i+1)); done\n"
                      "[ $i -lt 200 ] || exit 1\n"
                      "for a in \"$@\"; do case \"$a\" in --print-to-pdf=*) cp " + dir +
                          "/rendered.pdf \"${a#--print-to-pdf=}\";; esac; done\n",
                      true);
  return renderer;
}

TEST_F(FakeSpooler, TwoHtmlPrintsRunAtOnce) {
  testing::TempDir tools;
  auto e = env();
  e["VELMORA_HTML_PDF_RENDERER"] = paired_renderer(tools.path, testing::minimal_pdf(1, "[0 0 227.04 1701.12]"));
  testing::ShellProcess shell(home.path, e);
  const auto payload = [](const char* printer) {
    return object{{"payload", object{{"html", "<p>x</p>"}, {"printer_name", printer}, {"paper_size", "80mm"}}}};
  };
  // send returns before the answer is in, so the second print starts while the first is still
  // waiting in the renderer. Calling them in turn would leave the first without its partner.
  const int first = shell.send("execute_device_html_print", payload("Etiquetas"));
  const int second = shell.send("execute_device_html_print", payload("Oficina A4"));
  EXPECT_EQ(text(resolved(shell.answer(first, std::chrono::seconds(40)))), kSubmitted);
  EXPECT_EQ(text(resolved(shell.answer(second, std::chrono::seconds(40)))), kSubmitted);
  // Either print may reach the spooler first, so the job numbers are not tied to a printer and the
  // names are compared as a set.
  std::set<std::string> printers;
  for (int n : {1, 2}) {
    const std::string job_text = job(n);
    printers.insert(job_text.substr(0, job_text.find('\n')));
    const std::string pdf = job_text.substr(job_text.find("\n\n") + 2);
    // 80 mm is 226.7717 pt and 600 mm is 1700.7874 pt. The rendered page is 1701.12 high, so the
    // bottom edge rises by 0.3326 and the top stays, which keeps content in place at the top of
    // the paper.
    EXPECT_NE(pdf.find("/MediaBox [0 0.3326 226.7717 1701.12]"), std::string::npos) << pdf;  // 80 x 600 mm
    EXPECT_TRUE(testing::pdf_offsets_hold(pdf));
  }
  EXPECT_EQ(printers, (std::set<std::string>{"printer=Etiquetas", "printer=Oficina A4"}));
}

TEST(HtmlPrint, ARenderPastThirtySecondsIsKilledAndReported) {
  testing::TempDir dir;
  const std::string renderer = dir.path + "/renderer";
  // exec replaces the shell script with sleep under the same process id, so the number in the pid
  // file is that of the process which has to be killed.
  testing::write_file(renderer, "#!/bin/sh\necho $$ > " + dir.path + "/pid\nexec sleep 120\n", true);
  ::setenv("VELMORA_HTML_PDF_RENDERER", renderer.c_str(), 1);
  const auto start = std::chrono::steady_clock::now();
  // The print runs in this process, so the renderer is set through the test's own environment and
  // unset again right after.
  auto r = execute_html_print({"<p>x</p>", "P", "80mm"});
  const auto took = std::chrono::steady_clock::now() - start;
  ::unsetenv("VELMORA_HTML_PDF_RENDERER");
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().kind, PrintDeviceError::Kind::DeviceFailed);
  EXPECT_EQ(r.error().detail, "html print timed out after 30 s");
  EXPECT_LT(took, std::chrono::seconds(35));
  const pid_t pid = std::stoi(testing::read_file(dir.path + "/pid"));
  // Signal 0 only asks whether the process exists. A killed child that nobody had waited for would
  // still count as existing, so this also shows that it was reaped.
  EXPECT_NE(::kill(pid, 0), 0);  // the renderer is gone
}

// No spooler answers (a closed loopback port): every listing answers the
// device failure, and the shell says why in one WARN line for its whole run,
// not in a device-failure line per call.
TEST(NoSpooler, ListingsFailWithOneWarning) {
  testing::TempDir dir;
  // The socket is bound to a port the system picks and never listens. Once it is closed,
  // connections to that port are refused, which stands for a machine without a spooler.
  const int probe = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof address;
  ASSERT_EQ(::bind(probe, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  ASSERT_EQ(::getsockname(probe, reinterpret_cast<sockaddr*>(&address), &length), 0);
  ::close(probe);
  const std::string server = "127.0.0.1:" + std::to_string(ntohs(address.sin_port));
  ::setenv("CUPS_SERVER", server.c_str(), 1);
  ::unsetenv("VELMORA_DESKTOP_SPOOLER");

  const std::string err_path = dir.path + "/stderr";
  // Flushing first keeps earlier output out of the capture file. The real stderr is kept in saved
  // and put back before the checks, so their messages appear where they belong.
  std::fflush(stderr);
  const int saved = ::dup(2);
  const int err = ::open(err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  ::dup2(err, 2);
  DesktopRuntimeState state;
  std::vector<std::string> answers;
  // Two calls are needed to show that the second stays silent. The warning flag lasts for the
  // whole process, so the count below holds only if no earlier test here listed printers without a
  // spooler; the other listings run in a separate shell process.
  for (int i = 0; i < 2; ++i) answers.push_back(text(list_device_printers(state, ShellCall{}).envelope));
  // Text still buffered has to reach the file before descriptor 2 is switched back.
  std::fflush(stderr);
  ::dup2(saved, 2);
  ::close(saved);
  ::close(err);

  for (const auto& a : answers) EXPECT_EQ(a, kDeviceFailed);
  const std::string said = testing::read_file(err_path);
  EXPECT_EQ(std::count(said.begin(), said.end(), '\n'), 1) << said;
  EXPECT_TRUE(said.starts_with("WARN no print spooler answers at 127.0.0.1 (cupsGetDests2 failed: ")) << said;
  EXPECT_TRUE(said.ends_with("): system printers cannot be listed or used until one runs\n")) << said;
}

}  // namespace
}  // namespace velmora::desktop
