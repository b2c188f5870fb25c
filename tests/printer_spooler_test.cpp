// Local printers through a real CUPS scheduler: a private cupsd whose raw queues print to
// TCP listeners on loopback, so the bytes that reach the "printer" can be compared with
// the bytes printed.
#include <cups/ipp.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <thread>

#include "common/json.hpp"
#include "printer/printer_service.hpp"
#include "support/captured_log.hpp"
#include "support/cupsd_harness.hpp"
#include "support/printer_listener.hpp"
#include "support/real_part.hpp"
#include "support/temp_dir.hpp"

namespace brivex::printer {
namespace {

using namespace std::chrono_literals;
using test::CupsdHarness;
using test::PrinterListener;
using test::ScopedCupsServer;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using ::testing::StartsWith;

// Handing a job to the scheduler and its arrival at the listener are separate events, so tests
// wait for the listener, up to this limit, before they compare bytes.
constexpr auto waitLimit = 20s;

std::string socketURI(const PrinterListener& printer, const std::string& path = "") {
  return "socket://127.0.0.1:" + std::to_string(printer.port()) + path;
}

// Returns 256 × repeat bytes that run through each byte value in order, NUL and control bytes
// included, so a conversion or a cut at a NUL on the way would show in the comparison.
std::string allByteValues(std::size_t repeat) {
  std::string s;
  for (std::size_t r = 0; r < repeat; ++r) {
    for (int b = 0; b < 256; ++b) s.push_back(static_cast<char>(b));
  }
  return s;
}

// One cupsd serves the whole suite, and each test points the CUPS client at its socket for the
// length of the test. Queues are not removed between tests, so a scan may also list those of
// earlier tests: look up your own queue by name instead of comparing the whole list.
class Spooler : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { cupsd_ = new CupsdHarness(); }
  static void TearDownTestSuite() {
    delete cupsd_;
    cupsd_ = nullptr;
  }

  void SetUp() override {
    if (!cupsd_->running()) BRIVEX_SKIP_WITHOUT_REAL_PART("no private cupsd: " + cupsd_->skipReason());
    server_ = std::make_unique<ScopedCupsServer>(cupsd_->socketPath());
  }
  // When SetUp stops early for want of a cupsd, server_ is still null and this reset does nothing.
  void TearDown() override { server_.reset(); }

  /// A raw queue printing to a fresh listener; names are unique per test binary.
  struct Queue {
    std::string name;
    // The listener lives as long as the Queue that owns it, so keep the Queue in scope while its
    // jobs are under way.
    std::unique_ptr<PrinterListener> printer;
  };
  // The listener is made before the queue because the device URI needs its port. A failure is
  // reported with EXPECT, not ASSERT, since ASSERT cannot be used in a function that returns a
  // value.
  Queue addQueue(const std::string& stem, const std::string& uriPath = "") {
    Queue q{stem + "_" + std::to_string(++counter_), std::make_unique<PrinterListener>()};
    const std::string error = cupsd_->addRawQueue(q.name, socketURI(*q.printer, uriPath));
    EXPECT_EQ(error, "") << cupsd_->errorLog();
    return q;
  }

  static ServiceOptions options() {
    ServiceOptions o;
    // A fixed loopback subnet keeps network scans away from the real network of the machine that
    // runs the tests.
    o.DetectSubnet = [] { return std::string("127.0.0"); };
    o.ProbeTimeout = 300ms;
    return o;
  }

