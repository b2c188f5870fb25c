// Network printers for real: jobs, test pages and reachability checks against TCP
// listeners on loopback that record what they receive or misbehave like real printers.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/resource.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <future>
#include <latch>
#include <thread>

#include "common/json.hpp"
#include "printer/printer_service.hpp"
#include "printer/subnet.hpp"
#include "printer/tcp_printer.hpp"
#include "support/captured_log.hpp"
#include "support/fake_spooler.hpp"
#include "support/printer_listener.hpp"
#include "support/resource_limit.hpp"

namespace brivex::printer {
namespace {

using namespace std::chrono_literals;
using namespace std::string_literals;
using test::PrinterListener;
using ::testing::Contains;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::StartsWith;

constexpr auto waitLimit = 10s;

ServiceOptions quickOptions() {
  ServiceOptions o;
  o.Spooler = test::FakeSpooler::none("no spooler here");
  o.DetectSubnet = [] { return std::string("127.0.0"); };
  o.ConnectTimeout = 300ms;
  o.WriteTimeout = 300ms;
  o.ValidateTimeout = 300ms;
  o.ProbeTimeout = 300ms;
  return o;
}

/// Every byte value, so nothing in the path may treat the job as text.
std::string allByteValues(std::size_t repeat) {
  std::string s;
  for (std::size_t r = 0; r < repeat; ++r) {
    for (int b = 0; b < 256; ++b) s.push_back(static_cast<char>(b));
  }
  return s;
}

TEST(NetworkPrint, UnregisteredNetworkIdIsPrintedDirectlyAndNotStored) {
  PrinterListener printer;
  Service service(quickOptions());
  test::CapturedLog log;
  const std::string job = allByteValues(4);
  auto r = service.PrintRaw(printer.printerID(), job);
  ASSERT_TRUE(r) << r.error().message();
  ASSERT_TRUE(printer.waitForJobs(1, waitLimit));
  EXPECT_THAT(printer.jobs(), ElementsAre(job));
  EXPECT_THAT(log.lines(),
              ElementsAre("PrintRaw: Printing to Network Printer (127.0.0.1) (" + printer.printerID() + ", network)"));
  EXPECT_FALSE(service.GetPrinter(printer.printerID()));
}

TEST(NetworkPrint, EachJobUsesItsOwnConnection) {
  PrinterListener printer;
  Service service(quickOptions());
  service.InitFromConfig(printer.printerID(), "Kitchen");
  for (const char* job : {"first", "second", "third"}) ASSERT_TRUE(service.PrintRaw(printer.printerID(), job));
  ASSERT_TRUE(printer.waitForJobs(3, waitLimit));
  EXPECT_THAT(printer.jobs(), ElementsAre("first", "second", "third"));
  EXPECT_EQ(printer.connectionCount(), 3u);
}

TEST(NetworkPrint, IPv6PrintersAreDialledInBrackets) {
  if (!PrinterListener::ipv6LoopbackAvailable()) GTEST_SKIP() << "no IPv6 loopback on this machine";
  PrinterListener printer(PrinterListener::Options{.address = "::1"});
  Service service(quickOptions());
  ASSERT_TRUE(service.PrintRaw(printer.printerID(), "v6 job"));
  ASSERT_TRUE(printer.waitForJobs(1, waitLimit));
  EXPECT_THAT(printer.jobs(), ElementsAre("v6 job"));

  PrinterListener refusing(PrinterListener::Options{.mode = PrinterListener::Mode::Refuse, .address = "::1"});
  auto r = service.PrintRaw(refusing.printerID(), "x");
  ASSERT_FALSE(r);
  EXPECT_THAT(r.error().message(), HasSubstr("[::1]:" + std::to_string(refusing.port())));
}

TEST(NetworkPrint, PrintDataRendersTheDocument) {
  PrinterListener printer;
  Service service(quickOptions());
  ASSERT_TRUE(service.PrintData(printer.printerID(), {}));
  escpos::PrintData line;
  line.Type = "text";
  line.Value = "Hi";
  ASSERT_TRUE(service.PrintData(printer.printerID(), {line}));
  ASSERT_TRUE(printer.waitForJobs(2, waitLimit));
  const std::string feedAndCut = "\n\n\n\n\n\x1d\x56\x00"s;
  EXPECT_THAT(printer.jobs(), ElementsAre("\x1b\x40"s + feedAndCut, escpos::FromDataArray({line})));
}

TEST(NetworkPrint, FailuresGiveTheirErrorWithinTheTimeOuts) {
  struct Case {
    const char* name;
    PrinterListener::Options listener;
    std::size_t jobBytes;
    const char* prefix;
    std::optional<std::errc> code;
  };
  // A job larger than every socket buffer on the way, so a printer that stops reading
  // stalls the sender for certain.
  const std::size_t large = 32u << 20;
  const Case cases[] = {
      {"refused",
       {.mode = PrinterListener::Mode::Refuse},
       10,
       "failed to connect to printer: dial tcp 127.0.0.1:",
       std::errc::connection_refused},
      {"never answers the connect",
       {.mode = PrinterListener::Mode::Unresponsive},
       10,
       "failed to connect to printer: dial tcp 127.0.0.1:",
       std::errc::timed_out},
      {"accepts and never reads",
       {.mode = PrinterListener::Mode::AcceptNeverRead},
       large,
       "failed to send data to printer: write tcp 127.0.0.1:",
       std::errc::timed_out},
      {"closes early",
       {.mode = PrinterListener::Mode::CloseEarly, .closeAfterBytes = 100},
       large,
       "failed to send data to printer: write tcp 127.0.0.1:",
       std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    PrinterListener printer(c.listener);
    Service service(quickOptions());
    service.InitFromConfig(printer.printerID(), "Bar");
    const auto before = service.GetPrinter(printer.printerID());
    const auto started = std::chrono::steady_clock::now();
    auto r = service.PrintRaw(printer.printerID(), std::string(c.jobBytes, 'x'));
    // Generous: only a hang (no time-out at all) must fail here.
    EXPECT_LT(std::chrono::steady_clock::now() - started, waitLimit);
    ASSERT_FALSE(r);
    EXPECT_THAT(r.error().message(), StartsWith(c.prefix + std::to_string(printer.port()) + ": "));
    if (c.code) {
      EXPECT_TRUE(r.error().is(*c.code)) << r.error().message();
    }
    EXPECT_EQ(service.GetPrinter(printer.printerID()), before);
  }
}

TEST(NetworkPrint, TheWholeJobArrivesWhenThePrinterTalksBack) {
  // A printer with automatic status back: one status byte as soon as it is connected. A
  // job closed with that byte unread would be reset, and its end thrown away.
  PrinterListener printer(PrinterListener::Options{.greeting = std::string("\x14", 1)});
  // Time-outs are not what this test is about: 4 MiB may take a while on a slow build.
  ServiceOptions o = quickOptions();
  o.WriteTimeout = 30s;
  Service service(o);
  const std::string cut =
      "\x1d"
      "V" +
      std::string(1, '\0');
  const std::string job = allByteValues(16 * 1024) + cut;  // 4 MiB, larger than the socket buffers
  for (int i = 0; i < 3; ++i) {
    auto r = service.PrintRaw(printer.printerID(), job);
    ASSERT_TRUE(r) << r.error().message();
  }
  ASSERT_TRUE(printer.waitForJobs(3, waitLimit));
  for (const auto& received : printer.jobs()) {
    ASSERT_EQ(received.size(), job.size());
    EXPECT_TRUE(received == job);
    EXPECT_TRUE(received.ends_with(cut));
  }
}

TEST(NetworkPrint, APrinterThatKeepsTheConnectionOpenGetsItsJob) {
  // Every byte is handed over and our side is shut down: after the drain time the job
  // counts as sent, whether or not the printer ever closes.
  PrinterListener printer(PrinterListener::Options{.mode = PrinterListener::Mode::ReadNeverClose, .greeting = "ok"});
  ServiceOptions o = quickOptions();
  o.DrainTimeout = 100ms;
  Service service(o);
  auto r = service.PrintRaw(printer.printerID(), "short ticket");
  EXPECT_TRUE(r) << r.error().message();
  ASSERT_TRUE(printer.waitForJobs(1, waitLimit));
  EXPECT_EQ(printer.jobs()[0], "short ticket");
}

TEST(NetworkPrint, APrinterThatStopsReadingIsNotReportedPrinted) {
  // A printer with a full buffer or hung firmware: the job fits in this machine's send
  // buffer, so the write completes, but the printer takes only what its small window
  // holds. That is no print: the attempt fails and says how much was taken.
  PrinterListener printer(PrinterListener::Mode::AcceptNeverRead);
  ServiceOptions o = quickOptions();
  o.WriteTimeout = 500ms;
  Service service(o);
  const std::size_t size = 12 * 1024;
  const auto started = std::chrono::steady_clock::now();
  auto r = service.PrintRaw(printer.printerID(), std::string(size, 'x'));
  ASSERT_FALSE(r);
  EXPECT_GE(std::chrono::steady_clock::now() - started, o.WriteTimeout - 50ms) << "waited for the printer";
  EXPECT_LT(std::chrono::steady_clock::now() - started, waitLimit);
  EXPECT_TRUE(r.error().is(std::errc::timed_out)) << r.error().message();
  const std::string& message = r.error().message();
  const std::string prefix = "failed to send data to printer: the printer took ";
  ASSERT_THAT(message, StartsWith(prefix));
  EXPECT_THAT(message, ::testing::EndsWith(" of " + std::to_string(size) + " bytes"));
  const std::size_t took = std::stoul(message.substr(prefix.size()));
  EXPECT_LT(took, size);
}

TEST(NetworkPrint, APrinterThatReadsSlowlyButSteadilyGetsTheWholeJob) {
  // 64 KiB taken 2 KiB at a time, every 10 ms: a third of a second, well within the deadline.
  PrinterListener printer(
      PrinterListener::Options{.mode = PrinterListener::Mode::SlowRead, .readChunk = 2048, .readInterval = 10ms});
  ServiceOptions o = quickOptions();
  o.WriteTimeout = 20s;
  Service service(o);
  const std::string job = allByteValues(256);
  auto r = service.PrintRaw(printer.printerID(), job);
  ASSERT_TRUE(r) << r.error().message();
  ASSERT_TRUE(printer.waitForJobs(1, waitLimit));
  EXPECT_TRUE(printer.jobs()[0] == job);
}

TEST(NetworkPrint, APrinterThatResetsBeforeClosingFailsTheJob) {
  // It took 100 bytes of the job and went away with the rest unread: not printed.
  PrinterListener printer(PrinterListener::Options{
      .mode = PrinterListener::Mode::CloseEarly, .closeAfterBytes = 100, .greeting = std::string("\x14", 1)});
  Service service(quickOptions());
  auto r = service.PrintRaw(printer.printerID(), std::string(1000, 'x'));
  ASSERT_FALSE(r);
  EXPECT_THAT(r.error().message(), StartsWith("failed to send data to printer: "));
  // The reset itself (seen by the write, the shutdown or the drain), not a time-out or
  // anything else that happens to fail.
  EXPECT_TRUE(r.error().is(std::errc::connection_reset) || r.error().is(std::errc::broken_pipe) ||
              r.error().is(std::errc::not_connected))
      << r.error().message();
  ASSERT_TRUE(printer.waitForJobs(1, waitLimit));
  EXPECT_EQ(printer.jobs()[0], std::string(100, 'x'));
}

// A printer that resets the connection part-way (power cut, firmware reset), or closes it
// with bytes not taken, ends the attempt as soon as that arrives: not at the write
// deadline, and with an error that says so and how much the printer took.
TEST(NetworkPrint, APrinterThatResetsPartWayFailsTheAttemptAtOnceNamingTheReset) {
  struct Case {
    const char* name;
    bool reset;
  };
  for (const auto& c : {Case{"resets", true}, Case{"closes with bytes unread", false}}) {
    SCOPED_TRACE(c.name);
    PrinterListener printer(PrinterListener::Options{.mode = PrinterListener::Mode::CloseEarly,
                                                     .closeAfterBytes = 64,
                                                     .resetOnClose = c.reset,
                                                     .receiveBuffer = 4096});
    ServiceOptions o = quickOptions();
    o.WriteTimeout = 30s;
    Service service(o);
    const std::size_t size = 111222;
    const auto started = std::chrono::steady_clock::now();
    auto r = service.PrintRaw(printer.printerID(), std::string(size, 'x'));
    const auto took = std::chrono::steady_clock::now() - started;
    ASSERT_FALSE(r);
    // Far from the deadline: only waiting for it fails here.
    EXPECT_LT(took, o.WriteTimeout / 3) << "waited for the write deadline";
    const std::string& message = r.error().message();
    EXPECT_THAT(message, StartsWith("failed to send data to printer: "));
    EXPECT_THAT(message, HasSubstr(" tcp 127.0.0.1:" + std::to_string(printer.port()) + ": connection reset by peer"));
    EXPECT_THAT(message, ::testing::MatchesRegex(".* \\(the printer took [0-9]+ of 111222 bytes\\)"));
    EXPECT_TRUE(r.error().is(std::errc::connection_reset)) << message;
    ASSERT_TRUE(printer.waitForJobs(1, waitLimit));
    EXPECT_EQ(printer.jobs()[0].size(), 64u);
  }
}

TEST(NetworkPrint, AddressesMustBeIPLiterals) {
  Service service(quickOptions());
  // A configured id without an address, and one whose address is a name: neither is
  // looked up, both fail to connect.
  for (const char* id : {"network_x", "network_localhost_9100", "network_printer.invalid_9100", "network__1"}) {
    service.InitFromConfig(id, "P");
    auto r = service.PrintRaw(id, "x");
    ASSERT_FALSE(r) << id;
    EXPECT_THAT(r.error().message(), StartsWith("failed to connect to printer: dial tcp ")) << id;
    EXPECT_THAT(r.error().message(), HasSubstr("not an IP address")) << id;
  }
  for (const char* id : {"network_localhost_1", "network_1.2.3.4.5_9100"}) {
    auto r = service.PrintRaw(id, "x");
    ASSERT_FALSE(r) << id;
    EXPECT_THAT(r.error().message(), HasSubstr("not an IP address")) << id;
  }
  auto r = service.PrintRaw("network_127.0.0.1_70000", "x");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message(), "failed to connect to printer: dial tcp 127.0.0.1:70000: invalid port");
}

TEST(TestPrint, PageWithLocalTimeGoesWherePrintsGo) {
  struct ZoneGuard {
    std::optional<std::string> previous;
    ZoneGuard() {
      if (const char* tz = std::getenv("TZ")) previous = tz;
      ::setenv("TZ", "IST-5:30", 1);  // a fixed zone, no tz database needed
      ::tzset();
    }
    ~ZoneGuard() {
      if (previous) {
        ::setenv("TZ", previous->c_str(), 1);
      } else {
        ::unsetenv("TZ");
      }
      ::tzset();
    }
  } zone;
  PrinterListener printer;
  ServiceOptions o = quickOptions();
  o.Clock = [] { return std::chrono::sys_days{std::chrono::year{2024} / 3 / 9} + 22h + 35min + 7s; };
  Service service(o);
  test::CapturedLog log;
  ASSERT_TRUE(service.TestPrint(printer.printerID()));
  ASSERT_TRUE(printer.waitForJobs(1, waitLimit));
  const std::string want =
      "\x1b\x40"
      "\x1b\x61\x01"
      "\x1d\x21\x11"
      "\x1b\x45\x01"
      "Brivex Printer\n"
      "\x1d\x21\x00"
      "\x1b\x45\x00"
      "Test Print Successful\n"
      "2024-03-10 04:05:07\n\n"
      "\x1b\x61\x00"
      "If you can read this,\n"
      "your printer is configured correctly.\n\n"
      "\n\n\n\n\n\x1d\x56\x00"s;
  EXPECT_THAT(printer.jobs(), ElementsAre(want));
  EXPECT_THAT(log.lines(),
              ElementsAre("TestPrint: request for printer " + printer.printerID(),
                          "PrintRaw: Printing to Network Printer (127.0.0.1) (" + printer.printerID() + ", network)"));
}

TEST(TestPrint, UnknownPrinterIsNotFoundAfterTheRequestLine) {
  Service service(quickOptions());
  test::CapturedLog log;
  auto r = service.TestPrint("Kitchen");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message(), "printer Kitchen not found");
  EXPECT_THAT(log.lines(),
              ElementsAre("TestPrint: request for printer Kitchen", "PrintRaw: Printer Kitchen not found"));
}

TEST(ValidateConnection, NetworkPrintersMustAcceptAConnection) {
  struct Case {
    PrinterListener::Mode mode;
    bool want;
  };
  for (auto c : {Case{PrinterListener::Mode::Record, true}, Case{PrinterListener::Mode::Refuse, false},
                 Case{PrinterListener::Mode::Unresponsive, false}}) {
    PrinterListener printer(c.mode);
    Service service(quickOptions());
    // Not registered: no fallback for network ids here, although a test print would print.
    EXPECT_FALSE(service.ValidateConnection(printer.printerID()));
    service.InitFromConfig(printer.printerID(), "Bar");
    EXPECT_EQ(service.ValidateConnection(printer.printerID()), c.want) << static_cast<int>(c.mode);
  }
  PrinterListener printer;
  Service service(quickOptions());
  service.InitFromConfig(printer.printerID(), "Bar");
  ASSERT_TRUE(service.ValidateConnection(printer.printerID()));
  ASSERT_TRUE(printer.waitForJobs(1, waitLimit));
  EXPECT_THAT(printer.jobs(), ElementsAre(""));  // connected and closed, nothing sent
}

/// Listeners on several 127.0.0.x addresses sharing one port, as the scan probes one port.
struct ScanNet {
  std::uint16_t port = 0;
  std::vector<std::unique_ptr<PrinterListener>> printers;

