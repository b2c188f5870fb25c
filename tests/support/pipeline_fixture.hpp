#pragma once
// Small pieces shared by the order pipeline tests: a configuration store in a throw-away
// directory, and orders from JSON.

#include <gtest/gtest.h>

#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "common/json.hpp"
#include "config/config_service.hpp"
#include "order/order.hpp"
#include "support/temp_dir.hpp"

namespace brivex::test {

/// A configuration store in its own temporary directory.
struct ConfigStore {
  TempDir dir{"brivex-pipeline-"};
  std::unique_ptr<config::Service> service = [this] {
    auto s = config::Service::NewService(dir.path());
    if (!s) throw std::runtime_error(s.error().message());
    return std::move(*s);
  }();

  /// Adds an active (or inactive) printer configuration.
  void addPrinter(const std::string& id, std::vector<std::string> purposes, std::int64_t paperWidth = 80,
                  const std::string& kioskId = "", bool active = true) {
    config::PrinterConfig c;
    c.PrinterID = id;
    c.FriendlyName = "Printer " + id;
    c.IsActive = active;
    c.Purposes = std::move(purposes);
    c.PrintSettings.PaperWidth = paperWidth;
    c.KioskID = kioskId;
    auto saved = service->SavePrinterConfig(c);
    if (!saved) throw std::runtime_error(saved.error().message());
  }
};

/// Decodes an order from its JSON text; fails the test on error.
inline order::Order orderFrom(const std::string& json) {
  auto o = json::unmarshal<order::Order>(json);
  EXPECT_TRUE(o) << (o ? "" : o.error().message());
  return o ? *o : order::Order{};
}

}  // namespace brivex::test
