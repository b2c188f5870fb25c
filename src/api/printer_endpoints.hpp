#pragma once
// The printers under /api/printer/: scans, one printer's record, its test page,
// character test and connection check.
#include <string>

#include "api/routes.hpp"

namespace brivex::config {
class Service;
}
namespace brivex::printer {
class Service;
}

namespace brivex::api {

/// /api/printer/scan, /api/printer/scan-network, /api/printer/scan-all and
/// /api/printer/{id}[/test|/test-characters|/validate]. Every handler blocks.
class PrinterEndpoints : public EndpointGroup {
 public:
  /// Both components must outlive the group. The configuration store gives the stored
  /// character settings a test page is printed with.
  PrinterEndpoints(printer::Service& printers, config::Service& configs) : printers_(printers), configs_(configs) {}

  void addRoutes(Routes& routes) override;

 private:
  void scan(Exchange& ex);
  void scanNetwork(Exchange& ex);
  void scanAll(Exchange& ex);
  void printerByID(Exchange& ex);
  /// GET /api/printers/status: one status per configured printer, in the configuration's
  /// order.
  void statuses(Exchange& ex);
  /// POST /api/printer/{id}/test-characters.
  void characterTest(Exchange& ex, const std::string& id);

  printer::Service& printers_;
  config::Service& configs_;
};

}  // namespace brivex::api