  explicit ScanNet(const std::vector<int>& hosts, PrinterListener::Mode mode = PrinterListener::Mode::Record) {
    for (int attempt = 0; attempt < 20 && printers.size() != hosts.size(); ++attempt) {
      printers.clear();
      auto first = PrinterListener::tryOpen({.mode = mode, .address = "127.0.0." + std::to_string(hosts[0])});
      if (!first) continue;
      port = first->port();
      printers.push_back(std::move(first));
      for (std::size_t i = 1; i < hosts.size(); ++i) {
        auto next =
            PrinterListener::tryOpen({.mode = mode, .address = "127.0.0." + std::to_string(hosts[i]), .port = port});
        if (!next) break;
        printers.push_back(std::move(next));
      }
    }
    if (printers.size() != hosts.size()) throw std::runtime_error("cannot bind the scan listeners");
  }
};

std::vector<std::string> idsOf(const std::vector<Printer>& printers) {
  std::vector<std::string> ids;
  for (const auto& p : printers) ids.push_back(p.ID);
  std::sort(ids.begin(), ids.end());
  return ids;
}

TEST(NetworkScan, FindsEveryHostThatAcceptsOnThePort) {
  ScanNet net({1, 7, 254});
  PrinterListener otherPort(PrinterListener::Options{.address = "127.0.0.9"});
  ServiceOptions o = quickOptions();
  o.ScanPort = net.port;
  Service service(o);
  auto found = service.ScanNetworkPrinters("127.0.0");
  ASSERT_TRUE(found);
  const std::string port = std::to_string(net.port);
  EXPECT_THAT(idsOf(*found),
              ElementsAre("network_127.0.0.1_" + port, "network_127.0.0.254_" + port, "network_127.0.0.7_" + port));
  for (const auto& p : *found) {
    Printer want{.ID = p.ID,
                 .Name = "Network Printer (" + p.IPAddress + ")",
                 .Type = "thermal",
                 .ConnectionType = "network",
                 .Status = "online",
                 .IPAddress = p.IPAddress,
                 .Port = net.port};
    EXPECT_EQ(p, want);
    EXPECT_EQ(service.GetPrinter(p.ID), p);
  }
  for (auto& printer : net.printers) {
    ASSERT_TRUE(printer->waitForJobs(1, waitLimit));
    EXPECT_THAT(printer->jobs(), ElementsAre(""));  // a probe sends nothing
  }
  EXPECT_EQ(otherPort.connectionCount(), 0u);
  // The scan found them; printing by the scanned id reaches the same listener.
  ASSERT_TRUE(service.PrintRaw("network_127.0.0.7_" + port, "after scan"));
  ASSERT_TRUE(net.printers[1]->waitForJobs(2, waitLimit));
  EXPECT_EQ(net.printers[1]->jobs()[1], "after scan");
}

TEST(NetworkScan, ProbesOnlyHostsOneTo254) {
  ScanNet edges({0, 255});
  ServiceOptions o = quickOptions();
  o.ScanPort = edges.port;
  Service service(o);
  auto found = service.ScanNetworkPrinters("127.0.0");
  ASSERT_TRUE(found);
  EXPECT_TRUE(found->empty());
  for (auto& printer : edges.printers) EXPECT_EQ(printer->connectionCount(), 0u);
}

TEST(NetworkScan, MalformedSubnetsFindNothing) {
  ScanNet net({1, 2});
  ServiceOptions o = quickOptions();
  o.ScanPort = net.port;
  Service service(o);
  for (const char* subnet : {"127.0.0.", "127.0.0.1", "127.0.0.0/24", "127.0", "localhost", "127.0.0 "}) {
    auto found = service.ScanNetworkPrinters(subnet);
    ASSERT_TRUE(found) << subnet;
    EXPECT_TRUE(found->empty()) << subnet;
    EXPECT_EQ(json::marshal(*found), "[]");
  }
  for (auto& printer : net.printers) EXPECT_EQ(printer->connectionCount(), 0u);
}

TEST(NetworkScan, EmptySubnetUsesTheDetectedOne) {
  ScanNet net({3});
  ServiceOptions o = quickOptions();
  o.ScanPort = net.port;
  int detections = 0;
  o.DetectSubnet = [&] {
    ++detections;
    return std::string("127.0.0");
  };
  Service service(o);
  auto found = service.ScanNetworkPrinters("");
  ASSERT_TRUE(found);
  EXPECT_EQ(detections, 1);
  EXPECT_THAT(idsOf(*found), ElementsAre("network_127.0.0.3_" + std::to_string(net.port)));
}

TEST(NetworkScan, TheScanSubnetVariablePinsTheDetectedSubnet) {
  ScanNet net({4});
  ServiceOptions o = quickOptions();
  o.ScanPort = net.port;
  o.DetectSubnet = detectLocalSubnet;  // the production detector, which reads the pin
  Service service(o);
  ::setenv(scanSubnetVariable, "127.0.0", 1);
  auto found = service.ScanNetworkPrinters("");
  ::unsetenv(scanSubnetVariable);
  ASSERT_TRUE(found);
  EXPECT_THAT(idsOf(*found), ElementsAre("network_127.0.0.4_" + std::to_string(net.port)));
}

TEST(NetworkScan, OnlyThreeDecimalOctetsAreASubnet) {
  struct Case {
    const char* value;
    bool valid;
  } cases[] = {
      {"127.0.0", true}, {"192.168.178", true}, {"10.0.255", true},  {"127.0.0.1", false},
      {"127.0", false},  {"256.1.1", false},    {"1..1", false},     {"a.b.c", false},
      {"1.2.3 ", false}, {"+1.2.3", false},     {"0001.2.3", false}, {"", false},
  };
  for (const auto& c : cases) EXPECT_EQ(parseSubnet(c.value).has_value(), c.valid) << c.value;
}

TEST(NetworkScan, ReplacesConfiguredRecordsAndKeepsVanishedOnes) {
  ScanNet net({5});
  ServiceOptions o = quickOptions();
  o.ScanPort = net.port;
  Service service(o);
  const std::string id = "network_127.0.0.5_" + std::to_string(net.port);
  const std::string gone = "network_127.0.0.6_" + std::to_string(net.port);
  service.InitFromConfig(id, "Kitchen");
  service.InitFromConfig(gone, "Bar");
  ASSERT_TRUE(service.ScanNetworkPrinters("127.0.0"));
  EXPECT_EQ(service.GetPrinter(id)->Status, "online");
  EXPECT_EQ(service.GetPrinter(id)->Name, "Network Printer (127.0.0.5)");
  EXPECT_EQ(service.GetPrinter(gone)->Status, "unknown");
}

TEST(ScanAll, LocalFailureStillGivesTheNetworkPrinters) {
  ScanNet net({8});
  ServiceOptions o = quickOptions();  // its spooler query fails
  o.ScanPort = net.port;
  Service service(o);
  auto all = service.ScanAllPrinters();
  ASSERT_TRUE(all);
  EXPECT_THAT(idsOf(*all), ElementsAre("network_127.0.0.8_" + std::to_string(net.port)));
}

TEST(ScanAll, LocalPrintersComeFirst) {
  ScanNet net({8});
  ServiceOptions o = quickOptions();
  o.ScanPort = net.port;
  test::FakeSpooler spooler;
  spooler.list({test::FakeSpooler::localPrinter("Zebra"), test::FakeSpooler::localPrinter("Alpha")});
  o.Spooler = spooler.spooler();
  Service service(o);
  auto all = service.ScanAllPrinters();
  ASSERT_TRUE(all);
  ASSERT_EQ(all->size(), 3u);
  EXPECT_EQ((*all)[0].ID, "Zebra");
  EXPECT_EQ((*all)[1].ID, "Alpha");
  EXPECT_EQ((*all)[2].ID, "network_127.0.0.8_" + std::to_string(net.port));
}

// Scans do their slow part without the registry lock: prints and look-ups, network
// printers included, go on while the spooler or the network is slow to answer.
TEST(ScanLocking, SlowSpoolerQueryBlocksNobody) {
  PrinterListener printer;
  std::latch entered(1), release(1);
  ServiceOptions o = quickOptions();
  o.LocalQueryTimeout = ServiceOptions{}.LocalQueryTimeout;
  o.Spooler.scan = [&]() -> Result<std::vector<Printer>> {
    entered.count_down();
    release.wait();
    return std::vector<Printer>{{.ID = "Slow", .Name = "Slow", .ConnectionType = "usb"}};
  };
  Service service(o);
  service.InitFromConfig(printer.printerID(), "Kitchen");

  auto scan = std::async(std::launch::async, [&] { return service.ScanLocalPrinters(); });
  entered.wait();
  auto during = std::async(std::launch::async, [&] {
    return service.GetPrinter(printer.printerID()).has_value() && service.PrintRaw(printer.printerID(), "during scan");
  });
  const bool finished = during.wait_for(waitLimit) == std::future_status::ready;
  release.count_down();
  ASSERT_TRUE(finished) << "a print waited for the spooler query";
  EXPECT_TRUE(during.get());
  auto r = scan.get();
  ASSERT_TRUE(r);
  EXPECT_TRUE(service.GetPrinter("Slow"));
}

TEST(ScanLocking, HungSpoolerQueryTimesOut) {
  std::latch release(1);
  std::promise<void> returned;
  ServiceOptions o = quickOptions();
  o.LocalQueryTimeout = 200ms;
  o.Spooler.scan = [&]() -> Result<std::vector<Printer>> {
    release.wait();
    returned.set_value();
    return std::vector<Printer>{{.ID = "Late", .Name = "Late", .ConnectionType = "usb"}};
  };
  Service service(o);
  auto scan = std::async(std::launch::async, [&] { return service.ScanLocalPrinters(); });
  const bool finished = scan.wait_for(waitLimit) == std::future_status::ready;
  release.count_down();
  returned.get_future().wait();
  ASSERT_TRUE(finished);
  auto r = scan.get();
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message(), "failed to query printers: no answer within 200ms");
  EXPECT_TRUE(r.error().is(std::errc::timed_out));
  EXPECT_FALSE(service.GetPrinter("Late")) << "a late answer must not reach the registry";
}