  static CupsdHarness* cupsd_;
  // Shared by all tests of the fixture, because their queues live side by side in one scheduler
  // and the same stem may be used twice.
  static std::atomic<int> counter_;
  std::unique_ptr<ScopedCupsServer> server_;
};

CupsdHarness* Spooler::cupsd_ = nullptr;
std::atomic<int> Spooler::counter_{0};

// Returns a pointer into the given vector, or null when no ID matches; it is good only while that
// vector lives unchanged.
const Printer* findID(const std::vector<Printer>& printers, const std::string& id) {
  for (const auto& p : printers) {
    if (p.ID == id) return &p;
  }
  return nullptr;
}

// Takes one queue from scan to paper: the scan must fill each field of the record, store it for
// GetPrinter, and let PrintRaw find the queue by its ID.
TEST_F(Spooler, DiscoveredQueuePrintsTheExactBytes) {
  Queue kitchen = addQueue("Kitchen_Receipt");
  Service service(options());
  auto found = service.ScanLocalPrinters();
  ASSERT_TRUE(found) << found.error().message();
  const Printer* p = findID(*found, kitchen.name);
  ASSERT_TRUE(p);
  Printer want{.ID = kitchen.name,
               .Name = kitchen.name,
               .PortName = socketURI(*kitchen.printer),
               .Type = "thermal",
               .ConnectionType = "usb",
               .Status = "online"};
  EXPECT_EQ(*p, want);
  EXPECT_EQ(service.GetPrinter(kitchen.name), want);

  // Capture starts after the scan, so the exact list below holds the lines of PrintRaw alone.
  test::CapturedLog log;
  // 64 × 256 gives the 16384 bytes that the last log line must count.
  const std::string job = allByteValues(64);
  auto r = service.PrintRaw(kitchen.name, job);
  ASSERT_TRUE(r) << r.error().message();
  EXPECT_THAT(log.lines(),
              ElementsAre("PrintRaw: Printing to " + kitchen.name + " (" + kitchen.name + ", usb)",
                          "printToLocalPrinterOS: Attempting to print to " + kitchen.name + " using CUPS",
                          "printToLocalPrinterOS: Successfully sent 16384/16384 bytes to " + kitchen.name));
  ASSERT_TRUE(kitchen.printer->waitForJobs(1, waitLimit)) << cupsd_->errorLog();
  EXPECT_EQ(kitchen.printer->jobs()[0], job);
}

// The friendly name differs from the queue name, so a job can only arrive if the service opens the
// queue by ID.
TEST_F(Spooler, ConfiguredQueueIsOpenedByItsIdNotItsFriendlyName) {
  Queue bar = addQueue("Bar");
  Service service(options());
  service.InitFromConfig(bar.name, "Bar printer by the door");
  // An empty data array still makes a job: its bytes are whatever escpos::FromDataArray gives for
  // it.
  ASSERT_TRUE(service.PrintData(bar.name, {}));
  ASSERT_TRUE(bar.printer->waitForJobs(1, waitLimit)) << cupsd_->errorLog();
  EXPECT_EQ(bar.printer->jobs()[0], escpos::FromDataArray({}));
  EXPECT_TRUE(service.ValidateConnection(bar.name));

  ASSERT_TRUE(service.TestPrint(bar.name));
  // The listener counts jobs from its start, so the test print is the second one.
  ASSERT_TRUE(bar.printer->waitForJobs(2, waitLimit));
  EXPECT_THAT(bar.printer->jobs()[1], HasSubstr("Test Print Successful"));
}

TEST_F(Spooler, QueueOnANetworkPortStillPrintsThroughTheSpooler) {
  // A device URI with "tcp" in it looks like a network port, but the queue has no
  // address of its own: the spooler is the only way to it.
  Queue lan = addQueue("Lan", "/tcp");
  Service service(options());
  auto found = service.ScanLocalPrinters();
  ASSERT_TRUE(found);
  const Printer* p = findID(*found, lan.name);
  ASSERT_TRUE(p);
  EXPECT_EQ(p->ConnectionType, "network");
  EXPECT_EQ(p->IPAddress, "");
  ASSERT_TRUE(service.PrintRaw(lan.name, "via cups"));
  ASSERT_TRUE(lan.printer->waitForJobs(1, waitLimit)) << cupsd_->errorLog();
  EXPECT_EQ(lan.printer->jobs()[0], "via cups");
  EXPECT_TRUE(service.ValidateConnection(lan.name));
}

// Fax and PDF queues must be missing from the scan result, and the PDF queue from the stored
// records too; the ordinary queue beside them shows that the scan itself worked.
TEST_F(Spooler, VirtualQueuesAreLeftOut) {
  PrinterListener unused;
  const std::string n = std::to_string(++counter_);
  // This queue has the same kind of socket URI as a real one, so only its name can mark it as
  // virtual.
  ASSERT_EQ(cupsd_->addRawQueue("Office_Fax_" + n, socketURI(unused)), "");
  ASSERT_EQ(cupsd_->addRawQueue("PDF_" + n, "cups-pdf:/"), "") << cupsd_->errorLog();
  Queue real = addQueue("Real");
  Service service(options());
  auto found = service.ScanLocalPrinters();
  ASSERT_TRUE(found);
  EXPECT_TRUE(findID(*found, real.name));
  EXPECT_FALSE(findID(*found, "Office_Fax_" + n));
  EXPECT_FALSE(findID(*found, "PDF_" + n));
  EXPECT_FALSE(service.GetPrinter("PDF_" + n));
}

// A configured queue that the scan finds takes the scanned name and "online"; one that it does not
// find stays on record as "unknown". The second scan checks that this also holds on top of an
// earlier result.
TEST_F(Spooler, RescanReplacesRecordsAndKeepsConfiguredOnes) {
  Queue q = addQueue("Rescan");
  Service service(options());
  service.InitFromConfig(q.name, "Friendly");
  service.InitFromConfig("Gone_Queue", "Gone");
  ASSERT_TRUE(service.ScanLocalPrinters());
  ASSERT_TRUE(service.ScanLocalPrinters());
  EXPECT_EQ(service.GetPrinter(q.name)->Name, q.name);
  EXPECT_EQ(service.GetPrinter(q.name)->Status, "online");
  EXPECT_EQ(service.GetPrinter("Gone_Queue")->Status, "unknown");
}

TEST_F(Spooler, UnknownOrOddNamesFailWithCupsOwnMessage) {
  Service service(options());
  // Apart from the first, these hold characters with a meaning of their own in URIs, paths or
  // quoting; each must still reach the scheduler as one plain, unknown queue name.
  const std::string names[] = {"No_Such_Queue", "Kitchen Printer", "quote'd\"", "\\\\server\\queue", "a/../b", "x?y#z"};
  for (const auto& name : names) {
    SCOPED_TRACE(name);
    service.InitFromConfig(name, "Friendly");
    auto r = service.PrintRaw(name, "x");
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().message(), "Create-Job failed: The printer or class does not exist.");
    EXPECT_FALSE(service.ValidateConnection(name));
    EXPECT_THAT(cupsd_->jobStates(name), IsEmpty());
  }
  // The length is given because a plain literal would end at the NUL. Read as a C string this ID
  // would be "Bar", so it must be refused as an invalid argument before it can name another queue.
  const std::string withNul("Bar\0x", 5);
  service.InitFromConfig(withNul, "Friendly");
  auto r = service.PrintRaw(withNul, "x");
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().is(std::errc::invalid_argument)) << r.error().message();
  EXPECT_FALSE(service.ValidateConnection(withNul));
}

