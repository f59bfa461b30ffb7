/*
 * Exercises the card-terminal client from two sides: answer lines go straight into
 * read_terminal_outcome, and whole operations go through the shell's command table against a
 * bridge process. The fixture puts a scripted bridge program in a temporary resource folder; the
 * script file tells it how to answer, and its log file records starts and request lines. A test
 * arranges the script and the stored configuration first, then calls commands and compares the
 * page's outcome, the request lines, the number of starts and the shell log. Limits come from
 * environment variables, so a test that needs other limits sets them before its first command.
 * Calls block until the outcome is there; tests that must act during an operation run it through
 * std::async and wait for the bridge's log to show how far it got.
 */
#include "desktop/card_terminal.hpp"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <boost/json/parse.hpp>
#include <boost/json/serialize.hpp>

#include <cstdlib>
#include <filesystem>
#include <future>
#include <sstream>
#include <thread>

#include "desktop/dispatcher.hpp"
#include "desktop/runtime_state.hpp"
#include "desktop/shell_test_support.hpp"

namespace velmora::desktop {
namespace {

namespace fs = std::filesystem;
using boost::json::parse;
using boost::json::serialize;

// The configuration as a page sends it, without `port` and `protocol_version`. Leaving them out
// shows whether the shell passes this text on or writes the decoded record anew.
constexpr const char* kConfig =
    R"({"provider":"redsys_tpvpc","merchant_code":"999008881","terminal":"1","signing_key":"sq7HjrUOBf"})";
// The same configuration after decoding and encoding: the two absent members appear as null, at
// the end. The credential entry and the request lines are compared with this text exactly.
constexpr const char* kConfigWritten =
    R"({"provider":"redsys_tpvpc","merchant_code":"999008881","terminal":"1","signing_key":"sq7HjrUOBf",)"
    R"("port":null,"protocol_version":null})";

// Splits at newlines. A final newline adds no empty entry, so "a\nb\n" gives two lines, and empty
// text gives none; a last line without its newline still counts.
std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> out;
  std::istringstream in(text);
  for (std::string l; std::getline(in, l);) out.push_back(l);
  return out;
}

// A shell state whose resource folder holds the fake bridge (or the real
// bridge with the stand-in library), a file credential store and a log.
struct CardFixture : ::testing::Test {
  // Declared before `state` and therefore destroyed after it, so the folder object outlives the
  // credential store and the client that use paths inside it.
  testing::TempDir dir;
  DesktopRuntimeState state;
  std::string runtime, log_path, bridge_log, bridge_script;

