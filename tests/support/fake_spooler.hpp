#pragma once
// A stand-in for the local print spooler (CUPS, winspool): lists the printers a test
// gives it, knows exactly those, and prints as the test says.
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/error.hpp"
#include "printer/printer.hpp"
#include "printer/spooler.hpp"

namespace brivex::test {

class FakeSpooler {
 public:
  /// What a print to one printer does.
  using PrintFn = std::function<Result<void>(const printer::Printer&, std::string_view data)>;

  /// A local printer record as a spooler lists it: id and name `name`, on USB.
  static printer::Printer localPrinter(const std::string& name) {
    printer::Printer p;
    p.ID = p.Name = name;
    p.ConnectionType = "usb";
    return p;
  }

  /// A spooler without printers, for services whose tests should never reach it: its
  /// scan lists nothing (or fails with `scanError` when one is given), it refuses every
  /// print with "no local printer <id>" and knows no printer. Holds no state, so nothing
  /// has to outlive it.
  static printer::Spooler none(std::string scanError = {}) {
    return printer::Spooler{
        [](const printer::Printer& p, std::string_view) -> Result<void> { return fail("no local printer " + p.ID); },
        [scanError]() -> Result<std::vector<printer::Printer>> {
          if (!scanError.empty()) return fail(scanError);
          return std::vector<printer::Printer>{};
        },
        [](const printer::Printer&) { return false; },
        [](const printer::Printer& p) -> Result<printer::StatusReading> { return fail("no local printer " + p.ID); },
    };
  }

  /// The printers the scan lists (in this order) and validation knows.
  FakeSpooler& list(std::vector<printer::Printer> printers) {
    std::lock_guard lock(mu_);
    listed_ = std::move(printers);
    scanError_.reset();
    return *this;
  }
  /// The scan fails with `message` from now on.
  FakeSpooler& failScan(std::string message) {
    std::lock_guard lock(mu_);
    scanError_ = std::move(message);
    return *this;
  }
  /// Prints do `print` from now on. Until a test sets one, every print is refused with
  /// "no local printer <id>".
  FakeSpooler& onPrint(PrintFn print) {
    std::lock_guard lock(mu_);
    print_ = std::move(print);
    return *this;
  }
  /// Prints succeed from now on.
  FakeSpooler& acceptPrints() {
    return onPrint([](const printer::Printer&, std::string_view) -> Result<void> { return {}; });
  }

  /// What the status query answers for every printer from now on. Until a test sets
  /// one, it fails with "no local printer <id>".
  FakeSpooler& reportStatus(printer::StatusReading reading) {
    std::lock_guard lock(mu_);
    status_ = std::move(reading);
    return *this;
  }

  /// The spooler operations bound to this fake, for `printer::ServiceOptions::Spooler`;
  /// the fake must outlive them.
  printer::Spooler spooler() {
    return printer::Spooler{
        [this](const printer::Printer& p, std::string_view data) { return print(p, data); },
        [this] { return scan(); },
        [this](const printer::Printer& p) { return knows(p); },
        [this](const printer::Printer& p) -> Result<printer::StatusReading> {
          std::lock_guard lock(mu_);
          if (!status_) return fail("no local printer " + p.ID);
          return *status_;
        },
    };
  }

  /// The ids of the printers whose prints succeeded, in order.
  std::vector<std::string> printed() const {
    std::lock_guard lock(mu_);
    return printed_;
  }

 private:
  Result<void> print(const printer::Printer& p, std::string_view data) {
    PrintFn print;
    {
      std::lock_guard lock(mu_);
      print = print_;
    }
    // Called outside the lock: a test's print may block until the test lets it go.
    Result<void> r = print ? print(p, data) : Result<void>(fail("no local printer " + p.ID));
    if (r) {
      std::lock_guard lock(mu_);
      printed_.push_back(p.ID);
    }
    return r;
  }
  Result<std::vector<printer::Printer>> scan() const {
    std::lock_guard lock(mu_);
    if (scanError_) return fail(*scanError_);
    return listed_;
  }
  bool knows(const printer::Printer& p) const {
    std::lock_guard lock(mu_);
    for (const auto& l : listed_) {
      if (l.ID == p.ID) return true;
    }
    return false;
  }

  mutable std::mutex mu_;
  std::optional<printer::StatusReading> status_;
  std::vector<printer::Printer> listed_;
  std::optional<std::string> scanError_;
  PrintFn print_;
  std::vector<std::string> printed_;
};

}  // namespace brivex::test
