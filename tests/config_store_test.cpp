/*
 * Checks the configuration store against real files in a temporary directory. Many tests follow a
 * round trip: save through the service, compare the JSON file byte for byte or its permission
 * bits, then load and compare the values. Others place hand-written, damaged or blocking files
 * there and check the error prefix and that the old content stays. Files written directly are seen
 * by the next load, so tests mix such writes with service calls. Looking up a single record
 * answers in two layers: whether reading worked, then whether the record exists.
 */
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <csignal>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include "common/file_util.hpp"
#include "config/config_service.hpp"
#include "support/resource_limit.hpp"
#include "support/temp_dir.hpp"

namespace brivex::config {
namespace {

namespace fs = std::filesystem;

class ConfigStoreTest : public ::testing::Test {
 protected:
  // Creating the service also creates dir_, which the tests' own writes rely on.
  void SetUp() override {
    auto store = Service::NewService(dir_.string());
    ASSERT_TRUE(store) << store.error().message();
    store_ = std::move(*store);
  }
  // Tests take rights away; given back so that the directory can be removed.
  void TearDown() override { fs::permissions(dir_, fs::perms::owner_all, fs::perm_options::add); }

  // A missing file reads as an empty string, since the failed stream copies nothing.
  std::string read(const char* name) {
    std::ifstream in(dir_ / name, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
  }
  void write(const char* name, const std::string& content) {
    std::ofstream out(dir_ / name, std::ios::binary | std::ios::trunc);
    out << content;
  }
  unsigned mode(const char* name) {
    struct stat st {};
    EXPECT_EQ(::stat((dir_ / name).c_str(), &st), 0);
    return st.st_mode & 0777;
  }

  // A baseline record: fields left at their defaults, such as the kiosk id, produce no key in the
  // file.
  static PrinterConfig printer(const std::string& id, bool active = true) {
    PrinterConfig c;
    c.PrinterID = id;
    c.FriendlyName = "Printer " + id;
    c.IsActive = active;
    c.Purposes = std::vector<std::string>{"receipt"};
    c.PrintSettings = {80, 12, "left", "", "", false};
    return c;
  }

  // Must come before dir_, as members are initialised in the order of declaration; its destructor
  // runs after dir_ and store_ are gone.
  test::TempDir tmp_{"brivex-config-"};
  /// Not there yet: the store creates it.
  const fs::path dir_ = tmp_.dir() / "config";
  std::unique_ptr<Service> store_;
};

TEST_F(ConfigStoreTest, FreshDirectoryReadsDefaultsAndCreatesNothing) {
  auto printers = store_->LoadPrinterConfigs();
  ASSERT_TRUE(printers);
  EXPECT_TRUE(printers->empty());
  auto api = store_->LoadApiConfig();
  ASSERT_TRUE(api);
  EXPECT_FALSE(api->has_value());
  auto settings = store_->LoadAppSettings();
  ASSERT_TRUE(settings);
  EXPECT_FALSE(settings->AutoStart);
  EXPECT_TRUE(settings->MinimizeToTray);
  // Loading must not write out the defaults it returns.
  EXPECT_TRUE(fs::is_empty(dir_));
}

TEST_F(ConfigStoreTest, NewServiceCreatesNestedDirectoryAndReportsFailure) {
  auto nested = Service::NewService((dir_ / "a" / "b").string());
  ASSERT_TRUE(nested);
  EXPECT_TRUE(fs::is_directory(dir_ / "a" / "b"));
  EXPECT_EQ(nested.value()->ConfigDir(), (dir_ / "a" / "b").string());

  // A regular file cannot be the parent of a directory, so creation fails whatever the user's
  // rights.
  write("plainfile", "x");
  auto blocked = Service::NewService((dir_ / "plainfile" / "sub").string());
  ASSERT_FALSE(blocked);
  EXPECT_TRUE(blocked.error().message().starts_with("failed to create config directory: "))
      << blocked.error().message();
}

TEST_F(ConfigStoreTest, PrinterFileLayoutIsExact) {
  PrinterConfig a = printer("network_192.168.1.50_9100");
  a.FriendlyName = "Kitchen <1> & bar";
  a.KioskID = "kiosk-7";
  PrinterConfig b = printer("EPSON TM-T20");
  // An empty list is written as [], the reset one below as null, and the equality checks at the
  // end need both to come back as they were.
  b.Purposes = std::vector<std::string>{};
  PrinterConfig c = printer("NoPurposes", false);
  c.Purposes.reset();
  // The three ids differ, so each save adds its record at the end and the file keeps the order a,
  // b, c.
  for (const auto& p : {a, b, c}) ASSERT_TRUE(store_->SavePrinterConfig(p));
  EXPECT_EQ(read("printers.json"),
            "[\n"
            "  {\n"
            "    \"printerId\": \"network_192.168.1.50_9100\",\n"
            "    \"friendlyName\": \"Kitchen \\u003c1\\u003e \\u0026 bar\",\n"
            "    \"isActive\": true,\n"
            "    \"purposes\": [\n"
            "      \"receipt\"\n"
            "    ],\n"
            "    \"printSettings\": {\n"
            "      \"paperWidth\": 80,\n"
            "      \"fontSize\": 12,\n"
            "      \"alignment\": \"left\"\n"
            "    },\n"
            "    \"kioskId\": \"kiosk-7\"\n"
            "  },\n"
            "  {\n"
            "    \"printerId\": \"EPSON TM-T20\",\n"
            "    \"friendlyName\": \"Printer EPSON TM-T20\",\n"
            "    \"isActive\": true,\n"
            "    \"purposes\": [],\n"
            "    \"printSettings\": {\n"
            "      \"paperWidth\": 80,\n"
            "      \"fontSize\": 12,\n"
            "      \"alignment\": \"left\"\n"
            "    }\n"
            "  },\n"
            "  {\n"
            "    \"printerId\": \"NoPurposes\",\n"
            "    \"friendlyName\": \"Printer NoPurposes\",\n"
            "    \"isActive\": false,\n"
            "    \"purposes\": null,\n"
            "    \"printSettings\": {\n"
            "      \"paperWidth\": 80,\n"
            "      \"fontSize\": 12,\n"
            "      \"alignment\": \"left\"\n"
            "    }\n"
            "  }\n"
            "]");
  EXPECT_EQ(mode("printers.json"), 0644u);
  auto loaded = store_->LoadPrinterConfigs();
  ASSERT_TRUE(loaded);
  ASSERT_EQ(loaded->size(), 3u);
  EXPECT_EQ((*loaded)[0], a);
  EXPECT_EQ((*loaded)[1], b);
  EXPECT_EQ((*loaded)[2], c);
}

// The character settings and the beep are written only when set, after the older keys,
// so a file from before them reads and writes back byte for byte.
TEST_F(ConfigStoreTest, CharacterKeysAreWrittenOnlyWhenSet) {
  // No character, family or beep key here: loading must supply defaults and saving must not add
  // the keys.
  const std::string older =
      "[\n"
      "  {\n"
      "    \"printerId\": \"P1\",\n"
      "    \"friendlyName\": \"Bar\",\n"
      "    \"isActive\": true,\n"
      "    \"purposes\": [\n"
      "      \"staff\"\n"
      "    ],\n"
      "    \"printSettings\": {\n"
      "      \"paperWidth\": 58,\n"
      "      \"fontSize\": 10,\n"
      "      \"alignment\": \"left\"\n"
      "    }\n"
      "  }\n"
      "]";
  write("printers.json", older);
  auto loaded = store_->LoadPrinterConfigs();
  ASSERT_TRUE(loaded);
  ASSERT_EQ(loaded->size(), 1u);
  EXPECT_EQ((*loaded)[0].PrintSettings.Characters, "");
  EXPECT_FALSE((*loaded)[0].PrintSettings.Beep);
  ASSERT_TRUE(store_->SavePrinterConfig((*loaded)[0]));
  EXPECT_EQ(read("printers.json"), older);

  PrinterConfig set = (*loaded)[0];
  set.PrintSettings.Characters = "cp858";
  set.PrintSettings.PrinterFamily = "clone";
  set.PrintSettings.Beep = true;
  ASSERT_TRUE(store_->SavePrinterConfig(set));
  std::string expected = older;
  // The 7 characters are the word left with its quotes, which makes 6, and the newline. With one
  // printer in the file the first match is the only one.
  expected.replace(expected.find("\"left\"\n"), 7,
                   "\"left\",\n"
                   "      \"characters\": \"cp858\",\n"
                   "      \"printerFamily\": \"clone\",\n"
                   "      \"beep\": true\n");
  EXPECT_EQ(read("printers.json"), expected);
  auto reread = store_->GetPrinterConfig("P1");
  // The first test asks whether loading worked, the second whether the id was found.
  ASSERT_TRUE(reread && *reread);
  EXPECT_EQ(**reread, set);

  // The backup printer likewise: its key only once one is chosen, last.
  set.BackupPrinterID = "P2";
  ASSERT_TRUE(store_->SavePrinterConfig(set));
  expected.replace(expected.rfind("    }\n  }\n]"), 13,
                   "    },\n"
                   "    \"backupPrinterId\": \"P2\"\n"
                   "  }\n]");
  EXPECT_EQ(read("printers.json"), expected);
  reread = store_->GetPrinterConfig("P1");
  ASSERT_TRUE(reread && *reread);
  EXPECT_EQ((**reread).BackupPrinterID, "P2");
}

TEST_F(ConfigStoreTest, LogoKeysAreWrittenOnlyWhenSet) {
  PrinterConfig p = printer("P1");
  ASSERT_TRUE(store_->SavePrinterConfig(p));
  const std::string without = read("printers.json");
  EXPECT_EQ(without.find("logo"), std::string::npos);
  p.PrintSettings.Logo = true;
  p.PrintSettings.LogoDots = 512;
  ASSERT_TRUE(store_->SavePrinterConfig(p));
  std::string expected = without;
  expected.replace(expected.find("\"left\"\n"), 7,
                   "\"left\",\n"
                   "      \"logo\": true,\n"
                   "      \"logoDots\": 512\n");
  EXPECT_EQ(read("printers.json"), expected);
  auto reread = store_->GetPrinterConfig("P1");
  ASSERT_TRUE(reread && *reread);
  EXPECT_EQ(**reread, p);
  // Back at the defaults, both keys must vanish again, so the file matches the first save byte for
  // byte.
  p.PrintSettings.Logo = false;
  p.PrintSettings.LogoDots = 0;
  ASSERT_TRUE(store_->SavePrinterConfig(p));
  EXPECT_EQ(read("printers.json"), without);
}

TEST_F(ConfigStoreTest, LogoIsStoredAsGivenAndRemovable) {
  auto none = store_->LoadLogo();
  ASSERT_TRUE(none);
  EXPECT_FALSE(*none);
  EXPECT_TRUE(store_->RemoveLogo()) << "nothing to remove is no failure";
  // The length is given because the bytes contain zeros, at which a plain C string would end. 8
  // bytes of header, 2 zeros and 6 letters make 16; the 17th is the literal's own terminator,
  // stored and compared like the rest.
  const std::string bytes("\x89PNG\r\n\x1A\n\0\0binary", 17);
  ASSERT_TRUE(store_->SaveLogo(bytes));
  EXPECT_EQ(read("logo.png"), bytes);
  EXPECT_EQ(mode("logo.png"), 0644u);
  auto stored = store_->LoadLogo();
  ASSERT_TRUE(stored && *stored);
  EXPECT_EQ(**stored, bytes);
  ASSERT_TRUE(store_->RemoveLogo());
  EXPECT_FALSE(fs::exists(dir_ / "logo.png"));
  EXPECT_FALSE(*store_->LoadLogo());
}

TEST_F(ConfigStoreTest, SaveReplacesInPlaceOrAppends) {
  ASSERT_TRUE(store_->SavePrinterConfig(printer("a")));
  ASSERT_TRUE(store_->SavePrinterConfig(printer("b")));
  // Same id, other name and state: the record must keep the first place and not move behind b.
  PrinterConfig changed = printer("a", false);
  changed.FriendlyName = "renamed";
  ASSERT_TRUE(store_->SavePrinterConfig(changed));
  auto loaded = store_->LoadPrinterConfigs();
  ASSERT_TRUE(loaded);
  ASSERT_EQ(loaded->size(), 2u);
  EXPECT_EQ((*loaded)[0], changed);
  EXPECT_EQ((*loaded)[1].PrinterID, "b");

  auto active = store_->GetActivePrinterConfigs();
  ASSERT_TRUE(active);
  ASSERT_EQ(active->size(), 1u);
  EXPECT_EQ((*active)[0].PrinterID, "b");
  auto missing = store_->GetPrinterConfig("A");  // ids compare case-sensitively
  ASSERT_TRUE(missing);
  EXPECT_FALSE(missing->has_value());
}

TEST_F(ConfigStoreTest, DuplicateIdsInHandEditedFile) {
  // With the id p listed twice, reading returns the first record, saving replaces the first and
  // leaves the second as it was, and removing deletes both, so 3 records become 1.
  write("printers.json",
        R"([{"printerId":"p","friendlyName":"first"},{"printerId":"q"},{"printerId":"p","friendlyName":"second"}])");
  auto got = store_->GetPrinterConfig("p");
  ASSERT_TRUE(got);
  ASSERT_TRUE(got->has_value());
  EXPECT_EQ((*got)->FriendlyName, "first");

  PrinterConfig replacement = printer("p");
  replacement.FriendlyName = "replaced";
  ASSERT_TRUE(store_->SavePrinterConfig(replacement));
  auto loaded = store_->LoadPrinterConfigs();
  ASSERT_TRUE(loaded);
  ASSERT_EQ(loaded->size(), 3u);
  EXPECT_EQ((*loaded)[0].FriendlyName, "replaced");
  EXPECT_EQ((*loaded)[2].FriendlyName, "second");

  ASSERT_TRUE(store_->RemovePrinterConfig("p"));
  loaded = store_->LoadPrinterConfigs();
  ASSERT_TRUE(loaded);
  ASSERT_EQ(loaded->size(), 1u);
  EXPECT_EQ((*loaded)[0].PrinterID, "q");
}

TEST_F(ConfigStoreTest, RemoveUnknownIdRewritesAndMissingFileBecomesEmptyList) {
  // Removing from a missing file is a success and still writes the file, as an empty list.
  ASSERT_TRUE(store_->RemovePrinterConfig("nothing"));
  EXPECT_EQ(read("printers.json"), "[]");
  ASSERT_TRUE(store_->SavePrinterConfig(printer("a")));
  std::string before = read("printers.json");
  ASSERT_TRUE(store_->RemovePrinterConfig("nothing"));
  EXPECT_EQ(read("printers.json"), before);
}

TEST_F(ConfigStoreTest, CaseInsensitiveKeysNullListAndUnknownKeys) {
  // Keys match without regard to case, unknown keys are skipped, and keys left out, such as
  // friendlyName, are no error.
  write(
      "printers.json",
      R"([{"PrinterID":"x","ISACTIVE":true,"Purposes":["staff"],"PrintSettings":{"PaperWidth":58},"extra":{"a":1}}])");
  auto loaded = store_->LoadPrinterConfigs();
  ASSERT_TRUE(loaded) << loaded.error().message();
  ASSERT_EQ(loaded->size(), 1u);
  EXPECT_EQ((*loaded)[0].PrinterID, "x");
  EXPECT_TRUE((*loaded)[0].IsActive);
  EXPECT_EQ((*loaded)[0].PrintSettings.PaperWidth, 58);
  ASSERT_TRUE((*loaded)[0].Purposes.has_value());
  EXPECT_EQ((*loaded)[0].Purposes->at(0), "staff");

  // A null document loads as an empty list, not as a parse error.
  write("printers.json", "null");
  loaded = store_->LoadPrinterConfigs();
  ASSERT_TRUE(loaded);
  EXPECT_TRUE(loaded->empty());
}

TEST_F(ConfigStoreTest, CorruptPrinterFileIsRefusedAndLeftAlone) {
  // Text cut short, a wrong type, an object where a list belongs, a fraction in an integer field
  // and an empty file. The last differs from a missing file, which loads as an empty list.
  const char* corrupt[] = {R"([{"printerId":"a")", R"([{"printerId":"a","isActive":"yes"}])", R"({"printerId":"a"})",
                           R"([{"printSettings":{"paperWidth":80.5}}])", ""};
  for (const char* content : corrupt) {
    write("printers.json", content);
    auto loaded = store_->LoadPrinterConfigs();
    ASSERT_FALSE(loaded) << content;
    EXPECT_TRUE(loaded.error().message().starts_with("failed to parse printer config: ")) << loaded.error().message();
    // Save and remove start from the stored list. If they treated unreadable content as empty,
    // they would overwrite records that could still be repaired by hand; the equal message shows
    // that they stop at the same parse error.
    for (auto result : {store_->SavePrinterConfig(printer("b")), store_->RemovePrinterConfig("a")}) {
      ASSERT_FALSE(result);
      EXPECT_EQ(result.error().message(), loaded.error().message());
    }
    EXPECT_FALSE(store_->GetPrinterConfig("a"));
    EXPECT_FALSE(store_->GetActivePrinterConfigs());
    EXPECT_EQ(read("printers.json"), content);
  }
}

TEST_F(ConfigStoreTest, ApiConfigIsPrivateAndRemovable) {
  ASSERT_TRUE(store_->SaveApiConfig("key<&>", "biz-1"));
  EXPECT_EQ(read("api_config.json"), "{\n  \"apiKey\": \"key\\u003c\\u0026\\u003e\",\n  \"businessId\": \"biz-1\"\n}");
  // 0600 where new printer and settings files get 0644, because this one holds the API key.
  EXPECT_EQ(mode("api_config.json"), 0600u);
  auto loaded = store_->LoadApiConfig();
  ASSERT_TRUE(loaded);
  ASSERT_TRUE(loaded->has_value());
  EXPECT_EQ((*loaded)->ApiKey, "key<&>");
  EXPECT_EQ((*loaded)->BusinessID, "biz-1");

  ASSERT_TRUE(store_->SaveApiConfig("", ""));
  loaded = store_->LoadApiConfig();
  ASSERT_TRUE(loaded && loaded->has_value());
  EXPECT_EQ((*loaded)->ApiKey, "");

  ASSERT_TRUE(store_->RemoveApiConfig());
  // The second call finds no file and must still succeed.
  ASSERT_TRUE(store_->RemoveApiConfig());
  loaded = store_->LoadApiConfig();
  ASSERT_TRUE(loaded);
  EXPECT_FALSE(loaded->has_value());

  write("api_config.json", "{\"apiKey\": 5}");
  auto bad = store_->LoadApiConfig();
  ASSERT_FALSE(bad);
  EXPECT_TRUE(bad.error().message().starts_with("failed to parse API config: "));
}

TEST_F(ConfigStoreTest, CredentialsAreAlwaysPrivateOtherFilesKeepTheirBits) {
  // Each case gives the file a mode, saves over it and checks the mode afterwards. api_config.json
  // ends at 0600 from wider modes such as 0666 and from the narrower 0400; the other files keep
  // what they had.
  struct Case {
    const char* file;
    unsigned oldMode;
    unsigned want;
  } cases[] = {
      // A credentials file copied in readable by others is narrowed on the next save.
      {"api_config.json", 0644, 0600}, {"api_config.json", 0640, 0600}, {"api_config.json", 0666, 0600},
      {"api_config.json", 0400, 0600}, {"printers.json", 0640, 0640},   {"printers.json", 0664, 0664},
      {"settings.json", 0600, 0600},
  };
  for (const auto& c : cases) {
    std::ostringstream trace;
    trace << c.file << " was " << std::oct << c.oldMode;
    SCOPED_TRACE(trace.str());
    // Valid starting content, because saving a printer parses the list first. It is written before
    // the chmod, since a 0400 file would refuse an ordinary user's write.
    write(c.file, std::string(c.file) == "printers.json" ? "[]" : "{}");
    ASSERT_EQ(::chmod((dir_ / c.file).c_str(), c.oldMode), 0);
    Result<void> saved = std::string(c.file) == "api_config.json" ? store_->SaveApiConfig("k", "b")
                         : std::string(c.file) == "printers.json" ? store_->SavePrinterConfig(printer("a"))
                                                                  : store_->SaveAppSettings({true, true});
    ASSERT_TRUE(saved) << saved.error().message();
    EXPECT_EQ(mode(c.file), c.want);
  }
}

TEST_F(ConfigStoreTest, AppSettings) {
  // An existing file without keys gives false for both settings, unlike a missing file, where
  // MinimizeToTray is true.
  write("settings.json", "{}");
  auto settings = store_->LoadAppSettings();
  ASSERT_TRUE(settings);
  EXPECT_FALSE(settings->AutoStart);
  EXPECT_FALSE(settings->MinimizeToTray);

  ASSERT_TRUE(store_->SaveAppSettings({true, false}));
  EXPECT_EQ(read("settings.json"), "{\n  \"autoStart\": true,\n  \"minimizeToTray\": false\n}");
  EXPECT_EQ(mode("settings.json"), 0644u);

  write("settings.json", "[]");
  settings = store_->LoadAppSettings();
  ASSERT_FALSE(settings);
  EXPECT_TRUE(settings.error().message().starts_with("failed to parse app settings: "));
}

TEST_F(ConfigStoreTest, FullDiskLeavesOldFileWhole) {
  ASSERT_TRUE(store_->SavePrinterConfig(printer("a")));
  std::string before = read("printers.json");

  // A file-size limit makes write() fail part-way, as a full disk does.
  Result<void> result;
  {
    // 64 bytes are too few for a list of two printers, so the write cannot finish. The braces end
    // the limit's lifetime before the checks below.
    test::ScopedLimit tiny(RLIMIT_FSIZE, 64);
    ASSERT_TRUE(tiny.ok());
    result = store_->SavePrinterConfig(printer("b"));
  }

  ASSERT_FALSE(result);
  EXPECT_TRUE(result.error().message().starts_with("failed to write printer config: ")) << result.error().message();
  // The list on disk is still the one with the first printer alone; no part of the new content
  // shows in it.
  EXPECT_EQ(read("printers.json"), before);
  for (const auto& entry : fs::directory_iterator(dir_)) {
    // The test makes no dot files of its own, so one found here would be left from the failed
    // save.
    EXPECT_FALSE(entry.path().filename().string().starts_with(".")) << "left behind: " << entry.path();
  }
}

TEST_F(ConfigStoreTest, UnwritableTargetReportsAndKeepsOtherFiles) {
  ASSERT_TRUE(store_->SavePrinterConfig(printer("a")));
  std::string before = read("printers.json");
  // A directory where settings.json should be: the final rename cannot replace it.
  fs::create_directories(dir_ / "settings.json" / "keep");
  // A rename will not put a regular file in place of a directory, and the keep directory inside
  // must survive the attempt.
  auto result = store_->SaveAppSettings({true, true});
  ASSERT_FALSE(result);
  EXPECT_TRUE(result.error().message().starts_with("failed to write app settings: ")) << result.error().message();
  EXPECT_TRUE(fs::is_directory(dir_ / "settings.json" / "keep"));
  EXPECT_EQ(read("printers.json"), before);
  // The path exists but yields no content, so the error is one of reading: neither the defaults
  // for a missing file nor a parse error.
  auto loaded = store_->LoadAppSettings();
  ASSERT_FALSE(loaded);
  EXPECT_TRUE(loaded.error().message().starts_with("failed to read app settings: ")) << loaded.error().message();
}

TEST_F(ConfigStoreTest, ConcurrentSavesKeepEveryRecord) {
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([this, t] {
      // t * 10 + i gives 0 to 39 without repeats, so no save replaces another's record. Each save
      // rewrites the whole list; two that started from the same old list would lose a record, and
      // the count would fall below 40.
      for (int i = 0; i < 10; ++i) ASSERT_TRUE(store_->SavePrinterConfig(printer("p" + std::to_string(t * 10 + i))));
    });
  }
  for (auto& th : threads) th.join();
  auto loaded = store_->LoadPrinterConfigs();
  ASSERT_TRUE(loaded);
  EXPECT_EQ(loaded->size(), 40u);
}

}  // namespace
}  // namespace brivex::config