  // Environment variables belong to the whole test process. Both limits are set again here with
  // overwriting on, so a test that shortens or lengthens one need not put it back: the next test
  // starts from 5000 and 3000 again.
  void SetUp() override {
    runtime = dir.path + "/resources/card-terminal-runtime";
    fs::create_directories(runtime);
    log_path = dir.path + "/velmora-pos.log";
    bridge_log = dir.path + "/bridge.log";
    bridge_script = dir.path + "/bridge.script";
    ::setenv("VELMORA_DESKTOP_RESOURCE_DIR", (dir.path + "/resources").c_str(), 1);
    ::setenv("FAKE_CARD_BRIDGE_LOG", bridge_log.c_str(), 1);
    ::setenv("FAKE_CARD_BRIDGE_SCRIPT", bridge_script.c_str(), 1);
    ::setenv("VELMORA_DESKTOP_CARD_ANSWER_LIMIT_MS", "5000", 1);
    ::setenv("VELMORA_DESKTOP_CARD_RETIRED_WAIT_MS", "3000", 1);
    // A store in a file under the test's own folder keeps the system keyring out of these tests
    // and starts with no entry.
    state.credentials = platform::file_credential_store(dir.path + "/credentials.json");
    // O_APPEND keeps the lines of several writers one after another, and O_CLOEXEC closes this
    // descriptor in a bridge program that is started, so the bridge does not hold the shell's log
    // open.
    state.log_fd = ::open(log_path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
  }
  void TearDown() override {
    // Has to come before the log is closed, because stop writes its lines to that descriptor. The
    // client pointer is tested first, since a test may end without one.
    if (state.card_terminal) state.card_terminal->stop(state.log_fd);
    ::close(state.log_fd);
  }

  // May be called again within a test: the program is overwritten and the script replaced as a
  // whole. The script holds one action per line, and an empty list leaves an empty script, which
  // suits tests that expect no start.
  void fake_bridge(const std::vector<std::string>& actions) {
    fs::copy_file(VELMORA_SOURCE_DIR "/desktop/testdata/fake_card_bridge.py", runtime + "/velmora-pos-card-terminal",
                  fs::copy_options::overwrite_existing);
    std::string text;
    for (const auto& a : actions) text += a + "\n";
    testing::write_file(bridge_script, text);
  }
  // The library goes beside the program in the runtime folder. Its log is sent to the same file as
  // the fake bridge's, so bridge_lines() reads both kinds. Unlike fake_bridge, the copies here do
  // not overwrite, so a second call in one test would throw.
  void real_bridge(const std::vector<std::string>& script) {
    fs::copy_file(VELMORA_CARD_TERMINAL_PROGRAM, runtime + "/velmora-pos-card-terminal");
    fs::copy_file(VELMORA_TPVPC_STANDIN, runtime + "/libdllTpvpcLatente.so");
    std::string text;
    for (const auto& a : script) text += a + "\n";
    testing::write_file(bridge_script, text);
    ::setenv("VELMORA_TPVPC_SCRIPT", bridge_script.c_str(), 1);
    ::setenv("VELMORA_TPVPC_LOG", bridge_log.c_str(), 1);
  }

  // Runs the command's body directly on the calling thread, with no window involved, and returns
  // once the outcome is known. `args` must be valid JSON; "null" is allowed for a command without
  // arguments. An unknown name throws, so a misspelt command fails the test instead of passing
  // unnoticed.
  CallOutcome call(std::string command, const std::string& args) {
    ShellCall c{"main", "velmora://localhost", command, parse(args), std::nullopt, {}};
    for (const auto& cmd : shell_commands())
      if (cmd.name == command) return cmd.body(state, c);
    throw std::runtime_error("no command " + command);
  }
  // Expects the command to have resolved, showing the reject text if it did not, and returns the
  // result as compact JSON. Comparing text rather than values makes the tests check the order of
  // members too.
  std::string data(const CallOutcome& o) {
    EXPECT_EQ(o.kind, CallOutcome::Kind::Resolve) << o.text;
    return serialize(o.envelope.at("data"));
  }
  // `extra` is spliced in right after the reference, so it has to begin with its own comma, as in
  // `,"config":null`. With no `extra` the payload has no configuration and the charge falls back
  // on the stored one.
  std::string charge(const std::string& extra = "") {
    return data(call("card_terminal_charge", R"({"payload":{"amount":"12.50","reference":"ab-1")" + extra + "}}"));
  }
  std::vector<std::string> bridge_lines() { return lines_of(testing::read_file(bridge_log)); }
  // The prefix "request " is eight characters long, so substr(8) leaves the request line exactly
  // as the bridge received it. The log is read afresh at each call, which lets tests poll this
  // while an operation runs on another thread.
  std::vector<std::string> requests() {
    std::vector<std::string> out;
    for (auto& l : bridge_lines())
      if (l.rfind("request ", 0) == 0) out.push_back(l.substr(8));
    return out;
  }
  // Adds one for each line beginning with "start ", which is one per bridge process. The log is
  // not cleared during a test, so the count covers the test from its beginning.
  int starts() {
    int n = 0;
    for (auto& l : bridge_lines()) n += l.rfind("start ", 0) == 0;
    return n;
  }
  // The process id follows the six characters of "start ". The result is -1 while no bridge has
  // logged its start; tests compare it with 0 before using it, because kill takes -1 to mean every
  // process the caller may signal.
  pid_t first_pid() {
    for (auto& l : bridge_lines())
      if (l.rfind("start ", 0) == 0) return std::atoi(l.c_str() + 6);
    return -1;
  }
  // Looks every 20 ms, so the default of 5000 allows 250 looks. The time spent in `done` itself is
  // not counted, which makes the limit a minimum on a slow machine.
  bool wait_for(const std::function<bool()>& done, int ms = 5000) {
    for (int i = 0; i < ms / 20; ++i) {
      if (done()) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    // One more look after the last sleep, so a condition that came true during that sleep still
    // counts. With a limit under 20 ms this is the one look there is.
    return done();
  }
  std::string shell_log() { return testing::read_file(log_path); }
};

// The approved answer with `slip` and `transaction` texts.
std::string approved(const std::string& transaction, const std::string& slip) {
  // Both arguments go in as raw JSON, so a case can put an array, a number or `true` where an
  // object belongs.
  return R"({"outcome":"approved","transaction":)" + transaction + R"(,"slip":)" + slip + "}";
}

// A transaction that reads without error, used when a case is about the slip, so that a failure
// can come from the slip alone.
constexpr const char* kTransaction = R"({"provider":"redsys_tpvpc","reference":"o1:r1"})";

// A slip's members without the braces; `drop` leaves one out.
std::string slip_members(const std::string& drop = "") {
  // Eleven of the slip's 24 members. The other 13 are left out because they may be absent and then
  // read as null; `invoice` is of that kind too, but is given here so that a case can drop it.
  // Each value is raw JSON, with its own quotes if it is a string.
  const std::pair<const char*, const char*> members[] = {
      {"operation", R"("sale")"}, {"amount", R"("12.50")"}, {"merchant_code", R"("m")"},
      {"terminal_number", R"("1")"}, {"order_number", R"("o1")"}, {"invoice", R"("f1")"},
      {"literals", "[]"}, {"pin_verified", "true"}, {"customer_copy_only", "false"},
      {"receipt_optional", "false"}, {"contactless", "false"}};
  std::string out;
  for (const auto& [name, value] : members) {
    // Compares text, not pointers, because `drop` is a std::string. An empty `drop` matches no
    // name and keeps all eleven members.
    if (drop == name) continue;
    if (!out.empty()) out += ",";
    out += std::string("\"") + name + "\":" + value;
  }
  return out;
}
// `extra` is added after the standard members. To change a member, a case both drops it and gives
// it anew, as with `"amount":12.5` and drop "amount"; giving it without dropping it makes a slip
// with the member twice, which is how the duplicate field case is built.
std::string slip_with(const std::string& extra, const std::string& drop = "") {
  return "{" + slip_members(drop) + (extra.empty() ? "" : "," + extra) + "}";
}

// The 24 names in table order, as the unknown field message lists them. A member added to the slip
// or moved in it changes this text and the order list in the test further down.
constexpr const char* kSlipNames =
    "`operation`, `amount`, `merchant_code`, `terminal_number`, `order_number`, `invoice`, `card_brand`, "
    "`card_label`, `rate_type`, `customer_pan`, `merchant_pan`, `cardholder`, `expiry`, `authorization_code`, "
    "`aid`, `transaction_number`, `arc`, `occurred_at`, `literals`, `verification_text`, `pin_verified`, "
    "`customer_copy_only`, `receipt_optional`, `contactless`";

// A transaction with `provider` given as `value`.
std::string transaction_with(const std::string& provider) {
  // `provider` is raw JSON: a string needs its quotes inside the argument, while `0`, `true` or an
  // object can be given as they are.
  return R"({"provider":)" + provider + R"(,"reference":"o1:r1"})";
}

// The approved answer line read as the bridge wrote it: every message of the
// record reader, and the values that pass.
TEST(CardPaymentRecords, ReadingCasesOfTheApprovedAnswer) {
  // Thirteen nulls for the members from `invoice` to `occurred_at`. In `slip_head` they follow
  // five texts and come before `literals`, `verification_text` and three booleans: 5 + 13 + 1 + 1
  // + 3 = 23 elements. One more value makes the full 24, none gives "invalid length 23" and two
  // give "invalid length 25".
  const std::string nulls = ",null,null,null,null,null,null,null,null,null,null,null,null,null";
  const std::string slip_head = R"(["sale","1.00","m","1","o")" + nulls + R"(,[],null,true,false,false)";
  // In the `operation` missing case, substr(17) also cuts away `"amount":"12.50",`, which is 17
  // characters long. Both members are then absent, and the message names `operation`, the first of
  // them in table order.
  const struct {
    std::string line;
    // Where a message starts with ", expected", the part before it, which says what was found, is
    // deliberately not compared.
    std::string expect;  // a part of the written outcome, or the reader's message
    bool ok;
  } cases[] = {
      {approved(kTransaction, slip_with("", "invoice")), R"("order_number":"o1","invoice":null,)", true},
      {approved(kTransaction, slip_with(R"("invoice":null)", "invoice")), R"("invoice":null,)", true},
      {approved(kTransaction, slip_with("", "literals")), "missing field `literals`", false},
      {approved(kTransaction, slip_with(R"("literals":["A","B"])", "literals")), R"("literals":["A","B"])", true},
      {approved(kTransaction, slip_with(R"("literals":null)", "literals")), ", expected a sequence", false},
      {approved(kTransaction, slip_with(R"("literals":{})", "literals")), ", expected a sequence", false},
      {approved(kTransaction, slip_with(R"("literals":[1])", "literals")), ", expected a string", false},
      {approved(kTransaction, slip_with(R"("pin_verified":"true")", "pin_verified")), ", expected a boolean", false},
      {approved(kTransaction, slip_with("", "pin_verified")), "missing field `pin_verified`", false},
      {approved(kTransaction, slip_with(R"("amount":12.5)", "amount")), ", expected a string", false},
      {approved(kTransaction, slip_with(R"("amount":1250)", "amount")), ", expected a string", false},
      {approved(kTransaction, slip_with(R"("amount":"12.50")", "amount")), R"("amount":"12.50")", true},
      {approved(kTransaction, slip_with(R"("merchant_code":null)", "merchant_code")), "invalid type: null, expected a string",
       false},
      {approved(kTransaction, slip_with(R"("x":1)")), std::string("unknown field `x`, expected one of ") + kSlipNames,
       false},
      {approved(R"({"provider":"redsys_tpvpc","reference":"r","x":1})", slip_with("")),
       "unknown field `x`, expected `provider` or `reference`", false},
      {approved(kTransaction, "{" + slip_members("operation").substr(17) + "}"), "missing field `operation`", false},
      {approved(kTransaction, slip_with(R"("amount":"1.00")")), "duplicate field `amount`", false},
      {approved(R"({"provider":"redsys_tpvpc","reference":"r","reference":"s"})", slip_with("")),
       "duplicate field `reference`", false},
      // enumerations: text, one-key object (null or, here, an empty object), nothing else
      {approved(transaction_with(R"("REDSYS_TPVPC")"), slip_with("")),
       "unknown variant `REDSYS_TPVPC`, expected `redsys_tpvpc`", false},
      {approved(kTransaction, slip_with(R"("operation":"void")", "operation")),
       "unknown variant `void`, expected `sale` or `refund`", false},
      {approved(kTransaction, slip_with(R"("operation":{"void":null})", "operation")),
       "unknown variant `void`, expected `sale` or `refund`", false},
      {approved(R"({"provider":{"redsys_tpvpc":null},"reference":""})", slip_with("")),
       R"("transaction":{"provider":"redsys_tpvpc","reference":""})", true},
      {approved(transaction_with(R"({"redsys_tpvpc":{}})"), slip_with("")), R"("reference":"o1:r1")", true},
      {approved(kTransaction, slip_with(R"("operation":{"refund":null})", "operation")), R"("operation":"refund")",
       true},
      {approved(kTransaction, slip_with(R"("operation":{"refund":{ }})", "operation")), R"("operation":"refund")",
       true},
      {approved(kTransaction, slip_with(R"("operation":{"sale":null,"refund":null})", "operation")),
       "invalid value: map, expected map with a single key", false},
      {approved(kTransaction, slip_with(R"("operation":{})", "operation")),
       "invalid value: map, expected map with a single key", false},
      {approved(transaction_with(R"({"x":null,"y":null})"), slip_with("")),
       "invalid value: map, expected map with a single key", false},
      {approved(transaction_with("0"), slip_with("")), ", expected string or map", false},
      {approved(transaction_with("true"), slip_with("")), ", expected string or map", false},
      {approved(kTransaction, slip_with(R"("operation":["sale"])", "operation")), ", expected string or map", false},
      {approved(transaction_with(R"({"redsys_tpvpc":1})"), slip_with("")), ", expected unit", false},
      {approved(transaction_with(R"({"redsys_tpvpc":{"x":null}})"), slip_with("")), ", expected unit", false},
      {approved(kTransaction, slip_with(R"("operation":{"sale":"x"})", "operation")), ", expected unit", false},
      // array forms
      {approved(R"(["redsys_tpvpc","r"])", slip_with("")), R"("transaction":{"provider":"redsys_tpvpc","reference":"r"})",
       true},
      {approved(R"(["redsys_tpvpc"])", slip_with("")),
       "invalid length 1, expected struct PaymentTransaction with 2 elements", false},
      {approved(R"(["redsys_tpvpc","r","s"])", slip_with("")), "invalid length 3, expected 2 elements in sequence",
       false},
      {approved(kTransaction, slip_head + ",true]"), R"("amount":"1.00","merchant_code":"m")", true},
      {approved(kTransaction, slip_head + "]"), "invalid length 23, expected struct CardSlip with 24 elements", false},
      {approved(kTransaction, slip_head + ",true,null]"), "invalid length 25, expected 24 elements in sequence", false},
      {approved(kTransaction, "1"), ", expected struct CardSlip", false},
      {approved("true", slip_with("")), ", expected struct PaymentTransaction", false},
      {R"({"outcome":"approved","transaction":)" + std::string(kTransaction) + "}", "missing field `slip`", false},
  };
  for (const auto& c : cases) {
    auto r = read_terminal_outcome(c.line);
    if (!r.ok()) {
      // "12.5" is also the start of "12.50", the amount in the standard slip, so this holds the
      // rule for all the failing cases and not just for the one whose amount is the number 12.5.
      EXPECT_EQ(r.error().find("12.5"), std::string::npos) << r.error();  // no value quoted
    }
    // Must be a fatal assertion: the lines below take either the value or the error, and the
    // expectation they compare with fits just one of the two.
    ASSERT_EQ(r.ok(), c.ok) << c.line << "\n" << (r.ok() ? "" : r.error());
    const std::string seen = r.ok() ? serialize(json::encode(r.value())) : r.error();
    // A failing case's text must be followed directly by the position, so it has to reach the end
    // of the reader's message; a longer message with the same beginning would not pass. The line
    // is 1 because an answer is a single line of text.
    EXPECT_NE(seen.find(c.expect + (c.ok ? "" : " at line 1 column ")), std::string::npos) << c.line << "\n" << seen;
  }
}

TEST(CardPaymentRecords, TheSlipIsWrittenInTableOrderWhateverOrderItCameIn) {
  // Members arrive here mostly from last to first, with the optional ones absent except
  // `cardholder`, whose value holds an escaped quote.
  auto r = read_terminal_outcome(approved(kTransaction, R"({"contactless":true,"literals":[],"receipt_optional":false,)"
                                                        R"("customer_copy_only":true,"pin_verified":false,)"
                                                        R"("order_number":"o","terminal_number":"t","merchant_code":"m",)"
                                                        R"("amount":"0.01","operation":"refund","cardholder":"A\"B"})"));
  ASSERT_TRUE(r.ok()) << r.error();
  auto slip = json::encode(r.value()).at("slip").as_object();
  // boost::json objects keep the order in which members were added, so walking the encoded slip
  // gives the order in which it will be written.
  std::vector<std::string> names;
  for (const auto& m : slip) names.emplace_back(m.key());
  EXPECT_EQ(names, (std::vector<std::string>{
                       "operation", "amount", "merchant_code", "terminal_number", "order_number", "invoice",
                       "card_brand", "card_label", "rate_type", "customer_pan", "merchant_pan", "cardholder",
                       "expiry", "authorization_code", "aid", "transaction_number", "arc", "occurred_at", "literals",
                       "verification_text", "pin_verified", "customer_copy_only", "receipt_optional", "contactless"}));
  EXPECT_EQ(slip.at("cardholder"), "A\"B");
}

// `cancelled` and `no_response` accept a member they do not know, and blanks after the object are
// fine. `declined` needs its `message` and refuses an extra `code`.
TEST(CardPaymentRecords, OutcomesWithoutMembersStepOverOthersTheRestRefuseThem) {
  EXPECT_TRUE(read_terminal_outcome(R"({"outcome":"cancelled","why":1})").ok());
  EXPECT_TRUE(read_terminal_outcome(R"({"outcome":"no_response","why":1}   )").ok());
  EXPECT_FALSE(read_terminal_outcome(R"({"outcome":"declined","message":"x","code":"y"})").ok());
  EXPECT_FALSE(read_terminal_outcome(R"({"outcome":"declined"})").ok());
  // A second JSON value after the first makes the whole line unreadable, even though the first
  // would do by itself. The next case has no `outcome`, so there is nothing to choose the kind of
  // answer by.
  EXPECT_FALSE(read_terminal_outcome(R"({"outcome":"ready"} {})").ok());
  EXPECT_FALSE(read_terminal_outcome(R"({"code":"X"})").ok());
}

TEST_F(CardFixture, ReadyCheckStoresTheConfigThatALaterChargeUsesOnTheSameBridge) {
  const std::string approved =
      R"({"outcome":"approved","transaction":{"reference":"o1:r1","provider":"redsys_tpvpc"},)"
      R"("slip":{"contactless":false,"operation":"sale","amount":"12.50","merchant_code":"999008881",)"
      R"("terminal_number":"1","order_number":"o1","literals":[],"pin_verified":true,)"
      R"("customer_copy_only":false,"receipt_optional":false}})";
  // The `ready` answer has a member too many, which is stepped over. The approved answer gives its
  // transaction and slip in another order than the table's and leaves out the optional members, so
  // the result below shows that the shell writes the answer anew.
  fake_bridge({R"(answer {"outcome":"ready","extra":1})", "answer " + approved});
  EXPECT_EQ(data(call("card_terminal_check", std::string(R"({"config":)") + kConfig + "}")), R"({"outcome":"ready"})");
  // The outer value() is the success of the read, the inner one the entry itself. The entry holds
  // the encoded record with its two nulls, not the text the page sent.
  EXPECT_EQ(state.credentials->read(kCardTerminalConfigEntry).value().value(), kConfigWritten);
  // A null `config` counts as absent, so this charge depends on the entry the check has just
  // stored. The unknown `note` is ignored and must not show up in the request line compared below.
  EXPECT_EQ(charge(R"(,"config":null,"note":"ignored")"),
            R"({"outcome":"approved","transaction":{"provider":"redsys_tpvpc","reference":"o1:r1"},)"
            R"("slip":{"operation":"sale","amount":"12.50","merchant_code":"999008881","terminal_number":"1",)"
            R"("order_number":"o1","invoice":null,"card_brand":null,"card_label":null,"rate_type":null,)"
            R"("customer_pan":null,"merchant_pan":null,"cardholder":null,"expiry":null,)"
            R"("authorization_code":null,"aid":null,"transaction_number":null,"arc":null,"occurred_at":null,)"
            R"("literals":[],"verification_text":null,"pin_verified":true,"customer_copy_only":false,)"
            R"("receipt_optional":false,"contactless":false}})");
  EXPECT_EQ(starts(), 1);
  // Both requests carry the configuration in full, the second taken from the store, and both are
  // in this one log in the order they were sent, having gone to the same process.
  EXPECT_EQ(requests(), (std::vector<std::string>{
                            std::string(R"({"op":"check","config":)") + kConfigWritten + "}",
                            std::string(R"({"op":"charge","config":)") + kConfigWritten +
                                R"(,"amount":"12.50","reference":"ab-1"})"}));
  // Operations that run to a normal answer write nothing to the shell log.
  EXPECT_EQ(shell_log(), "");
}

TEST_F(CardFixture, ARefundSendsTheOriginalTransactionAfterTheOtherMembers) {
  // The payload gives its members in another order and the transaction in array form, with the
  // provider as a one-key object. `[{"redsys_tpvpc":null},"o1:r1"]` must reach the bridge as
  // `{"provider":"redsys_tpvpc","reference":"o1:r1"}`.
  fake_bridge({R"(answer {"outcome":"declined","message":"DENEGADA"})"});
  EXPECT_EQ(data(call("card_terminal_refund",
                      std::string(R"({"payload":{"original":[{"redsys_tpvpc":null},"o1:r1"],"reference":"dev-1",)") +
                          R"("amount":"5.00","config":)" + kConfig + "}}")),
            R"({"outcome":"declined","message":"DENEGADA"})");
  EXPECT_EQ(requests(), (std::vector<std::string>{std::string(R"({"op":"refund","config":)") + kConfigWritten +
                                                  R"(,"amount":"5.00","reference":"dev-1",)"
                                                  R"("original":{"provider":"redsys_tpvpc","reference":"o1:r1"}})"}));
  EXPECT_FALSE(state.credentials->read(kCardTerminalConfigEntry).value());  // only a ready check stores it
}

TEST_F(CardFixture, ACheckThatIsNotReadyStoresNothing) {
  fake_bridge({R"(answer {"outcome":"failed","code":"CARD_TERMINAL_CREDENTIALS_REJECTED"})"});
  // A failed check is still a resolved command: the bridge's code reaches the page as the outcome,
  // not as a reject.
  EXPECT_EQ(data(call("card_terminal_check", std::string(R"({"config":)") + kConfig + "}")),
            R"({"outcome":"failed","code":"CARD_TERMINAL_CREDENTIALS_REJECTED"})");
  EXPECT_FALSE(state.credentials->read(kCardTerminalConfigEntry).value());
}

// A store that refuses writes, or keeps nothing it is given (a keyring that
// could not be made, one that cannot show its dialog).
struct KeepingNothing : platform::CredentialStore {
  bool write_fails;
  explicit KeepingNothing(bool fails) : write_fails(fails) {}
  // Reports success with no entry, whatever was written before. With `write_fails` false, a lost
  // configuration therefore shows only to a caller that reads it back after writing.
  TextResult<std::optional<std::string>> read(std::string_view) override { return std::optional<std::string>(); }
  TextResult<void> write(std::string_view, std::string_view) override {
    if (write_fails) return Failure{std::string("the system keyring's dialog could not be shown")};
    return {};
  }
  TextResult<void> remove(std::string_view) override { return Failure{std::string("missing")}; }
};

// The terminal's "ready" is not enough for the check to succeed. If the configuration cannot be
// stored, or is not there when read back, the command rejects with the reason, and the same reason
// goes to the shell log.
TEST_F(CardFixture, AReadyCheckWhoseConfigCannotBeKeptFailsSayingWhyAndKeepsNoBridge) {
  struct Case {
    const char* name;
    // A function that makes the store, not the store itself: a unique_ptr cannot be copied out of
    // the initializer list that fills the vector.
    std::function<std::unique_ptr<platform::CredentialStore>()> store;
    const char* reason;
  };
  const std::vector<Case> cases = {
      {"write refused", [] { return std::make_unique<KeepingNothing>(true); },
       "the system keyring's dialog could not be shown"},
      {"written but not read back", [] { return std::make_unique<KeepingNothing>(false); },
       "it could not be read back from the credential store"},
      {"no store", [] { return std::unique_ptr<platform::CredentialStore>(); }, "no credential store"},
  };
  for (const auto& c : cases) {
    fake_bridge({R"(answer {"outcome":"ready"})", R"(answer {"outcome":"ready"})"});
    state.credentials = c.store();
    // The bridge's log goes on growing from case to case, so starts are counted from here.
    const int before = starts();
    CallOutcome check = call("card_terminal_check", std::string(R"({"config":)") + kConfig + "}");
    ASSERT_EQ(check.kind, CallOutcome::Kind::Reject) << c.name;
    EXPECT_EQ(check.text, std::string("the card terminal configuration could not be kept: ") + c.reason) << c.name;
    EXPECT_NE(shell_log().find(std::string("WARN the card terminal configuration could not be kept: ") + c.reason),
              std::string::npos)
        << c.name << shell_log();
    // The check's bridge is not left running: a charge with the page's
    // configuration starts its own.
    pid_t checked = -1;
    // Keeps the last start in the log, where first_pid() would give the bridge of the first case
    // again.
    for (auto& l : bridge_lines())
      if (l.rfind("start ", 0) == 0) checked = std::atoi(l.c_str() + 6);
    // Signal 0 sends nothing and just asks whether the process exists. A process that has ended
    // but is not yet reaped still exists in this sense, so the wait also covers the reaping.
    EXPECT_TRUE(wait_for([&] { return ::kill(checked, 0) != 0; })) << c.name;
    EXPECT_EQ(starts(), before + 1) << c.name;
    // The call gives no configuration and this store has none to offer, so the charge ends before
    // a bridge is needed.
    EXPECT_EQ(charge(), R"({"outcome":"failed","code":"CARD_TERMINAL_NOT_CONFIGURED"})") << c.name;
  }
}

TEST_F(CardFixture, WithoutAStoredConfigNothingStarts) {
  // The program is put in place although no start is expected, so that a start made by mistake
  // would leave a trace in the bridge's log.
  fake_bridge({});
  for (const char* command : {"card_terminal_check", "card_terminal_charge", "card_terminal_refund"}) {
    // The charge accepts the refund's `original` because its payload ignores members it does not
    // know, so one argument text serves both commands.
    const std::string args = std::string(command) == "card_terminal_check"
                                 ? "{}"
                                 : R"({"payload":{"amount":"1.00","reference":"r","original":["redsys_tpvpc","x"]}})";
    EXPECT_EQ(data(call(command, args)), R"({"outcome":"failed","code":"CARD_TERMINAL_NOT_CONFIGURED"})") << command;
  }
  // No log file at all means that no bridge got as far as recording its start.
  EXPECT_FALSE(fs::exists(bridge_log));
}

TEST_F(CardFixture, ArgumentsThatDoNotDecodeAreRefusedBeforeAnyStart) {
  fake_bridge({});
  const std::string config = kConfig;
  // The refused arguments cover a wrong type, a missing member, an unknown member inside the
  // configuration and an unknown provider. The provider index 0 is refused from a page in both the
  // object and the array form.
  const struct {
    const char* command;
    std::string args;
    const char* message;
  } cases[] = {
      {"card_terminal_charge", R"({"payload":{"amount":12.5,"reference":"r"}})", "invalid type"},
      {"card_terminal_charge", R"({"payload":{"reference":"r"}})", "missing field `amount`"},
      {"card_terminal_charge",
       R"({"payload":{"amount":"1.00","reference":"r","config":{"provider":"redsys_tpvpc","merchant_code":"m",)"
       R"("terminal":"1","signing_key":"k","pin":"1"}}})",
       "unknown field `pin`"},
      {"card_terminal_check", R"({"config":{"provider":"other","merchant_code":"m","terminal":"1","signing_key":"k"}})",
       "unknown variant `other`, expected `redsys_tpvpc`"},
      {"card_terminal_check", R"({"config":{"provider":0,"merchant_code":"m","terminal":"1","signing_key":"k"}})",
       "invalid type: integer `0`, expected variant identifier"},
      {"card_terminal_check", R"({"config":[0,"m","1","k",null,null]})", "expected variant identifier"},
      {"card_terminal_check", R"({"config":{"provider":"redsys_tpvpc","merchant_code":1,"terminal":"1","signing_key":"k"}})",
       "invalid type"},
      {"card_terminal_refund", R"({"payload":{"config":)" + config + R"(,"amount":"1.00","reference":"r"}})",
       "missing field `original`"},
      {"card_terminal_refund",
       R"({"payload":{"config":)" + config + R"(,"amount":"1.00","reference":"r","original":{"provider":"REDSYS_TPVPC","reference":"x"}}})",
       "unknown variant `REDSYS_TPVPC`"},
  };
  for (const auto& c : cases) {
    auto o = call(c.command, c.args);
    ASSERT_EQ(o.kind, CallOutcome::Kind::Reject) << c.args;
    EXPECT_NE(o.text.find(c.message), std::string::npos) << o.text;
    // The configurations spelled out in the table use `k` as signing key. Looking for it together
    // with its closing quote finds the quoted value without tripping over the letter in ordinary
    // words.
    EXPECT_EQ(o.text.find("k\""), std::string::npos) << o.text;
  }
  EXPECT_FALSE(fs::exists(bridge_log));
}

// The refund's `original` as the page gives it: read from a parsed value, so
// no empty object as a unit and an array that runs long is "fewer elements".
TEST_F(CardFixture, TheRefundArgumentIsReadAsAParsedValue) {
  fake_bridge({});
  // Left open after the reference: each case adds its `original` and closes the two objects.
  const std::string head = std::string(R"({"payload":{"config":)") + kConfig + R"(,"amount":"1.00","reference":"r",)";
  // Two of these differ from the same input in an answer line. `{"redsys_tpvpc":{}}` is accepted
  // there and refused here, and an array of three is "expected 2 elements in sequence" there but
  // "expected fewer elements in array" here. An array that is too short gives the same message in
  // both.
  const struct {
    std::string original;
    std::string message;
  } cases[] = {
      {R"({"provider":{"redsys_tpvpc":{}},"reference":"a:b"})", "invalid type: map, expected unit"},
      {R"({"provider":{"redsys_tpvpc":1},"reference":"a:b"})", "invalid type: integer `1`, expected unit"},
      {R"({"provider":"REDSYS_TPVPC","reference":"a:b"})", "unknown variant `REDSYS_TPVPC`, expected `redsys_tpvpc`"},
      {R"({"provider":{"Redsys_tpvpc":null},"reference":"a:b"})", "unknown variant `Redsys_tpvpc`, expected `redsys_tpvpc`"},
      {R"({"provider":0,"reference":"a:b"})", "invalid type: integer `0`, expected string or map"},
      {R"({"provider":["redsys_tpvpc"],"reference":"a:b"})", "invalid type: sequence, expected string or map"},
      {R"({"provider":{},"reference":"a:b"})", "invalid value: map, expected map with a single key"},
      {R"({"provider":{"redsys_tpvpc":null,"x":null},"reference":"a:b"})",
       "invalid value: map, expected map with a single key"},
      {R"(["redsys_tpvpc","a:b","x"])", "invalid length 3, expected fewer elements in array"},
      {R"(["redsys_tpvpc"])", "invalid length 1, expected struct PaymentTransaction with 2 elements"},
      {R"({"provider":"redsys_tpvpc"})", "missing field `reference`"},
      {R"({"provider":"redsys_tpvpc","reference":"a:b","x":1})", "unknown field `x`, expected `provider` or `reference`"},
      {R"({"provider":"redsys_tpvpc","reference":null})", "invalid type: null, expected a string"},
      {R"("a:b")", "invalid type: string \"a:b\", expected struct PaymentTransaction"},
  };
  for (const auto& c : cases) {
    auto o = call("card_terminal_refund", head + R"("original":)" + c.original + "}}");
    ASSERT_EQ(o.kind, CallOutcome::Kind::Reject) << c.original;
    // The full message is compared, from the argument and command names up to the position, so a
    // change in how the dispatcher words its prefix shows here as well.
    EXPECT_NE(o.text.find("invalid args `payload` for command `card_terminal_refund`: " + c.message + " at line 1 "),
              std::string::npos)
        << o.text;
  }
  // The payload's own array form follows the same rule.
  auto o = call("card_terminal_refund", std::string(R"({"payload":[)") + kConfig + R"(,"1.00","r",["redsys_tpvpc","a:b"],1]})");
  ASSERT_EQ(o.kind, CallOutcome::Kind::Reject);
  // The payload has four members, and this array gives five values: the configuration, two texts,
  // the transaction and a surplus 1.
  EXPECT_NE(o.text.find("invalid length 5, expected fewer elements in array"), std::string::npos) << o.text;
  EXPECT_FALSE(fs::exists(bridge_log));
}

TEST_F(CardFixture, InvalidAnswersAreNoResponseAndTheBridgeIsReplaced) {
  // Five ways to be unusable: a `failed` with a member it does not have, an unknown outcome, text
  // that is not JSON, an approved answer with an empty slip, and a bridge that ends. The sixth
  // answer is good and ends in a carriage return, which JSON counts as blank space.
  fake_bridge({
      R"(answer {"outcome":"failed","code":"X","message":"m"})",
      R"(answer {"outcome":"paid"})",
      "answer not json",
      R"(answer {"outcome":"approved","transaction":{"provider":"redsys_tpvpc","reference":"r"},"slip":{}})",
      "exit",
      "answer {\"outcome\":\"declined\",\"message\":\"DENEGADA\"}\r",
  });
  ASSERT_TRUE(state.credentials->write(kCardTerminalConfigEntry, kConfig).ok());
  for (int i = 0; i < 5; ++i) EXPECT_EQ(charge(), R"({"outcome":"no_response"})") << i;
  EXPECT_EQ(charge(), R"({"outcome":"declined","message":"DENEGADA"})");
  // One start for each charge, because a bridge that gave an unusable answer is not asked again.
  // The six different results also rely on a new bridge going on with the next action of the
  // script instead of its first.
  EXPECT_EQ(starts(), 6);
}

// A well-formed answer the operation cannot have is unreadable: "no_response",
// the reason and then the cut line in the shell log, the bridge replaced.
TEST_F(CardFixture, AnAnswerTheOperationCannotHaveIsUnreadable) {
  ASSERT_TRUE(state.credentials->write(kCardTerminalConfigEntry, kConfig).ok());
  // The original's reference differs from the refund's own, so the log line shows which text went
  // under `reference=` and which under `original=`.
  const std::string refund =
      R"({"payload":{"amount":"3.10","reference":"ab-3","original":{"provider":"redsys_tpvpc","reference":"o1:r1"}}})";
  const struct {
    std::string command, args, answer, line, reason;
  } cases[] = {
      {"card_terminal_charge", R"({"payload":{"amount":"12.50","reference":"ab-1"}})", R"({"outcome":"ready"})",
       "op=charge amount=12.50 reference=ab-1", "outcome ready does not answer op=charge"},
      {"card_terminal_refund", refund, R"({"outcome":"ready","extra":1})",
       "op=refund amount=3.10 reference=ab-3 original=o1:r1", "outcome ready does not answer op=refund"},
      {"card_terminal_check", "{}", approved(kTransaction, slip_with("")), "op=check",
       "outcome approved does not answer op=check"},
      {"card_terminal_check", "{}", R"({"outcome":"declined","message":"DENEGADA"})", "op=check",
       "outcome declined does not answer op=check"},
      {"card_terminal_check", "{}", R"({"outcome":"no_response"})", "op=check",
       "outcome no_response does not answer op=check"},
      {"card_terminal_check", "{}", R"({"outcome":"cancelled"})", "op=check",
       "outcome cancelled does not answer op=check"},
  };
  std::vector<std::string> actions;
  for (const auto& c : cases) actions.push_back("answer " + c.answer);
  fake_bridge(actions);
  int n = 0;
  // Four of the cases are checks and end in the same cut line. Searching from the end of the
  // previous case's log keeps an older line from being taken for the new one.
  std::size_t seen = 0;  // the log up to the previous case
  for (const auto& c : cases) {
    ++n;
    // The page gets "no_response" in each case, even where the bridge itself said "no_response" or
    // "cancelled" to a check. For those, the log lines and the new start tell a refused answer
    // from one passed on.
    EXPECT_EQ(data(call(c.command, c.args)), R"({"outcome":"no_response"})") << c.answer;
    const std::string log = shell_log();
    const auto reason = log.find(" WARN card terminal helper answered an invalid outcome: " + c.reason + "\n", seen);
    const auto cut = log.find(" WARN card terminal answer unreadable: " + c.line +
                                  " merchant_code=999008881 terminal=1 outcome=no_response\n",
                              seen);
    EXPECT_NE(reason, std::string::npos) << c.answer << "\n" << log;
    EXPECT_NE(cut, std::string::npos) << c.answer << "\n" << log;
    // The reason has to come first, so that a reader of the log meets the cause before the
    // operation it cut short.
    EXPECT_LT(reason, cut) << log;
    seen = log.size();
    EXPECT_EQ(starts(), n) << c.answer;
  }
}

// A late answer goes to the shell log with the terminal's own transaction
// reference and amount, never the page's request texts, a slip or a key.
TEST_F(CardFixture, ASilentBridgeIsRetiredUntilItsLateAnswer) {
  ::setenv("VELMORA_DESKTOP_CARD_ANSWER_LIMIT_MS", "1000", 1);
  // The first answer's reference and amount, o9:r9 and 12.49, differ from the charge's ab-1 and
  // 12.50, so the warning shows whose texts were logged. A declined answer has neither and leaves
  // both blank. Lines that cannot be read, or that a charge cannot have, are logged as `invalid`.
  const struct {
    std::string late;
    std::string warning;
  } cases[] = {
      {R"({"outcome":"approved","transaction":{"provider":"redsys_tpvpc","reference":"o9:r9"},)"
       R"("slip":{"operation":"sale","amount":"12.49","merchant_code":"999008881","terminal_number":"1",)"
       R"("order_number":"o9","literals":["SECRETO"],"pin_verified":true,"customer_copy_only":false,)"
       R"("receipt_optional":false,"contactless":false}})",
       "outcome=approved reference=o9:r9 amount=12.49"},
      {R"({"outcome":"declined","message":"116 - Disponible insuficiente"})", "outcome=declined reference= amount="},
      {R"({"outcome":"approved","transaction":{"provider":"redsys_tpvpc","reference":"o8:r8"},"slip":{}})",
       "outcome=invalid reference= amount="},
      {"not json", "outcome=invalid reference= amount="},
      {R"({"outcome":"ready"})", "outcome=invalid reference= amount="},
  };
  // Each answer has to come after the 1000 ms limit; otherwise the charge would return it instead
  // of "no_response".
  std::vector<std::string> actions;
  for (const auto& c : cases) actions.push_back("late 2000 " + c.late);
  fake_bridge(actions);
  ASSERT_TRUE(state.credentials->write(kCardTerminalConfigEntry, kConfig).ok());
  std::size_t n = 0;
  for (const auto& c : cases) {
    ++n;
    EXPECT_EQ(charge(), R"({"outcome":"no_response"})") << c.warning;
    // The time limit says nothing about how far the bridge got, so the test waits for this case's
    // request to be logged before it looks at the process or the late answer.
    ASSERT_TRUE(wait_for([&] { return requests().size() == n; }));
    if (n == 1) {
      const pid_t pid = first_pid();
      ASSERT_GT(pid, 0);
      EXPECT_EQ(::kill(pid, 0), 0);  // still alive after the limit
    }
    // Counts the late-answer warnings so far. Moving `at` one past each hit keeps the search from
    // finding the same one again; reading the log anew is fine because it only grows.
    auto warnings = [&] {
      std::size_t seen = 0;
      for (std::size_t at = 0; (at = shell_log().find("after time-out", at)) != std::string::npos; ++at) ++seen;
      return seen;
    };
    ASSERT_TRUE(wait_for([&] { return warnings() == n; }));
    EXPECT_NE(shell_log().find(" WARN card terminal answer after time-out: " + c.warning + "\n"), std::string::npos)
        << shell_log();
    // The bridge logs "eof" when its input ends. Waiting for it also keeps the next charge from
    // starting while this bridge is still finishing.
    ASSERT_TRUE(wait_for([&] { return bridge_lines().back() == "eof"; }));  // its input was closed
  }
  EXPECT_EQ(shell_log().find("outcome=ready"), std::string::npos) << shell_log();  // a charge has no "ready"
  // In this order: the signing key, a literal from the slip, the mark of a request line, and the
  // page's own reference.
  for (const char* hidden : {"sq7HjrUOBf", "SECRETO", "\"op\"", "ab-1"})
    EXPECT_EQ(shell_log().find(hidden), std::string::npos) << hidden;
}

// An operation the bridge leaves without an answer (it ended, or answered
// no outcome) answers "no_response" and logs what the owner matches with
// the terminal's slip, never the signing key.
TEST_F(CardFixture, AnOperationCutShortIsLoggedWithItsAmountAndReference) {
  // One action per case below: "exit" leads to the "bridge ended" line, and the answer that is not
  // JSON to the "unreadable" one.
  fake_bridge({"exit", "answer not json", "exit", "exit", "exit"});
  ASSERT_TRUE(state.credentials->write(kCardTerminalConfigEntry, kConfig).ok());
  const std::string terminal = " merchant_code=999008881 terminal=1 outcome=no_response\n";
  // The last two cases are about quoting. Unquoted, the reference `a=b terminal=9` would read as a
  // second terminal number. Inside quotes, a quote and a backslash each get a backslash before
  // them, so `say "hi"` becomes `"say \"hi\""`, and the original `o1:r1 \`, quoted for its blank,
  // ends in two backslashes.
  const struct {
    std::string command, payload, line;
  } cases[] = {
      {"card_terminal_charge", R"({"amount":"12.50","reference":"ab-1"})",
       " WARN card terminal bridge ended during the operation: op=charge amount=12.50 reference=ab-1" + terminal},
      {"card_terminal_charge", R"({"amount":"7.00","reference":"ab-2"})",
       " WARN card terminal answer unreadable: op=charge amount=7.00 reference=ab-2" + terminal},
      {"card_terminal_refund",
       R"({"amount":"3.10","reference":"ab-3","original":{"provider":"redsys_tpvpc","reference":"o1:r1"}})",
       " WARN card terminal bridge ended during the operation: op=refund amount=3.10 reference=ab-3 original=o1:r1" +
           terminal},
      {"card_terminal_charge", R"({"amount":"1.00 x","reference":"a=b terminal=9"})",
       " WARN card terminal bridge ended during the operation: op=charge amount=\"1.00 x\" "
       "reference=\"a=b terminal=9\"" + terminal},
      {"card_terminal_refund",
       R"({"amount":"2.00","reference":"say \"hi\"","original":{"provider":"redsys_tpvpc","reference":"o1:r1 \\"}})",
       " WARN card terminal bridge ended during the operation: op=refund amount=2.00 reference=\"say \\\"hi\\\"\" "
       "original=\"o1:r1 \\\\\"" + terminal},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(data(call(c.command, R"({"payload":)" + c.payload + "}")), R"({"outcome":"no_response"})") << c.line;
    EXPECT_NE(shell_log().find(c.line), std::string::npos) << shell_log();
  }
  EXPECT_EQ(shell_log().find("sq7HjrUOBf"), std::string::npos);
  // Only the answer that is no outcome has a reason, written on one line.
  const std::string log = shell_log();
  // The four cases where the bridge ended had no answer to explain, so this text may occur once
  // only; the second search starts just past the first hit and must find nothing.
  const std::string reason = " WARN card terminal helper answered an invalid outcome: ";
  const auto at = log.find(reason);
  ASSERT_NE(at, std::string::npos) << log;
  EXPECT_EQ(log.find(reason, at + 1), std::string::npos) << log;
  const auto end = log.find('\n', at);
  // The line that holds the reason must end before the cut line begins, and the next check asks
  // for some text after the colon. Together they show a reason that is present and does not break
  // into a second line.
  EXPECT_LT(end, log.find(" WARN card terminal answer unreadable: op=charge amount=7.00")) << log;
  EXPECT_GT(end, at + reason.size()) << log;
}

TEST_F(CardFixture, ABridgeThatNeverAnswersIsEndedByTheNextCommand) {
  ::setenv("VELMORA_DESKTOP_CARD_RETIRED_WAIT_MS", "300", 1);
  // Long enough for the second bridge to start and answer on a loaded machine.
  ::setenv("VELMORA_DESKTOP_CARD_ANSWER_LIMIT_MS", "3000", 1);
  // A single silent action: the first bridge takes the request and gives no answer, so it stays
  // retired with its operation open.
  fake_bridge({"silent"});
  ASSERT_TRUE(state.credentials->write(kCardTerminalConfigEntry, kConfig).ok());
  EXPECT_EQ(charge(), R"({"outcome":"no_response"})");
  ASSERT_TRUE(wait_for([&] { return requests().size() == 1; }));
  const pid_t first = first_pid();
  ASSERT_GT(first, 0);
  // Written after the first request was seen, so that the silent bridge has already taken its
  // action and the new one is left for the second bridge.
  testing::write_file(bridge_script, "answer {\"outcome\":\"ready\"}\n");
  // The check waits up to 300 ms for the retired bridge, then ends it and starts its own. A new
  // operation is thus delayed by a stuck terminal but not blocked by it.
  EXPECT_EQ(data(call("card_terminal_check", "{}")), R"({"outcome":"ready"})");
  // This line stops after the terminal number, with no outcome, and the newline is part of the
  // comparison.
  EXPECT_NE(shell_log().find(" WARN card terminal bridge ended with an operation unfinished: op=charge amount=12.50 "
                             "reference=ab-1 merchant_code=999008881 terminal=1\n"),
            std::string::npos)
      << shell_log();
  // Checked without polling: the old process must be gone and reaped by the time the check has
  // answered.
  EXPECT_NE(::kill(first, 0), 0);
  EXPECT_EQ(starts(), 2);
}

TEST_F(CardFixture, CancelBeforeTheWriteCancelsAndAfterItWaitsForTheTerminal) {
  fake_bridge({R"(late 300 {"outcome":"cancelled"})", R"(answer {"outcome":"ready"})"});
  ASSERT_TRUE(state.credentials->write(kCardTerminalConfigEntry, kConfig).ok());

  // During the charge: the terminal's own answer is the result.
  auto pending = std::async(std::launch::async, [&] { return charge(); });
  // Once the request is in the bridge's log, the line has been written, which is the point from
  // which a cancel may no longer end the charge by itself.
  ASSERT_TRUE(wait_for([&] { return requests().size() == 1; }));
  EXPECT_EQ(data(call("card_terminal_cancel", "null")), "null");
  EXPECT_EQ(pending.get(), R"({"outcome":"cancelled"})");
  EXPECT_EQ(data(call("card_terminal_check", "{}")), R"({"outcome":"ready"})");
  // The terminal's own "cancelled" is a normal answer, so the bridge stays and also serves the
  // check. A cancel that ended the process would show as a second start.
  EXPECT_EQ(starts(), 1);

  // Before the write: nothing reaches the bridge.
  card_terminal_client(state).before_write = [&] { call("card_terminal_cancel", "null"); };
  // The hook calls cancel on the thread that runs the charge, inside the exchange. The client must
  // therefore not hold a mutex that cancel takes while it calls the hook, or the charge would lock
  // itself up.
  EXPECT_EQ(charge(), R"({"outcome":"cancelled"})");
  // The two are the first charge and the check; the charge cancelled before its write added none.
  EXPECT_EQ(requests().size(), 2u);
}

// The exit never waits for the terminal: a charge that reached a silent
// bridge, and one waiting for a retired bridge to end, both answer
// "cancelled" at once; later ones start no bridge.
TEST_F(CardFixture, ExitDuringAnExchangeEndsTheBridgeAndLogsIt) {
  ::setenv("VELMORA_DESKTOP_CARD_ANSWER_LIMIT_MS", "600000", 1);
  // With a limit of 600000 ms, ten minutes, and a silent bridge, the charge cannot end by itself
  // within the ten seconds allowed below, so its end must come from the shutdown.
  fake_bridge({"silent"});
  ASSERT_TRUE(state.credentials->write(kCardTerminalConfigEntry, kConfig).ok());
  auto pending = std::async(std::launch::async, [&] { return charge(); });
  ASSERT_TRUE(wait_for([&] { return requests().size() == 1; }));
  const pid_t pid = first_pid();
  shutdown_desktop_runtime(state);
  // Waiting with a limit turns a hang into a failed assertion. A future made by std::async still
  // waits for its thread when destroyed, so after a failure the test ends only when the charge
  // does.
  ASSERT_EQ(pending.wait_for(std::chrono::seconds(10)), std::future_status::ready);
  EXPECT_EQ(pending.get(), R"({"outcome":"cancelled"})");
  EXPECT_NE(::kill(pid, 0), 0);
  EXPECT_NE(shell_log().find(" WARN card terminal operation interrupted at exit: op=charge amount=12.50 "
                             "reference=ab-1 merchant_code=999008881 terminal=1 outcome=cancelled\n"),
            std::string::npos)
      << shell_log();
  EXPECT_EQ(shell_log().find("sq7HjrUOBf"), std::string::npos);
  // The configuration is still stored, so this would be an ordinary charge but for the stop. It
  // answers "cancelled", and the count below shows that no bridge was started for it.
  EXPECT_EQ(charge(), R"({"outcome":"cancelled"})");
  EXPECT_EQ(starts(), 1);
}

TEST_F(CardFixture, ExitWhileAChargeWaitsForARetiredBridgeEndsBoth) {
  ::setenv("VELMORA_DESKTOP_CARD_ANSWER_LIMIT_MS", "500", 1);
  ::setenv("VELMORA_DESKTOP_CARD_RETIRED_WAIT_MS", "600000", 1);
  // The limits are the other way round here: 500 ms retires the silent bridge quickly, and ten
  // minutes of retired wait keep the second charge waiting behind it until the exit.
  fake_bridge({"silent"});
  ASSERT_TRUE(state.credentials->write(kCardTerminalConfigEntry, kConfig).ok());
  EXPECT_EQ(charge(), R"({"outcome":"no_response"})");
  ASSERT_TRUE(wait_for([&] { return first_pid() > 0; }));  // a loaded machine may start it late
  const pid_t retired = first_pid();
  auto pending = std::async(std::launch::async, [&] { return charge(); });
  // A time-out is the expected result: the second charge must still be waiting. Otherwise the stop
  // below would not meet the situation this test is about.
  EXPECT_EQ(pending.wait_for(std::chrono::milliseconds(300)), std::future_status::timeout);  // waits for it
  stop_card_terminal_at_exit(state);
  ASSERT_EQ(pending.wait_for(std::chrono::seconds(10)), std::future_status::ready);
  EXPECT_EQ(pending.get(), R"({"outcome":"cancelled"})");
  EXPECT_NE(::kill(retired, 0), 0);
  // The waiting charge was released without getting a bridge of its own, so the one start is that
  // of the retired bridge.
  EXPECT_EQ(starts(), 1);
  // The retired charge's page was told "no_response".
  EXPECT_NE(shell_log().find(" WARN card terminal operation interrupted at exit: op=charge amount=12.50 "
                             "reference=ab-1 merchant_code=999008881 terminal=1 outcome=no_response\n"),
            std::string::npos)
      << shell_log();
}

// Neither fake_bridge nor real_bridge is called, so the runtime folder is empty. No request line
// can have reached a terminal, which is why the answer may be "failed" and not "no_response".
TEST_F(CardFixture, AMissingProgramFailsToStart) {
  ASSERT_TRUE(state.credentials->write(kCardTerminalConfigEntry, kConfig).ok());
  EXPECT_EQ(charge(), R"({"outcome":"failed","code":"CARD_TERMINAL_START_FAILED"})");
}

TEST_F(CardFixture, RealBridgeKeepsItsSessionAndAnswersAnApprovedCharge) {
  real_bridge({"pinpad 0 <RespuestaPinPad><estado>F</estado><resultado>Autorizada</resultado><pedido>{order}</pedido>"
               "<identificadorRTS>123456789012</identificadorRTS></RespuestaPinPad>"});
  // This check also stores the configuration that the charge below relies on, since charge() sends
  // none.
  EXPECT_EQ(data(call("card_terminal_check", std::string(R"({"config":)") + kConfig + "}")), R"({"outcome":"ready"})");
  const std::string approved = charge();
  // Parsed and looked at member by member, unlike the fake bridge's answers, which are compared as
  // whole texts.
  auto v = parse(approved);
  EXPECT_EQ(v.at("outcome"), "approved");
  EXPECT_EQ(v.at("slip").at("amount"), "12.50");
  // All 24 members are written even though the terminal's reply gave few of them; one without a
  // value is null, as `cardholder` is below, and not left out.
  EXPECT_EQ(v.at("slip").get_object().size(), 24u);
  EXPECT_TRUE(v.at("slip").at("cardholder").is_null());
  int loads = 0;
  // Adds one for each log line that is exactly "load". One load for a check and a charge shows
  // that both ran in the same process with the library loaded once.
  for (auto& l : bridge_lines()) loads += l == "load";
  EXPECT_EQ(loads, 1);
}

}  // namespace
}  // namespace velmora::desktop
