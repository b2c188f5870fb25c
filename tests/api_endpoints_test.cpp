// The printer, configuration, connection and queue endpoints over real HTTP, with the
// real configuration store, printer service (a loopback TCP printer, a stand-in spooler),
// stream client and order processor (against the fake platform).
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <condition_variable>
#include <filesystem>
#include <fstream>

#include "support/api_test_helpers.hpp"
#include "support/captured_log.hpp"
#include "support/fake_platform.hpp"
#include "support/printer_listener.hpp"

namespace brivex::test {
namespace {

using ::testing::HasSubstr;
using ::testing::StartsWith;

// Tests compare whole bodies, so the trailing newline is part of what is checked: a reply without
// it fails.
const std::string kSuccess = "{\"success\":true}\n";
const std::string kInvalidBody = "{\"error\":\"Invalid request body\"}\n";
const std::string kMethodNotAllowed = "{\"error\":\"Method not allowed\"}\n";

printer::Printer localPrinter(std::string id) {
  printer::Printer p;
  p.ID = id;
  p.Name = id;
  p.PortName = "usb://Brivex/" + id;
  p.Type = "thermal";
  p.ConnectionType = "usb";
  p.Status = "online";
  return p;
}

// Replaces the whole file, in binary mode so the bytes land as given. The stream is flushed and
// closed on return, so a request made afterwards reads the new text.
void writeFile(const std::string& path, const std::string& text) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << text;
}

TEST(PrinterEndpoints, DiscoveryAnswersWithPrinterListsAndNullForNoLocalPrinter) {
  // Held by pointer so that the listener can be torn down halfway through, while the harness keeps
  // running.
  auto tcpPrinter = std::make_unique<test::PrinterListener>();
  const std::uint16_t scanPort = tcpPrinter->port();
  ServerHarness::Settings s;
  // Points the subnet scan at the listener's own port. The lambda captures scanPort by reference,
  // so that variable has to stay in scope until the harness has been built.
  s.printerOptions = [&](printer::ServiceOptions& o) { o.ScanPort = scanPort; };
  ServerHarness h(s);

  // With nothing listed the local scan answers null, whereas the network scan further down answers
  // [] when it finds nothing. Clients see both forms, so both are pinned.
  EXPECT_EQ(httpDo(h.port, "GET", "/api/printer/scan").body, "null\n");
  h.spooler.list({localPrinter("Kitchen")});
  auto local = httpDo(h.port, "GET", "/api/printer/scan");
  EXPECT_EQ(local.status, 200);
  // Has to be an ASSERT: the next line dereferences the result.
  ASSERT_TRUE(h.printers->GetPrinter("Kitchen"));
  // The expected text is marshalled from the service's own record, so this checks that the scan
  // both registers the printer and reports exactly what it registered.
  EXPECT_EQ(local.body, "[" + json::marshal(*h.printers->GetPrinter("Kitchen")) + "]\n");

  std::string networkId = tcpPrinter->printerID();
  // The subnet is given as its first three octets. The expected list has a single record, so just
  // one address in the range may answer on the scan port.
  auto network = httpDo(h.port, "GET", "/api/printer/scan-network?subnet=127.0.0");
  EXPECT_EQ(network.status, 200);
  EXPECT_EQ(network.body, "[" + json::marshal(*h.printers->GetPrinter(networkId)) + "]\n");
  EXPECT_THAT(network.body, HasSubstr("\"id\":\"" + networkId + "\""));

  // A subnet where nothing answers gives an empty list, not null.
  tcpPrinter.reset();
  EXPECT_EQ(httpDo(h.port, "GET", "/api/printer/scan-network?subnet=127.0.0").body, "[]\n");

  auto all = httpDo(h.port, "GET", "/api/printer/scan-all");
  EXPECT_EQ(all.status, 200);
  // Only the start is compared: the local printer must come first, and what the network part adds
  // after it is left open.
  EXPECT_THAT(all.body, StartsWith("[{\"id\":\"Kitchen\""));
  for (std::string target : {"/api/printer/scan", "/api/printer/scan-network", "/api/printer/scan-all"}) {
    EXPECT_EQ(httpDo(h.port, "POST", target).body, kMethodNotAllowed) << target;
  }
}

// The scan callback is replaced by one that fails, so the text can come from nowhere else; the
// endpoint must pass it on word for word in the error field.
TEST(PrinterEndpoints, AFailedLocalQueryIsA500WithItsText) {
  ServerHarness::Settings s;
  s.printerOptions = [](printer::ServiceOptions& o) {
    o.Spooler.scan = []() -> Result<std::vector<printer::Printer>> { return fail("spooler gone"); };
  };
  ServerHarness h(s);
  auto r = httpDo(h.port, "GET", "/api/printer/scan");
  EXPECT_EQ(r.status, 500);
  EXPECT_EQ(r.body, "{\"error\":\"spooler gone\"}\n");
}

TEST(PrinterEndpoints, OnePrinterByIdWithTestPrintAndReachability) {
  test::CapturedLog log;
  // Declared before the harness and therefore destroyed after it, so the printer is still
  // listening for as long as the service can connect to it.
  test::PrinterListener tcpPrinter;
  ServerHarness h;
  // A quote, spaces and a backslash need escaping in the URL as well as in the JSON reply, so
  // these ids test both directions.
  h.spooler.list({localPrinter("Bar \"Counter\" 1"), localPrinter("Back\\Office")});
  // This scan has to come first: it registers the spooler's printers, whose records the case table
  // below dereferences while it is being built.
  ASSERT_EQ(httpDo(h.port, "GET", "/api/printer/scan").status, 200);
  // Registers the network printer straight from its id, without a subnet scan.
  h.printers->InitFromConfig(tcpPrinter.printerID(), "Front");
  const std::string id = tcpPrinter.printerID();
  const std::string record = json::marshal(*h.printers->GetPrinter(id)) + "\n";

  // An unknown tail such as /anything still returns the record on GET, but POST to an unknown
  // action is 405. POST with an empty id gives 400 and not 405, so the id is checked before the
  // method. An unknown printer is an ordinary "valid": false for /validate, yet an error for
  // /test.
  struct Case {
    std::string method;
    std::string target;
    int status;
    std::string body;
  } cases[] = {
      {"GET", "/api/printer/" + id, 200, record},
      {"GET", "/api/printer/" + id + "/anything", 200, record},
      {"GET", "/api/printer/" + id + "/validate", 200, "{\"valid\":true}\n"},
      {"GET", "/api/printer/network_127.0.0.1_1/validate", 200, "{\"valid\":false}\n"},
      {"GET", "/api/printer/nope/validate", 200, "{\"valid\":false}\n"},
      {"GET", "/api/printer/" + id + "/test", 405, kMethodNotAllowed},
      {"POST", "/api/printer/" + id + "/print", 405, kMethodNotAllowed},
      {"POST", "/api/printer/" + id + "/validate", 405, kMethodNotAllowed},
      {"DELETE", "/api/printer/" + id, 405, kMethodNotAllowed},
      {"POST", "/api/printer/", 400, "{\"error\":\"Printer ID required\"}\n"},
      {"GET", "/api/printer/nope", 404, "{\"error\":\"Printer not found\"}\n"},
      {"GET", "/api/printer/Bar%20%22Counter%22%201", 200,
       json::marshal(*h.printers->GetPrinter("Bar \"Counter\" 1")) + "\n"},
      {"GET", "/api/printer/Back%5COffice", 200, json::marshal(*h.printers->GetPrinter("Back\\Office")) + "\n"},
      // An encoded slash is a slash: the id ends before it.
      {"GET", "/api/printer/Back%2FOffice", 404, "{\"error\":\"Printer not found\"}\n"},
      {"POST", "/api/printer/nope/test", 500, "{\"error\":\"printer nope not found\"}\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.method + " " + c.target);
    auto r = httpDo(h.port, c.method, c.target);
    EXPECT_EQ(r.status, c.status);
    EXPECT_EQ(r.body, c.body);
  }

  // The body is sent to show that it plays no part in a test print.
  auto printed = httpDo(h.port, "POST", "/api/printer/" + id + "/test", {}, "ignored body");
  EXPECT_EQ(printed.status, 200);
  EXPECT_EQ(printed.body, kSuccess);
  // The reachability check's connection counts as a job of no bytes; the test page follows.
  ASSERT_TRUE(tcpPrinter.waitForJobs(2, 5s));
  // The empty job comes from the one GET /validate on this id in the table; the POST variant is
  // refused before it connects. Another successful validate case would shift both indexes and the
  // count awaited above.
  EXPECT_EQ(tcpPrinter.jobs()[0], "");
  // ESC @ is the ESC/POS command that initialises the printer. The \x1b escape ends where it
  // should because @ is not a hexadecimal digit.
  EXPECT_THAT(tcpPrinter.jobs()[1], StartsWith("\x1b@"));
  // Exactly one entry: the GET on /test was refused with 405 and must not be logged as a print,
  // and the POST for "nope" names another id.
  EXPECT_EQ(log.matching("API: Test print request for " + id).size(), 1u);
}

TEST(ConfigEndpoints, PrinterConfigurationsAreStoredAsDecoded) {
  ServerHarness h;
  struct Step {
    std::string method;
    std::string target;
    std::string body;
    int status;
    std::string reply;
  } steps[] = {
      {"GET", "/api/config/printers", "", 200, "[]\n"},
      {"POST", "/api/config/printers",
       R"({"printerId":"P1","friendlyName":"Bar","isActive":true,"purposes":["receipt"],"printSettings":{"paperWidth":80,"fontSize":1,"alignment":"left"}})",
       200, kSuccess},
      // A partial record replaces the fuller one; key case does not matter; trailing text is ignored.
      {"POST", "/api/config/printers", R"({"PRINTERID":"P1","IsActive":true} and more)", 200, kSuccess},
      {"GET", "/api/config/printers/P1", "", 200,
       R"({"printerId":"P1","friendlyName":"","isActive":true,"purposes":null,"printSettings":{"paperWidth":0,"fontSize":0,"alignment":""}})"
       "\n"},
      {"POST", "/api/config/printers", R"({"printerId":"a/b <&>","kioskId":"k1"})", 200, kSuccess},
      {"GET", "/api/config/printers/a/b%20%3C&%3E", "", 200,
       R"({"printerId":"a/b \u003c\u0026\u003e","friendlyName":"","isActive":false,"purposes":null,"printSettings":{"paperWidth":0,"fontSize":0,"alignment":""},"kioskId":"k1"})"
       "\n"},
      {"GET", "/api/config/printers/never", "", 404, "{\"error\":\"Printer config not found\"}\n"},
      {"DELETE", "/api/config/printers/never-saved", "", 200, kSuccess},
      {"DELETE", "/api/config/printers/a/b%20%3C&%3E", "", 200, kSuccess},
      {"GET", "/api/config/printers/", "", 400, "{\"error\":\"Printer ID required\"}\n"},
      {"POST", "/api/config/printers/", "{}", 400, "{\"error\":\"Printer ID required\"}\n"},
      {"POST", "/api/config/printers/P1", "{}", 405, kMethodNotAllowed},
      {"PUT", "/api/config/printers", "{}", 405, kMethodNotAllowed},
      {"POST", "/api/config/printers", "", 400, kInvalidBody},
      {"POST", "/api/config/printers", "not json", 400, kInvalidBody},
      {"POST", "/api/config/printers", R"({"printerId":"P9","isActive":"yes"})", 400, kInvalidBody},
      {"POST", "/api/config/printers", R"({"printerId":"P9","purposes":"receipt"})", 400, kInvalidBody},
      {"POST", "/api/config/printers", "[1,2]", 400, kInvalidBody},
      // A printer cannot be its own backup; another printer can.
      {"POST", "/api/config/printers", R"({"printerId":"P1","backupPrinterId":"P1"})", 400,
       "{\"error\":\"backupPrinterId must name another printer\"}\n"},
      {"POST", "/api/config/printers", R"({"printerId":"P1","backupPrinterId":"P2"})", 200, kSuccess},
      {"GET", "/api/config/printers/P1", "", 200,
       R"({"printerId":"P1","friendlyName":"","isActive":false,"purposes":null,"printSettings":{"paperWidth":0,"fontSize":0,"alignment":""},"backupPrinterId":"P2"})"
       "\n"},
  };
  for (const auto& s : steps) {
    SCOPED_TRACE(s.method + " " + s.target + " " + s.body);
    auto r = httpDo(h.port, s.method, s.target, {{"Content-Type", "application/json"}}, s.body);
    EXPECT_EQ(r.status, s.status);
    EXPECT_EQ(r.body, s.reply);
    // Errors must be labelled as JSON too, not just the successful replies.
    EXPECT_EQ(r.header("Content-Type"), "application/json");
  }
  auto stored = h.store.service->LoadPrinterConfigs();
  ASSERT_TRUE(stored);
  // P1 was saved three times and still counts once, "a/b <&>" was deleted, and the refused P9
  // bodies left nothing behind. The ASSERT also protects the index below.
  ASSERT_EQ(stored->size(), 1u);
  EXPECT_EQ((*stored)[0].PrinterID, "P1");
}

TEST(ConfigEndpoints, CredentialsAreReportedWithoutTheKey) {
  ServerHarness h;
  // The order matters, as each GET reports what the steps before it left. The second POST names
  // only the business id, and hasApiKey turns false: a save replaces the whole record instead of
  // merging into it. Deleting twice succeeds both times.
  struct Step {
    std::string method;
    std::string body;
    int status;
    std::string reply;
  } steps[] = {
      {"GET", "", 200, "{\"configured\":false}\n"},
      {"POST", R"({"apiKey":"secret-key","businessId":"biz <1>"})", 200, kSuccess},
      {"GET", "", 200, "{\"businessId\":\"biz \\u003c1\\u003e\",\"configured\":true,\"hasApiKey\":true}\n"},
      {"POST", R"({"BusinessId":"b2"})", 200, kSuccess},
      {"GET", "", 200, "{\"businessId\":\"b2\",\"configured\":true,\"hasApiKey\":false}\n"},
      {"POST", R"({"apiKey":5})", 400, kInvalidBody},
      {"DELETE", "", 200, kSuccess},
      {"GET", "", 200, "{\"configured\":false}\n"},
      {"DELETE", "", 200, kSuccess},
      {"PUT", "{}", 405, kMethodNotAllowed},
  };
  for (const auto& s : steps) {
    SCOPED_TRACE(s.method + " " + s.body);
    auto r = httpDo(h.port, s.method, "/api/config/api", {}, s.body);
    EXPECT_EQ(r.status, s.status);
    EXPECT_EQ(r.body, s.reply);
    // Checked on every step, so the reply to the POST that stores the key may not echo it either.
    EXPECT_EQ(r.body.find("secret-key"), std::string::npos);
  }
}

TEST(ConfigEndpoints, UiSettingsKeepTheirDefaultsUntilStored) {
  ServerHarness h;
  // minimizeToTray is true only as long as nothing has been stored.
  EXPECT_EQ(httpDo(h.port, "GET", "/api/config/settings").body, "{\"autoStart\":false,\"minimizeToTray\":true}\n");
  EXPECT_EQ(httpDo(h.port, "POST", "/api/config/settings", {}, "").body, kInvalidBody);
  EXPECT_EQ(httpDo(h.port, "POST", "/api/config/settings", {}, R"({"AUTOSTART":true})").body, kSuccess);
  // The stored body left out minimizeToTray, which now reads false: a missing field takes its zero
  // value, not the default seen above.
  EXPECT_EQ(httpDo(h.port, "GET", "/api/config/settings").body, "{\"autoStart\":true,\"minimizeToTray\":false}\n");
  EXPECT_EQ(httpDo(h.port, "DELETE", "/api/config/settings").body, kMethodNotAllowed);
}

TEST(ConfigEndpoints, StoreFailuresAre500WithTheStoresTextAndChangeNothing) {
  ServerHarness h;
  const std::string printers = h.store.dir.file("printers.json");
  // The file is broken behind the running server's back, so the next request can only notice by
  // reading it from disk.
  writeFile(printers, "{broken");
  auto list = httpDo(h.port, "GET", "/api/config/printers");
  EXPECT_EQ(list.status, 500);
  // Just the prefix is compared, because the parser's own message follows it.
  EXPECT_THAT(list.body, StartsWith("{\"error\":\"failed to parse printer config: "));
  auto save = httpDo(h.port, "POST", "/api/config/printers", {}, R"({"printerId":"P1"})");
  EXPECT_EQ(save.status, 500);
  std::ifstream in(printers);
  // A save that cannot parse the existing file must not overwrite it: the bytes have to be the
  // ones written above, so that the old configuration can still be repaired.
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), "{broken");