TEST_F(Spooler, AnIdCannotReachAnotherQueue) {
  Queue q = addQueue("Target");
  Service service(options());
  // Put into a printer URI without escaping, several of these would lead back to the real queue:
  // "?x=1" as a query, "#x" as a fragment, and "/../" with the name as a path that resolves to it.
  for (const std::string& suffix : std::vector<std::string>{"?x=1", "#x", "/x", "%00", " x", "/../" + q.name}) {
    const std::string id = q.name + suffix;
    SCOPED_TRACE(id);
    service.InitFromConfig(id, "Friendly");
    auto r = service.PrintRaw(id, "stray");
    ASSERT_FALSE(r);
    EXPECT_THAT(r.error().message(), StartsWith("Create-Job failed: "));
    EXPECT_FALSE(service.ValidateConnection(id));
  }
  // The refusals above are not enough: the real queue must also have no job of any state, and its
  // listener no bytes.
  EXPECT_THAT(cupsd_->jobStates(q.name), IsEmpty());
  EXPECT_EQ(q.printer->bytesReceived(), 0u);
}

// CUPS matches queue names without regard to case, but the connection check must not: "exact_N" is
// refused although "Exact_N" exists.
TEST_F(Spooler, ConnectionCheckWantsTheExactName) {
  Queue q = addQueue("Exact");
  Service service(options());
  std::string lower = q.name;
  // The cast to unsigned char is needed because tolower is undefined for negative values other
  // than EOF.
  for (auto& ch : lower) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
  service.InitFromConfig(q.name, "");
  service.InitFromConfig(lower, "");
  EXPECT_TRUE(service.ValidateConnection(q.name));
  EXPECT_FALSE(service.ValidateConnection(lower));
}

