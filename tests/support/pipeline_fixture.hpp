#pragma once
// Small pieces shared by the order pipeline tests: a throw-away configuration
// directory, a wait recorder in place of real time, and orders from JSON.

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <mutex>
#include <random>
#include <stop_token>
#include <string>
#include <vector>

#include "common/json.hpp"
#include "common/stop_wait.hpp"
#include "config/config_service.hpp"
#include "order/order.hpp"

namespace brivex::test {

/// A fresh directory under the system's temporary directory, removed with its content.
class TempDir {
 public:
  TempDir() {
    std::random_device rd;
    path_ = std::filesystem::temp_directory_path() / ("brivex-pipeline-" + std::to_string(rd()) + std::to_string(rd()));
    std::filesystem::create_directories(path_);
  }
  ~TempDir() {
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
  }
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  std::string path() const { return path_.string(); }
  std::string file(const std::string& name) const { return (path_ / name).string(); }

 private:
  std::filesystem::path path_;
};

/// Records every wait asked of it and lets it pass at once, unless its stop token is
/// already raised (then it reports the stop, as a real wait would).
class WaitRecorder {
 public:
  Sleeper sleeper() {
    return [this](std::chrono::nanoseconds d, std::stop_token stop) {
      std::lock_guard lock(mu_);
      waits_.push_back(std::chrono::duration_cast<std::chrono::seconds>(d));
      return !stop.stop_requested();
    };
  }
  std::vector<std::chrono::seconds> waits() const {
    std::lock_guard lock(mu_);
    return waits_;
  }
  void clear() {
    std::lock_guard lock(mu_);
    waits_.clear();
  }

 private:
  mutable std::mutex mu_;
  std::vector<std::chrono::seconds> waits_;
};

/// A configuration store in its own temporary directory.
struct ConfigStore {
  TempDir dir;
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