TEST(ScanLocking, NetworkProbesRunWithoutTheLock) {
  // One host answers at once, one never does, so the scan lasts its probe time-out.
  ScanNet answering({20});
  auto hanging = PrinterListener::tryOpen(
      {.mode = PrinterListener::Mode::Unresponsive, .address = "127.0.0.21", .port = answering.port});
  if (!hanging) GTEST_SKIP() << "cannot bind 127.0.0.21 on the scan port";
  PrinterListener printer;
  ServiceOptions o = quickOptions();
  o.ScanPort = answering.port;
  o.ProbeTimeout = 4s;
  Service service(o);
  service.InitFromConfig(printer.printerID(), "Kitchen");

  auto scan = std::async(std::launch::async, [&] { return service.ScanNetworkPrinters("127.0.0"); });
  ASSERT_TRUE(answering.printers[0]->waitForConnections(1, waitLimit));  // the probes are out
  auto during = std::async(std::launch::async, [&] {
    return service.GetPrinter(printer.printerID()).has_value() && service.PrintRaw(printer.printerID(), "during scan");
  });
  // The hanging probe keeps the scan going for its whole time-out; half of it is ample
  // for a look-up and a print that do not wait for the scan.
  ASSERT_EQ(during.wait_for(o.ProbeTimeout / 2), std::future_status::ready) << "a print waited for the scan";
  EXPECT_TRUE(during.get());
  auto found = scan.get();
  ASSERT_TRUE(found);
  EXPECT_EQ(found->size(), 1u);
}

