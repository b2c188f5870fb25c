#pragma once
// The print journal's file: a log of one record per line, "<crc32 in 8 hex digits> <JSON>\n",
// appended and flushed to the disk before the call that wrote it returns. Reading skips a
// record whose checksum does not match (a torn last line after a crash) with a log line.
// The file knows records only: what they mean is the order book's business.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "common/append_file.hpp"
#include "common/error.hpp"
#include "common/json.hpp"
#include "order/order.hpp"

namespace brivex::order {

/// The journal's file name in the configuration directory.
inline constexpr const char* kJournalFileName = "print_journal.log";

/// The record kinds ("op") of the journal.
inline constexpr const char* kRecordQueue = "queue";
inline constexpr const char* kRecordReprint = "reprint";
inline constexpr const char* kRecordPrint = "print";
inline constexpr const char* kRecordDone = "done";
inline constexpr const char* kRecordClear = "clear";
/// A print the printer could not take (paper out, ...), held until it can.
inline constexpr const char* kRecordHold = "hold";
/// A print sent to the printer's backup instead: written before the backup prints it.
inline constexpr const char* kRecordRoute = "route";

/// One print named by a record: its printer, purpose and copy.
struct JournalPrint {
  std::string PrinterID;
  std::string Purpose;
  int Copy = 0;

  template <class V>
  void describe(V& v) {
    v("printerId", PrinterID);
    v("purpose", Purpose);
    v("copy", Copy, json::omitEmpty);
  }
  bool operator==(const JournalPrint&) const = default;
};

/// One line of the journal. `Run` is the number of the pass within its order; `At` the
/// wall time in milliseconds since the epoch.
struct JournalRecord {
  std::string Op;
  std::string ID;
  int Run = 0;
  std::int64_t At = 0;
  std::optional<order::Order> Order;
  std::string PrinterID;
  std::string Purpose;
  int Copy = 0;
  bool Ok = false;
  int Attempts = 0;
  std::string Error;
  /// Of "route" and "print": the backup printer that takes (took) the print over.
  std::string Via;
  /// Of "route": the first printer may have printed part of it (the banner says so).
  bool Duplicate = false;
  /// Of "reprint": the prints the reprint leaves out because an earlier pass of the order
  /// still holds them for their printer (they come out once, from that pass).
  std::vector<JournalPrint> Except;
  /// The line as it was read from the file, kept so that a rewrite gives back exactly the
  /// bytes it read; empty for a record made by this process. Not part of the JSON.
  std::string line;

  template <class V>
  void describe(V& v) {
    v("op", Op);
    v("id", ID);
    v("run", Run);
    v("at", At);
    v("order", Order, json::omitEmpty);
    v("printerId", PrinterID, json::omitEmpty);
    v("purpose", Purpose, json::omitEmpty);
    v("copy", Copy, json::omitEmpty);
    v("ok", Ok, json::omitEmpty);
    v("attempts", Attempts, json::omitEmpty);
    v("error", Error, json::omitEmpty);
    v("via", Via, json::omitEmpty);
    v("duplicate", Duplicate, json::omitEmpty);
    v("except", Except, json::omitEmpty);
  }
};

/// The line of `record`: its checksum, a space, its JSON and a line feed (the line it was
/// read from, when it was read).
std::string encodeRecord(const JournalRecord& record);

/// The record of one line without its line feed; none when the checksum does not match or
/// the JSON is no record.
std::optional<JournalRecord> decodeRecord(std::string_view line);

/// Whether the journal is being written: `Ok`, or the error that keeps it from the disk.
struct JournalHealth {
  bool Ok = true;
  std::string Error;

  template <class V>
  void describe(V& v) {
    v("ok", Ok);
    v("error", Error, json::omitEmpty);
  }
  bool operator==(const JournalHealth&) const = default;
};

/// Construction settings of a journal file; the defaults are the production values.
struct JournalFileOptions {
  /// Told of every write that fails (at open, and each record that misses the disk).
  std::function<void(const Error&)> onWriteError;
  /// Told when the file is written again after a failure.
  std::function<void()> onWriteRecovered;
  /// The file is rewritten without superseded records once this many appends were made,
  /// at the next append that allows it.
  std::size_t compactAfter = 4096;
};

/// The journal's file. Not safe from several threads: its owner serialises the calls.
/// Writing failures never reach the callers: they are logged and reported, and the next
/// append tries a full rewrite.
class JournalFile {
 public:
  /// The records a rewrite must keep, in the order they are to be read back.
  using LiveRecords = std::function<std::vector<JournalRecord>()>;

  /// A file at `path`, not read yet; an empty path keeps nothing on the disk.
  JournalFile(std::string path, JournalFileOptions options = {});
  JournalFile(const JournalFile&) = delete;
  JournalFile& operator=(const JournalFile&) = delete;

  /// Reads the file (a missing file holds no records), handing each whole record to
  /// `apply` in file order. A torn last line, a line whose checksum does not match and a
  /// record that `apply` refuses are skipped with a log line. False when there is no file
  /// to write: no path, or a file that cannot be read (it is never written over; the
  /// journal stays unhealthy for the life of the process).
  bool read(const std::function<bool(const JournalRecord&)>& apply);

  /// Replaces the file's content with `records` (after `read`, at start). A failure leaves
  /// the journal unhealthy until a later append succeeds.
  void rewrite(const std::vector<JournalRecord>& records);

  /// Appends `records` and flushes them to the disk, all with one flush. After a failure
  /// the whole `live` state is rewritten instead. When `mayCompact` and enough appends
  /// were made, the file is rewritten with `live` only.
  void append(const std::vector<JournalRecord>& records, bool mayCompact, const LiveRecords& live);

  /// Whether the file is being written, and if not, why (the latest failure).
  JournalHealth health() const;

 private:
  Result<void> rewriteNow(const std::vector<JournalRecord>& records);
  void report(const Error& error);

  std::string path_;
  JournalFileOptions options_;
  AppendFile file_;
  bool broken_ = false;
  /// The latest write failure's message while `broken_`.
  std::string lastError_;
  std::size_t appended_ = 0;
};

}  // namespace brivex::order