// The job exists in the scheduler before its data is sent, so a refusal part way must be followed
// by a cancel.
TEST_F(Spooler, JobTheSchedulerRefusesIsCancelled) {
  Queue q = addQueue("Oversized");
  Service service(options());
  service.InitFromConfig(q.name, "Friendly");
  // Four times the scheduler's request limit, so it must refuse the data; the refusal may show
  // while data is written or only when the document is finished, hence the two accepted messages.
  auto r = service.PrintRaw(q.name, std::string(4 * CupsdHarness::maxRequestBytes, 'x'));
  ASSERT_FALSE(r);
  EXPECT_THAT(r.error().message(),
              ::testing::AnyOf(StartsWith("cupsWriteRequestData failed: "), StartsWith("Send-Document failed: ")));
  auto states = cupsd_->jobStates(q.name);
  ASSERT_EQ(states.size(), 1u);
  EXPECT_EQ(states[0], IPP_JSTATE_CANCELED) << "the half-sent job must not stay queued";
  EXPECT_EQ(q.printer->bytesReceived(), 0u);
}

// As with an oversized job, the job is created first and the refusal comes with the document, so
// exactly one cancelled job remains.
TEST_F(Spooler, EmptyJobIsRefusedAndCancelled) {
  // The scheduler takes no document without data; the job it created must not linger.
  Queue q = addQueue("Empty");
  Service service(options());
  service.InitFromConfig(q.name, "Friendly");
  auto r = service.PrintRaw(q.name, "");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message(), "Send-Document failed: No file in print request.");
  auto states = cupsd_->jobStates(q.name);
  ASSERT_EQ(states.size(), 1u);
  EXPECT_EQ(states[0], IPP_JSTATE_CANCELED);
}

TEST_F(Spooler, ScanAllListsLocalThenNetwork) {
  Queue q = addQueue("Both");
  PrinterListener network(PrinterListener::Options{.address = "127.0.0.40"});
  ServiceOptions o = options();
  // The listener has a port of its own choosing, so the scan is told to look there; it finds the
  // address through the 127.0.0 subnet of options().
  o.ScanPort = network.port();
  Service service(o);
  auto all = service.ScanAllPrinters();
  ASSERT_TRUE(all);
  ASSERT_FALSE(all->empty());
  EXPECT_EQ(all->back().ID, network.printerID());
  EXPECT_TRUE(findID(*all, q.name));
  // Both pointers lead into the same vector, so comparing them compares positions: the local queue
  // comes before the network printer.
  EXPECT_LT(findID(*all, q.name), &all->back());
}

TEST_F(Spooler, ConcurrentJobsArriveWholeAndSeparate) {
  Queue q = addQueue("Busy");
  Service service(options());
  service.InitFromConfig(q.name, "Busy");
  constexpr int threads = 4, jobsEach = 3;
  std::vector<std::string> sent;
  for (int t = 0; t < threads; ++t) {
    // Each job has its own length and each thread its own letter, from 20000 bytes of 'a' to 23002
    // of 'd', so mixed, cut or doubled jobs cannot match the list.
    for (int j = 0; j < jobsEach; ++j) sent.push_back(std::string(20000 + t * 1000 + j, static_cast<char>('a' + t)));
  }
  std::vector<std::thread> workers;
  for (int t = 0; t < threads; ++t) {
    // t is captured by value because the loop changes it while the workers run; sent is filled
    // beforehand and only read here.
    workers.emplace_back([&, t] {
      for (int j = 0; j < jobsEach; ++j) {
        auto r = service.PrintRaw(q.name, sent[static_cast<std::size_t>(t * jobsEach + j)]);
        EXPECT_TRUE(r) << r.error().message();
      }
    });
  }
  for (auto& w : workers) w.join();
  ASSERT_TRUE(q.printer->waitForJobs(sent.size(), waitLimit)) << cupsd_->errorLog();
  // The order of arrival is left open, since the threads race to hand in their jobs.
  EXPECT_THAT(q.printer->jobs(), ::testing::UnorderedElementsAreArray(sent));
}