std::size_t openDescriptors() {
  return static_cast<std::size_t>(std::distance(std::filesystem::directory_iterator("/proc/self/fd"), {}));
}

TEST(NetworkScan, HoldsAtMost64ProbesOpenAtOnce) {
  // Room for 64 probes and a little more: a scan that opened its 254 sockets at once
  // would run out of descriptors and miss the hosts probed last.
  ScanNet net({3, 200, 254});
  ServiceOptions o = quickOptions();
  o.ScanPort = net.port;
  Service service(o);
  std::vector<Printer> found;
  std::vector<std::string> allAtOnce;
  {
    test::ScopedLimit limit(RLIMIT_NOFILE, openDescriptors() + kMaxProbesInFlight + 16);
    ASSERT_TRUE(limit.ok());
    auto r = service.ScanNetworkPrinters("127.0.0");
    ASSERT_TRUE(r);
    found = *r;
    // The same probes without the cap, under the same limit: the fixture does starve them.
    std::vector<std::string> hosts;
    for (int i = 1; i <= 254; ++i) hosts.push_back("127.0.0." + std::to_string(i));
    allAtOnce = probeAll(hosts, net.port, o.ProbeTimeout, hosts.size());
  }
  EXPECT_LT(allAtOnce.size(), 3u);
  const std::string port = std::to_string(net.port);
  EXPECT_THAT(idsOf(found),
              ElementsAre("network_127.0.0.200_" + port, "network_127.0.0.254_" + port, "network_127.0.0.3_" + port));
}