  // A directory where the credentials file should be: reading and writing both fail.
  std::filesystem::create_directory(h.store.dir.file("api_config.json"));
  EXPECT_EQ(httpDo(h.port, "GET", "/api/config/api").status, 500);
  auto connect = httpDo(h.port, "POST", "/api/sse/connect", {}, R"({"apiKey":"k","businessId":"b"})");
  EXPECT_EQ(connect.status, 500);
  EXPECT_THAT(connect.body, StartsWith("{\"error\":\"failed to write API config: "));
  // Connect stores the credentials before it starts anything, so when storing fails the stream and
  // the processor must both still be stopped.
  EXPECT_EQ(httpDo(h.port, "GET", "/api/order/status").body,
            "{\"connectionStatus\":\"disconnected\",\"isConnected\":false,\"isProcessing\":false,\"queueLength\":0}\n");
}

// A queue ticker that never ticks: queued orders stay in the queue.
order::TickWait neverTicks() {
  // The predicate is constantly false and nobody notifies, so only a stop request ends the wait.
  // The stop token is what lets the waiting thread finish at shutdown; a plain wait would block it
  // for good. condition_variable_any is used because std::condition_variable has no wait that
  // takes a stop token.
  return [](std::stop_token stop) {
    std::mutex m;
    std::condition_variable_any cv;
    std::unique_lock lock(m);
    cv.wait(lock, stop, [] { return false; });
    return false;
  };
}

