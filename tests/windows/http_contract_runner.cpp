// Run under Wine by the Windows tests: holds the HTTP client's contract table
// (tests/support/http_contract.hpp) against this build's backend, WinHTTP, with a
// loopback server of its own. Prints one line per case that does not hold, then the
// table's summary line; exit status 1 when any case failed.
#include <cstdio>
#include <string>
#include <vector>

#include "support/http_contract.hpp"

int main() {
  namespace contract = brivex::test::http_contract;
  std::setvbuf(stdout, nullptr, _IONBF, 0);  // every line out, even if the run is cut short
  std::vector<std::string> failures = contract::checkPrepare();
  for (auto& list : {contract::checkParse(), contract::checkBackend()}) {
    failures.insert(failures.end(), list.begin(), list.end());
  }
  for (const auto& failure : failures) std::printf("FAIL %s\n", failure.c_str());
  std::printf("%s: %zu failed\n", contract::summary().c_str(), failures.size());
  return failures.empty() ? 0 : 1;
}