TEST(NetworkScan, RequestsDuringAScanOfTheSameSubnetShareIt) {
  // One host never answers, so the first scan lasts its whole probe time-out.
  ScanNet answering({40});
  auto hanging = PrinterListener::tryOpen(
      {.mode = PrinterListener::Mode::Unresponsive, .address = "127.0.0.41", .port = answering.port});
  if (!hanging) GTEST_SKIP() << "cannot bind 127.0.0.41 on the scan port";
  ServiceOptions o = quickOptions();
  o.ScanPort = answering.port;
  o.ProbeTimeout = 2s;
  Service service(o);

  auto first = std::async(std::launch::async, [&] { return service.ScanNetworkPrinters("127.0.0"); });
  ASSERT_TRUE(answering.printers[0]->waitForConnections(1, waitLimit));  // the first scan is out
  std::vector<std::future<Result<std::vector<Printer>>>> more;
  for (int i = 0; i < 4; ++i) {
    more.push_back(
        std::async(std::launch::async, [&] { return service.ScanNetworkPrinters(""); }));  // detected: 127.0.0
  }
  auto want = first.get();
  ASSERT_TRUE(want);
  for (auto& f : more) {
    auto got = f.get();
    ASSERT_TRUE(got);
    EXPECT_EQ(idsOf(*got), idsOf(*want));
  }
  // One scan, one probe per host.
  EXPECT_EQ(answering.printers[0]->connectionCount(), 1u);
}