TEST(ConnectionEndpoints, ConnectStoresCredentialsAndStartsTheStreamDisconnectStopsIt) {
  // Declared before the harness so that its address is known for the settings and it outlives the
  // agent's stream.
  test::FakePlatform platform;
  ServerHarness::Settings s;
  s.apiBaseURL = platform.baseURL();
  // With a real ticker the order could leave the queue before the checks on its contents run.
  s.processorOptions.newTicker = [] { return neverTicks(); };
  ServerHarness h(s);

  // The state before any connect. Disconnecting and clearing the queue succeed with nothing to do,
  // and a connect without a body is refused as invalid.
  struct Before {
    std::string method;
    std::string target;
    int status;
    std::string body;
  } before[] = {
      {"GET", "/api/sse/status", 200, "{\"connected\":false,\"status\":\"disconnected\"}\n"},
      {"GET", "/api/order/status", 200,
       "{\"connectionStatus\":\"disconnected\",\"isConnected\":false,\"isProcessing\":false,\"queueLength\":0}\n"},
      {"GET", "/api/order/queue", 200, "[]\n"},
      {"DELETE", "/api/order/queue", 200, kSuccess},
      {"POST", "/api/sse/disconnect", 200, kSuccess},
      {"GET", "/api/sse/connect", 405, kMethodNotAllowed},
      {"GET", "/api/sse/disconnect", 405, kMethodNotAllowed},
      {"POST", "/api/sse/status", 405, kMethodNotAllowed},
      {"POST", "/api/order/queue", 405, kMethodNotAllowed},
      {"POST", "/api/sse/connect", 400, kInvalidBody},
  };
  for (const auto& c : before) {
    SCOPED_TRACE(c.method + " " + c.target);
    auto r = httpDo(h.port, c.method, c.target);
    EXPECT_EQ(r.status, c.status);
    EXPECT_EQ(r.body, c.body);
  }

  const std::string creds =
      "{\"apiKey\":\"" + platform.apiKey() + "\",\"businessId\":\"" + platform.businessId() + "\"}";
  EXPECT_EQ(httpDo(h.port, "POST", "/api/sse/connect", {}, creds).body, kSuccess);
  ASSERT_TRUE(platform.waitForStreams(1, 5s));
  // The platform sees the stream request before the agent has marked itself connected, so the
  // status is polled rather than read once.
  EXPECT_TRUE(waitUntil([&] {
    return httpDo(h.port, "GET", "/api/sse/status").body == "{\"connected\":true,\"status\":\"connected\"}\n";
  }));

  // A second connect while running stores the new key but keeps the running stream.
  EXPECT_EQ(httpDo(h.port, "POST", "/api/sse/connect", {}, R"({"apiKey":"other","businessId":"b9"})").body, kSuccess);
  // Still one request: the second connect returned success without opening another stream,
  // although the store now holds the new key.
  EXPECT_EQ(platform.streamRequests(), 1u);
  EXPECT_EQ(h.store.service->LoadApiConfig().value()->ApiKey, "other");

  platform.sendOrderEvent("ORDER_STATUS", test::makeOrderJson("o-1", 7, "INPROGRESS"));
  std::string queue;
  // The event arrives asynchronously. The assignment inside the condition keeps the last body
  // read, which the next check then examines.
  EXPECT_TRUE(waitUntil([&] { return (queue = httpDo(h.port, "GET", "/api/order/queue").body) != "[]\n"; }));
  EXPECT_THAT(queue, StartsWith("[{\"_id\":\"o-1\""));
  // isProcessing means that the processor is running, not that an order is being worked on: it is
  // true while the single order merely waits.
  EXPECT_EQ(httpDo(h.port, "GET", "/api/order/status").body,
            "{\"connectionStatus\":\"connected\",\"isConnected\":true,\"isProcessing\":true,\"queueLength\":1}\n");
  EXPECT_EQ(httpDo(h.port, "DELETE", "/api/order/queue").body, kSuccess);
  EXPECT_EQ(httpDo(h.port, "GET", "/api/order/queue").body, "[]\n");

  EXPECT_EQ(httpDo(h.port, "POST", "/api/sse/disconnect").body, kSuccess);
  // Read once, without polling: by the time disconnect replies, the agent must already report the
  // new state. The platform may notice the closed stream later, hence the wait below.
  EXPECT_EQ(httpDo(h.port, "GET", "/api/sse/status").body, "{\"connected\":false,\"status\":\"disconnected\"}\n");
  EXPECT_TRUE(platform.waitForNoOpenStreams(5s));
  EXPECT_THAT(httpDo(h.port, "GET", "/api/order/status").body, HasSubstr("\"isProcessing\":false"));
}

}  // namespace
}  // namespace brivex::test
