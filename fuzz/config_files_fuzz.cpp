// The three configuration files may be edited by hand, copied from another machine or
// cut short by a full disk. Whatever they hold, the store's read path must report or
// decode them without crashing; what it decodes must save and read back unchanged; and
// a file it cannot decode must never be overwritten by a save that builds on it.

#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <string_view>

#include "config/config_service.hpp"
#include "fuzz_check.hpp"

using namespace brivex;
using brivex::fuzz::check;

namespace {

std::string g_dir;
std::unique_ptr<config::Service> g_store;

void writeRaw(const std::string& path, std::string_view bytes) {
  std::ofstream f(path, std::ios::binary | std::ios::trunc);
  f.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  check(f.good(), "the fuzzer can write its input file");
}

std::string readRaw(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(f), {});
}

void printers(std::string_view content) {
  const std::string path = g_dir + "/printers.json";
  writeRaw(path, content);
  auto loaded = g_store->LoadPrinterConfigs();
  if (!loaded) {
    config::PrinterConfig extra;
    extra.PrinterID = "network_127.0.0.1_9100";
    check(!g_store->SavePrinterConfig(extra), "a save on an unreadable printers.json fails");
    check(!g_store->RemovePrinterConfig(extra.PrinterID), "a removal on an unreadable printers.json fails");
    check(readRaw(path) == content, "an unreadable printers.json is never overwritten");
    return;
  }
  auto active = g_store->GetActivePrinterConfigs();
  check(active.has_value(), "active printers read where all printers do");
  std::size_t activeCount = 0;
  for (const auto& p : *loaded) activeCount += p.IsActive ? 1 : 0;
  check(active->size() == activeCount, "the active printers are those marked active");
  if (loaded->empty()) return;

  // Saving a record as it was read leaves the list as it was.
  auto first = g_store->GetPrinterConfig(loaded->front().PrinterID);
  check(first.has_value() && first->has_value() && **first == loaded->front(), "a record is found by its id");
  check(g_store->SavePrinterConfig(loaded->front()).has_value(), "a decoded record saves");
  auto reread = g_store->LoadPrinterConfigs();
  check(reread.has_value() && *reread == *loaded, "printers.json reads back as it was saved");
}

void credentials(std::string_view content) {
  writeRaw(g_dir + "/api_config.json", content);
  auto loaded = g_store->LoadApiConfig();
  if (!loaded || !*loaded) return;
  check(g_store->SaveApiConfig((*loaded)->ApiKey, (*loaded)->BusinessID).has_value(), "decoded credentials save");
  auto reread = g_store->LoadApiConfig();
  check(reread.has_value() && *reread == *loaded, "api_config.json reads back as it was saved");
}

void settings(std::string_view content) {
  writeRaw(g_dir + "/settings.json", content);
  auto loaded = g_store->LoadAppSettings();
  if (!loaded) return;
  check(g_store->SaveAppSettings(*loaded).has_value(), "decoded settings save");
  auto reread = g_store->LoadAppSettings();
  check(reread.has_value() && *reread == *loaded, "settings.json reads back as it was saved");
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  fuzz::silenceLog();
  // Memory-backed when the machine has it: every input is written and read back.
  const char* base = access("/dev/shm", W_OK) == 0 ? "/dev/shm" : "/tmp";
  std::string pattern = std::string(base) + "/brivex-fuzz-config-XXXXXX";
  check(mkdtemp(pattern.data()) != nullptr, "a private directory for the files");
  g_dir = pattern;
  auto store = config::Service::NewService(g_dir);
  check(store.has_value(), "the store opens its directory");
  g_store = std::move(*store);
  std::atexit([] {
    for (const char* name : {"printers.json", "api_config.json", "settings.json"}) unlink((g_dir + "/" + name).c_str());
    rmdir(g_dir.c_str());
  });
  return 0;
}

// Input: one byte choosing the file, then its content.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 1) return 0;
  std::string_view content(reinterpret_cast<const char*>(data + 1), size - 1);
  switch (data[0] % 3) {
    case 0:
      printers(content);
      break;
    case 1:
      credentials(content);
      break;
    default:
      settings(content);
      break;
  }
  return 0;
}