TEST(Concurrency, PrintsLookUpsAndScansTogether) {
  PrinterListener printer;
  ScanNet net({30, 31});
  ServiceOptions o = quickOptions();
  o.ScanPort = net.port;
  test::FakeSpooler spooler;
  spooler.list({test::FakeSpooler::localPrinter("Local")});
  o.Spooler = spooler.spooler();
  Service service(o);
  service.InitFromConfig(printer.printerID(), "Kitchen");
  constexpr int printers = 4, jobsEach = 5;
  std::vector<std::thread> threads;
  for (int t = 0; t < printers; ++t) {
    threads.emplace_back([&, t] {
      for (int j = 0; j < jobsEach; ++j) {
        EXPECT_TRUE(service.PrintRaw(printer.printerID(), "job " + std::to_string(t) + "." + std::to_string(j)));
        EXPECT_TRUE(service.GetPrinter(printer.printerID()));
      }
    });
  }
  threads.emplace_back([&] { EXPECT_TRUE(service.ScanAllPrinters()); });
  threads.emplace_back([&] { EXPECT_TRUE(service.ScanLocalPrinters()); });
  threads.emplace_back([&] { service.InitFromConfig("Bar", "Bar"); });
  for (auto& t : threads) t.join();
  ASSERT_TRUE(printer.waitForJobs(printers * jobsEach, waitLimit));
  auto jobs = printer.jobs();
  EXPECT_EQ(jobs.size(), static_cast<std::size_t>(printers * jobsEach));
  EXPECT_THAT(jobs, Contains("job 3.4"));
  EXPECT_TRUE(service.GetPrinter("Local"));
  EXPECT_TRUE(service.GetPrinter("network_127.0.0.31_" + std::to_string(net.port)));
}

}  // namespace
}  // namespace brivex::printer