// A stopped queue is a valid reading, offline with a reason, while an unknown queue is an error
// and gives no reading.
TEST_F(Spooler, QueueStateIsReadFromTheScheduler) {
  Queue idle = addQueue("Idle");
  Queue stopped = addQueue("Stopped");
  ASSERT_EQ(cupsd_->stopQueue(stopped.name), "") << cupsd_->errorLog();
  struct Case {
    std::string queue;
    std::string state;
    std::string detail;
  };
  for (const auto& c : std::vector<Case>{{idle.name, "ready", ""}, {stopped.name, "offline", "queue stopped"}}) {
    SCOPED_TRACE(c.queue);
    auto r = localPrinterStatusOS(Printer{.ID = c.queue});
    ASSERT_TRUE(r) << r.error().message();
    EXPECT_EQ(stateName(r->state), c.state);
    EXPECT_EQ(r->detail, c.detail);
  }
  auto missing = localPrinterStatusOS(Printer{.ID = "No_Such_Queue"});
  ASSERT_FALSE(missing);
  EXPECT_THAT(missing.error().message(), HasSubstr("failed to query printer status: Get-Printer-Attributes failed"));
}

TEST(SpoolerEmpty, SchedulerWithoutQueuesGivesAnEmptyListAndNoError) {
  // Needs a cupsd of its own, as the fixture's shared one gathers queues from other tests.
  CupsdHarness cupsd;
  if (!cupsd.running()) BRIVEX_SKIP_WITHOUT_REAL_PART("no private cupsd: " + cupsd.skipReason());
  ScopedCupsServer server(cupsd.socketPath());
  Service service;
  auto found = service.ScanLocalPrinters();
  ASSERT_TRUE(found) << found.error().message();
  EXPECT_THAT(*found, IsEmpty());
}

TEST(SpoolerDown, EveryOperationFailsCleanly) {
  // A scheduler socket nobody listens on: CUPS is installed but not running.
  test::TempDir dir("brivex-no-cupsd-");
  // The directory exists but the socket file is never created, so connecting fails at once.
  ScopedCupsServer server(dir.file("cups.sock"));
  ServiceOptions o;
  o.DetectSubnet = [] { return std::string("127.0.0"); };
  o.ProbeTimeout = 100ms;
  Service service(o);
  service.InitFromConfig("Kitchen", "Kitchen");
  // Kept to show below that neither the failed scan nor the failed print changes the stored
  // record.
  const auto before = service.GetPrinter("Kitchen");

  auto scan = service.ScanLocalPrinters();
  ASSERT_FALSE(scan);
  EXPECT_THAT(
      scan.error().message(),
      StartsWith("failed to query printers: httpConnect2 failed: cannot reach the CUPS scheduler at " + dir.path()));

  auto r = service.PrintRaw("Kitchen", "x");
  ASSERT_FALSE(r);
  EXPECT_THAT(r.error().message(), StartsWith("httpConnect2 failed: "));
  EXPECT_FALSE(service.ValidateConnection("Kitchen"));
  EXPECT_EQ(service.GetPrinter("Kitchen"), before);

  // Scanning everything still works: no local printer, only what answers on the network
  // (other tests' loopback printers may answer there while this one runs).
  auto all = service.ScanAllPrinters();
  ASSERT_TRUE(all);
  for (const auto& p : *all) EXPECT_EQ(p.ConnectionType, "network") << p.ID;
}

}  // namespace
}  // namespace brivex::printer
