#include "order/journal_file.hpp"

#include <boost/crc.hpp>
#include <cstdio>

#include "common/file_util.hpp"
#include "common/logger.hpp"

namespace brivex::order {

namespace {

std::uint32_t checksum(std::string_view text) {
  boost::crc_32_type crc;
  crc.process_bytes(text.data(), text.size());
  return crc.checksum();
}

/// The JSON part of a line whose checksum matches; nothing otherwise.
std::optional<std::string_view> checkedJson(std::string_view line) {
  if (line.size() < 10 || line[8] != ' ') return std::nullopt;
  std::uint32_t expected = 0;
  for (char c : line.substr(0, 8)) {
    int digit;
    if (c >= '0' && c <= '9') {
      digit = c - '0';
    } else if (c >= 'a' && c <= 'f') {
      digit = c - 'a' + 10;
    } else {
      return std::nullopt;
    }
    expected = expected << 4 | static_cast<std::uint32_t>(digit);
  }
  std::string_view json = line.substr(9);
  if (checksum(json) != expected) return std::nullopt;
  return json;
}

}  // namespace

std::string encodeRecord(const JournalRecord& record) {
  if (!record.line.empty()) return record.line;
  const std::string json = json::marshal(record);
  char prefix[16];
  std::snprintf(prefix, sizeof prefix, "%08x ", checksum(json));
  std::string line(prefix);
  line.append(json).push_back('\n');
  return line;
}

std::optional<JournalRecord> decodeRecord(std::string_view line) {
  auto jsonText = checkedJson(line);
  if (!jsonText) return std::nullopt;
  auto parsed = json::unmarshal<JournalRecord>(*jsonText);
  if (!parsed) return std::nullopt;
  parsed->line.assign(line).push_back('\n');
  return std::move(*parsed);
}

JournalFile::JournalFile(std::string path, JournalFileOptions options)
    : path_(std::move(path)), options_(std::move(options)) {}

bool JournalFile::read(const std::function<bool(const JournalRecord&)>& apply) {
  if (path_.empty()) return false;
  auto content = readFile(path_);
  if (!content && !content.error().is(std::errc::no_such_file_or_directory)) {
    // Unreadable is not empty: rewriting it would destroy what it holds, so this process
    // keeps its journal in memory only.
    logPrintf("Journal %s cannot be read: %s", path_.c_str(), content.error().message().c_str());
    broken_ = true;
    report(content.error());
    path_.clear();
    return false;
  }
  if (!content) return true;
  std::string_view rest = *content;
  int lineNumber = 0;
  while (!rest.empty()) {
    ++lineNumber;
    auto end = rest.find('\n');
    if (end == std::string_view::npos) {
      // A crash during an append leaves the record without its line feed.
      logPrintf("Journal %s: skipped a torn record at its end (line %d)", path_.c_str(), lineNumber);
      break;
    }
    std::string_view line = rest.substr(0, end);
    rest.remove_prefix(end + 1);
    if (line.empty()) continue;
    auto record = decodeRecord(line);
    if (!record || !apply(*record)) {
      logPrintf("Journal %s: skipped a damaged record on line %d", path_.c_str(), lineNumber);
    }
  }
  return true;
}

void JournalFile::rewrite(const std::vector<JournalRecord>& records) {
  if (path_.empty()) return;
  if (auto rewritten = rewriteNow(records); !rewritten) {
    logPrintf("Journal write failed: %s", rewritten.error().message().c_str());
    broken_ = true;
    report(rewritten.error());
  }
}

void JournalFile::append(const std::vector<JournalRecord>& records, bool mayCompact, const LiveRecords& live) {
  if (path_.empty() || records.empty()) return;
  if (!broken_) {
    std::string lines;
    for (const auto& record : records) lines += encodeRecord(record);
    auto appended = file_.append(lines);
    if (appended) {
      if (++appended_ >= options_.compactAfter && mayCompact) {
        // Superseded records only cost space; a failed rewrite leaves the log as it was.
        if (auto rewritten = rewriteNow(live()); !rewritten) {
          logPrintf("Journal rewrite failed: %s", rewritten.error().message().c_str());
        }
      }
      return;
    }
    logPrintf("Journal write failed: %s", appended.error().message().c_str());
    // The file may now end in half a record: only a full rewrite makes it whole again.
    file_.close();
    broken_ = true;
    report(appended.error());
    return;
  }
  if (auto rewritten = rewriteNow(live()); !rewritten) {
    logPrintf("Journal write failed: %s", rewritten.error().message().c_str());
    // Every record that misses the disk is reported: a live channel that connected after
    // the first failure learns of it with the next order.
    report(rewritten.error());
    return;
  }
  broken_ = false;
  lastError_.clear();
  logPrintf("Journal %s is written again", path_.c_str());
  if (options_.onWriteRecovered) options_.onWriteRecovered();
}

Result<void> JournalFile::rewriteNow(const std::vector<JournalRecord>& records) {
  std::string content;
  for (const auto& record : records) content += encodeRecord(record);
  file_.close();
  if (auto written = writeFileAtomic(path_, content, kSecretFileMode); !written) return written;
  auto opened = AppendFile::open(path_);
  if (!opened) return fail(opened.error());
  file_ = std::move(*opened);
  appended_ = 0;
  return {};
}

void JournalFile::report(const Error& error) {
  lastError_ = error.message();
  if (options_.onWriteError) options_.onWriteError(error);
}

JournalHealth JournalFile::health() const {
  if (!broken_) return {};
  return {false, lastError_};
}

}  // namespace brivex::order
