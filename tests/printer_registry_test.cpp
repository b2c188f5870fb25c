// The printer registry without any printer: ids, configured printers, the record's JSON,
// classification of spooler printers and the choice of subnet.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "common/json.hpp"
#include "printer/local_printer.hpp"
#include "printer/network_id.hpp"
#include "printer/printer_service.hpp"
#include "printer/subnet.hpp"
#include "support/captured_log.hpp"
#include "support/fake_spooler.hpp"

namespace brivex::printer {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;

/// A service without local printers.
ServiceOptions noSpooler() {
  ServiceOptions o;
  o.Spooler = test::FakeSpooler::none();
  // A loopback prefix keeps anything that asks this service for a subnet on the test machine,
  // instead of reading the host's real interfaces.
  o.DetectSubnet = [] { return std::string("127.0.0"); };
  return o;
}

// The JSON is compared as text, so a changed key order fails even where the object would be
// equivalent. In these rows type and isActive are written even when empty or false, while an empty
// portName, friendlyName, status or ipAddress and a zero port drop out.
TEST(PrinterJson, KeysInOrderWithEmptyOptionalFieldsLeftOut) {
  struct Case {
    const char* name;
    Printer printer;
    const char* json;
  };
  // The second row needs the raw-string delimiter j because its name ends in a parenthesis
  // followed by a quote, which would close a plain raw string early.
  const Case cases[] = {
      {"configured local",
       {.ID = "USB001", .Name = "Bar", .ConnectionType = "usb", .Status = "unknown"},
       R"({"id":"USB001","name":"Bar","type":"","isActive":false,"connectionType":"usb","status":"unknown"})"},
      {"ad-hoc network: status, port name and friendly name left out",
       {.ID = "network_::1_9100",
        .Name = "Network Printer (::1)",
        .ConnectionType = "network",
        .IPAddress = "::1",
        .Port = 9100},
       R"j({"id":"network_::1_9100","name":"Network Printer (::1)","type":"","isActive":false,)j"
       R"j("connectionType":"network","ipAddress":"::1","port":9100})j"},
      {"every field, html characters escaped",
       {.ID = "a<b>&",
        .Name = "n",
        .PortName = "usb://x",
        .FriendlyName = "f",
        .Type = "thermal",
        .IsActive = true,
        .ConnectionType = "usb",
        .Status = "online",
        .IPAddress = "10.0.0.1",
        .Port = 1},
       R"({"id":"a\u003cb\u003e\u0026","name":"n","portName":"usb://x","friendlyName":"f","type":"thermal",)"
       R"("isActive":true,"connectionType":"usb","status":"online","ipAddress":"10.0.0.1","port":1})"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(json::marshal(c.printer), c.json) << c.name;
    // Reading the text back must restore the same record, so a key that was left out has to come
    // back as the field's default: no port key gives 0, no status key gives an empty string.
    auto back = json::unmarshal<Printer>(c.json);
    ASSERT_TRUE(back) << c.name;
    EXPECT_EQ(*back, c.printer) << c.name;
  }
}

TEST(NetworkID, SplitsAtEveryUnderscore) {
  struct Case {
    const char* id;
    std::optional<NetworkAddress> want;
  };
  const Case cases[] = {
      {"network_192.168.1.50_9100", NetworkAddress{"192.168.1.50", 9100}},
      {"network_10.0.0.7_x", NetworkAddress{"10.0.0.7", 9100}},
      {"network_10.0.0.7_", NetworkAddress{"10.0.0.7", 9100}},
      {"network_10.0.0.7_ 9101", NetworkAddress{"10.0.0.7", 9100}},
      {"network_10.0.0.7_99999999999999999999", NetworkAddress{"10.0.0.7", 9100}},
      {"network_10.0.0.7_+9101", NetworkAddress{"10.0.0.7", 9101}},
      {"network_10.0.0.7_-1", NetworkAddress{"10.0.0.7", -1}},
      {"network_10.0.0.7_ignored_9102", NetworkAddress{"10.0.0.7", 9102}},
      {"network_fe80::1_631", NetworkAddress{"fe80::1", 631}},
      {"network__9100", NetworkAddress{"", 9100}},
      {"network_10.0.0.7", std::nullopt},
      {"network_x", std::nullopt},
      {"network", std::nullopt},
  };
  for (const auto& c : cases) {
    auto got = parseNetworkID(c.id);
    // This has to be an ASSERT: once both sides agree on having a value, the one check below is
    // enough before dereferencing both optionals.
    ASSERT_EQ(got.has_value(), c.want.has_value()) << c.id;
    if (!got) continue;
    EXPECT_EQ(got->IPAddress, c.want->IPAddress) << c.id;
    EXPECT_EQ(got->Port, c.want->Port) << c.id;
  }
}

// An IPv6 host gets brackets so that its own colons cannot be confused with the one before the
// port; a zone such as %eth0 stays inside them.
TEST(NetworkID, AddressesOfIPv6AreBracketed) {
  EXPECT_EQ(joinHostPort("192.168.1.50", 9100), "192.168.1.50:9100");
  EXPECT_EQ(joinHostPort("::1", 9100), "[::1]:9100");
  EXPECT_EQ(joinHostPort("fe80::1%eth0", 1), "[fe80::1%eth0]:1");
}

TEST(InitFromConfig, InfersTypeAndAddressFromTheId) {
  struct Case {
    const char* id;
    const char* type;
    const char* ip;
    std::int64_t port;
  };
  const Case cases[] = {
      {"lpt_1", "lpt", "", 0},
      {"USB001 on LPT", "lpt", "", 0},
      {"lpt1", "usb", "", 0},
      {"Kitchen Printer", "usb", "", 0},
      {"network_10.0.0.7_9100", "network", "10.0.0.7", 9100},
      {"network_10.0.0.7_x", "network", "10.0.0.7", 9100},
      {"network_x", "network", "", 0},
      {"Network_10.0.0.7_9100", "usb", "", 0},
  };
  for (const auto& c : cases) {
    // Each row gets a fresh service, and the capture starts after construction, so the single
    // expected line can only come from the calls below.
    Service service(noSpooler());
    test::CapturedLog log;
    service.InitFromConfig(c.id, "Friendly");
    auto p = service.GetPrinter(c.id);
    ASSERT_TRUE(p) << c.id;
    // Type and IsActive are not set here, so the comparison also requires that a configured
    // printer starts without a type and inactive.
    Printer want{.ID = c.id,
                 .Name = "Friendly",
                 .ConnectionType = c.type,
                 .Status = "unknown",
                 .IPAddress = c.ip,
                 .Port = c.port};
    EXPECT_EQ(*p, want) << c.id;
    EXPECT_THAT(log.lines(),
                ElementsAre(std::string("InitFromConfig: Added printer ") + c.id + " (" + c.type + ") to cache"));
  }
}

TEST(InitFromConfig, KnownIdIsLeftAloneSilently) {
  Service service(noSpooler());
  service.InitFromConfig("Bar", "First name");
  // The capture has to start after the first call, which logs its own line about adding the
  // printer; only the repeated call must be silent.
  test::CapturedLog log;
  service.InitFromConfig("Bar", "Second name");
  EXPECT_EQ(service.GetPrinter("Bar")->Name, "First name");
  EXPECT_THAT(log.lines(), IsEmpty());
}

TEST(Registry, UnknownIdsAreNotFoundAndChangeNothing) {
  Service service(noSpooler());
  service.InitFromConfig("Bar", "Bar");
  // Lookup is exact: bar must not find the registered Bar. The two network ids have only two
  // pieces, so no address can be derived from them. The last entry passes its length, 6, because
  // otherwise the string would end at the NUL and become just nul.
  const std::string ids[] = {"nope",
                             "Kitchen Printer",
                             "quote\"d",
                             "back\\slash",
                             "\\\\server\\queue",
                             "bar",
                             "network_10.0.0.7",
                             "network_x",
                             "",
                             std::string("nul\0id", 6)};
  for (const std::string& id : ids) {
    // Exactly one line is expected, so GetPrinter must log nothing for an unknown id.
    // ValidateConnection is called after the log check, which keeps its output out of the
    // comparison.
    test::CapturedLog log;
    EXPECT_FALSE(service.GetPrinter(id)) << id;
    auto r = service.PrintRaw(id, "bytes");
    ASSERT_FALSE(r) << id;
    // Unlike the log line, the error message carries the whole id, including a NUL and what
    // follows it.
    EXPECT_EQ(r.error().message(), std::string("printer ") + id + " not found");
    // The log line is printf-formatted, so it ends an id at a NUL.
    EXPECT_THAT(log.lines(), ElementsAre(std::string("PrintRaw: Printer ") + id.c_str() + " not found"));
    EXPECT_FALSE(service.ValidateConnection(id)) << id;
  }
  // The failed lookups must neither drop the registered printer nor leave an entry behind for an
  // id that was merely asked for.
  EXPECT_TRUE(service.GetPrinter("Bar"));
  EXPECT_FALSE(service.GetPrinter("network_10.0.0.7"));
}

TEST(Registry, ClearCacheForgetsEverything) {
  Service service(noSpooler());
  service.InitFromConfig("Bar", "Bar");
  // A well-formed network id is used on purpose: after clearing, GetPrinter must not rebuild the
  // record from the address inside the id.
  service.InitFromConfig("network_127.0.0.1_9", "Kitchen");
  service.ClearCache();
  EXPECT_FALSE(service.GetPrinter("Bar"));
  EXPECT_FALSE(service.GetPrinter("network_127.0.0.1_9"));
}

TEST(LocalPrinterRules, ClassifyByNameAndPort) {
  struct Case {
    const char* name;
    const char* port;
    bool isVirtual;
    const char* type;
    const char* connection;
  };
  const Case cases[] = {
      {"Kitchen Thermal 80", "USB001", false, "thermal", "usb"},
      {"Office Laser", "IP_192.168.1.20", false, "inkjet", "network"},
      {"Old Dot Matrix", "LPT1:", false, "inkjet", "lpt"},
      {"WSD Printer", "WSD-1234", false, "inkjet", "usb"},
      {"Serial", "COM1:", false, "inkjet", "usb"},
      {"File", "FILE:", false, "inkjet", "usb"},
      {"HP Postscript", "usb://HP/LaserJet", false, "thermal", "usb"},
      {"EPSON TM-T20", "socket://10.0.0.5:9100", false, "thermal", "usb"},
      {"Bar", "socket://10.0.0.5:9100/tcp", false, "inkjet", "network"},
      {"Bar", "lpt:/dev/lp0", false, "inkjet", "lpt"},
      {"Star TSP100", "TCPMon", false, "thermal", "network"},
      {"Microsoft Print to PDF", "PORTPROMPT:", true, "inkjet", "usb"},
      {"Sales FAX", "SHRFAX:", true, "inkjet", "usb"},
      {"Send To OneNote 2016", "nul:", true, "inkjet", "usb"},
      {"Adobe PDF", "Documents\\*.pdf", true, "inkjet", "usb"},
      {"doPDF v7", "DOPDF7", true, "inkjet", "usb"},
      {"Foxit Reader PDF Printer", "FOXIT_PDF", true, "inkjet", "usb"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(isVirtualPrinter(c.name), c.isVirtual) << c.name;
    EXPECT_EQ(determinePrinterTypeWin(c.name), c.type) << c.name;
    EXPECT_EQ(determineConnectionType(c.port), c.connection) << c.port;
    // The name doubles as the id. The record is built for virtual printers as well, so
    // localPrinterRecord does no filtering; a caller that wants them left out has to ask
    // isVirtualPrinter.
    Printer want{.ID = c.name,
                 .Name = c.name,
                 .PortName = c.port,
                 .Type = c.type,
                 .ConnectionType = c.connection,
                 .Status = "online"};
    EXPECT_EQ(localPrinterRecord(c.name, c.port), want) << c.name;
  }
}

TEST(Subnet, FirstMaskedNonLoopbackIPv4Address) {
  struct Case {
    const char* name;
    // The flag beside each address tells whether the interface has a mask; entries without one are
    // passed over.
    std::vector<InterfaceAddress> addresses;
    const char* want;
  };
  const Case cases[] = {
      {"nothing", {}, "192.168.1"},
      {"loopback only", {{"127.0.0.1", true}, {"::1", true}}, "192.168.1"},
      {"first qualifying wins", {{"127.0.0.1", true}, {"10.1.2.3", true}, {"192.168.5.9", true}}, "10.1.2"},
      {"without a mask skipped", {{"10.1.2.3", false}, {"172.16.0.4", true}}, "172.16.0"},
      {"IPv6 skipped", {{"fd00::2", true}, {"fe80::1", true}, {"192.0.2.2", true}}, "192.0.2"},
      {"link-local IPv4 is scanned", {{"169.254.10.20", true}, {"192.168.0.2", true}}, "169.254.10"},
      {"IPv4-mapped IPv6", {{"::ffff:10.9.8.7", true}}, "10.9.8"},
      {"mapped loopback skipped", {{"::ffff:127.0.0.1", true}}, "192.168.1"},
      {"unreadable entry skipped", {{"garbage", true}, {"10.0.0.1", true}}, "10.0.0"},
  };
  for (const auto& c : cases) EXPECT_EQ(subnetOf(c.addresses), c.want) << c.name;
}

TEST(Subnet, DetectionTakesAValidPinElseTheInterfaceList) {
  const std::vector<InterfaceAddress> office = {{"127.0.0.1", true}, {"::1", true}, {"10.20.30.40", true}};
  const std::vector<InterfaceAddress> loopbackOnly = {{"127.0.0.1", true}, {"::1", true}};
  const std::string malformedLine =
      "BRIVEX_SCAN_SUBNET=192.168.1.0/24 is not a subnet like 192.168.1; scanning the detected subnet instead";
  struct Case {
    const char* name;
    std::string pin;
    std::vector<InterfaceAddress> addresses;
    std::string want;
    std::vector<std::string> logged;
  };
  const Case cases[] = {
      {"no pin: the first usable interface", "", office, "10.20.30", {}},
      {"no pin, only loopback: the fallback", "", loopbackOnly, "192.168.1", {}},
      {"no pin, listing failed: the fallback", "", {}, "192.168.1", {}},
      {"a valid pin wins", "127.0.0", office, "127.0.0", {}},
      {"a valid pin wins over the fallback too", "172.16.5", {}, "172.16.5", {}},
      {"a malformed pin is reported and ignored", "192.168.1.0/24", office, "10.20.30", {malformedLine}},
      {"a malformed pin and no usable interface", "192.168.1.0/24", loopbackOnly, "192.168.1", {malformedLine}},
  };
  for (const auto& c : cases) {
    test::CapturedLog log;
    EXPECT_EQ(detectSubnet(c.pin, c.addresses), c.want) << c.name;
    // The whole log is compared, so a valid or absent pin must produce no line at all, even when
    // detection ends at the fallback.
    EXPECT_EQ(log.lines(), c.logged) << c.name;
  }
}

}  // namespace
}  // namespace brivex::printer
