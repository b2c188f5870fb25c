#pragma once
// The agent's JSON layer: Boost.JSON parses, this file maps values to records and
// writes them back. Every record that crosses a file, the stream or the local API
// goes through here, so the reading and writing rules live in one place.
//
// A record describes its fields once, in order, for both directions:
//
//   struct ApiConfig {
//     std::string ApiKey;
//     std::string BusinessID;
//     template <class V> void describe(V& v) {
//       v("apiKey", ApiKey);
//       v("businessId", BusinessID);
//     }
//   };
//
// Reading: a key matches its field exactly first, then without regard to ASCII
// letter case; unknown keys are ignored; absent or null keys leave the field as it
// is (callers start from the zero value); a value of the wrong JSON type is an
// error; integers must be whole numbers that fit 64 bits.
// Writing: fields in the order described; std::map in ascending key order; an
// absent std::optional as null; fields marked json::omitEmpty are left out when
// empty (text, list, map, zero number, false); strings escaped with <, >, & as
// \u003c, \u003e, \u0026; numbers as the shortest text that reads back the same.

#include <boost/json.hpp>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "common/error.hpp"

namespace brivex::json {

/// Field flags for `describe`.
enum FieldFlags : unsigned { none = 0, omitEmpty = 1 };

/// Text layout: compact (API replies, stream data) or indented two spaces (files).
enum class Layout { Compact, Indented };

/// Looks up `key` in `object`: the exact key first, then the first key equal
/// without regard to ASCII letter case. Null when absent.
const boost::json::value* findField(const boost::json::object& object, std::string_view key);

/// Parses one JSON value. Trailing non-space text after the value is an error.
Result<boost::json::value> parseValue(std::string_view text);

/// The name of a value's JSON kind as error messages use it ("string", "number", ...).
std::string_view kindName(const boost::json::value& value);

// ---- Writing -------------------------------------------------------------

/// Builds JSON text token by token, placing commas, colons and (in the indented
/// layout) line breaks itself.
class Writer {
 public:
  explicit Writer(Layout layout = Layout::Compact) : layout_(layout) {}

  void beginObject();
  void endObject();
  void beginArray();
  void endArray();
  /// The key of the next member; only inside an object.
  void key(std::string_view name);

  void string(std::string_view text);
  void boolean(bool b);
  void integer(std::int64_t n);
  void unsignedInteger(std::uint64_t n);
  void number(double d);
  void null();
  /// A value given as JSON text already (written as it is, compact).
  void raw(std::string_view jsonText);
  /// Any Boost.JSON value; object keys are written in ascending order.
  void value(const boost::json::value& v);

  const std::string& text() const { return out_; }
  std::string take() { return std::move(out_); }

 private:
  void beforeValue();
  void newline();

  struct Level {
    bool object;
    std::size_t count;
  };
  Layout layout_;
  std::string out_;
  std::vector<Level> stack_;
  bool afterKey_ = false;
};

/// Appends `text` as a JSON string literal (quotes included) with the escapes above.
void appendQuoted(std::string& out, std::string_view text);
/// Appends the shortest decimal text that reads back as `d`: 10, 12.5, 1e+21, 1e-7.
/// NaN and infinities, which JSON cannot hold, are written as null.
void appendNumber(std::string& out, double d);

// ---- Encoding of values ----------------------------------------------------

struct DescribeProbe {
  template <class F>
  void operator()(std::string_view, F&, unsigned = none) {}
};

/// A record with a `describe(visitor)` member listing its fields.
template <class T>
concept Described = requires(T& t, DescribeProbe& p) {
  t.describe(p);
};

template <class T>
struct IsOptional : std::false_type {};
template <class T>
struct IsOptional<std::optional<T>> : std::true_type {};

void encode(Writer& w, const std::string& s);
void encode(Writer& w, std::string_view s);
void encode(Writer& w, const char* s);
void encode(Writer& w, bool b);
void encode(Writer& w, double d);
void encode(Writer& w, const boost::json::value& v);

template <class T>
requires(std::is_integral_v<T> && !std::is_same_v<T, bool>) void encode(Writer& w, T n) {
  if constexpr (std::is_signed_v<T>) {
    w.integer(static_cast<std::int64_t>(n));
  } else {
    w.unsignedInteger(static_cast<std::uint64_t>(n));
  }
}

template <class T>
void encode(Writer& w, const std::vector<T>& list);
template <class T>
void encode(Writer& w, const std::map<std::string, T>& map);
template <class T>
void encode(Writer& w, const std::optional<T>& opt);
template <Described T>
void encode(Writer& w, const T& record);

template <class T>
bool isEmptyValue(const T& v) {
  if constexpr (std::is_same_v<T, bool>) {
    return !v;
  } else if constexpr (std::is_arithmetic_v<T>) {
    return v == T{};
  } else if constexpr (IsOptional<T>::value) {
    return !v.has_value();
  } else if constexpr (requires { v.empty(); }) {
    return v.empty();
  } else {
    return false;
  }
}

class RecordWriter {
 public:
  explicit RecordWriter(Writer& w) : w_(w) {}
  template <class F>
  void operator()(std::string_view name, F& field, unsigned flags = none) {
    if ((flags & omitEmpty) && isEmptyValue(field)) return;
    w_.key(name);
    encode(w_, static_cast<const F&>(field));
  }

 private:
  Writer& w_;
};

template <class T>
void encode(Writer& w, const std::vector<T>& list) {
  w.beginArray();
  for (const auto& item : list) encode(w, item);
  w.endArray();
}

template <class T>
void encode(Writer& w, const std::map<std::string, T>& map) {
  w.beginObject();
  for (const auto& [k, v] : map) {
    w.key(k);
    encode(w, v);
  }
  w.endObject();
}

template <class T>
void encode(Writer& w, const std::optional<T>& opt) {
  if (opt) {
    encode(w, *opt);
  } else {
    w.null();
  }
}

template <Described T>
void encode(Writer& w, const T& record) {
  w.beginObject();
  RecordWriter fields(w);
  // describe() only reads through the writer; it is non-const so one function serves both ways.
  const_cast<T&>(record).describe(fields);
  w.endObject();
}

/// Compact JSON text of `v` (no trailing line feed).
template <class T>
std::string marshal(const T& v) {
  Writer w(Layout::Compact);
  encode(w, v);
  return w.take();
}

/// Indented JSON text of `v` (two spaces a level, no trailing line feed): the file layout.
template <class T>
std::string marshalIndent(const T& v) {
  Writer w(Layout::Indented);
  encode(w, v);
  return w.take();
}

// ---- Decoding of values ----------------------------------------------------

/// Error for a value of the wrong kind: "json: cannot unmarshal <kind> into <what>".
Error typeError(const boost::json::value& v, std::string_view what);

Result<void> decode(const boost::json::value& v, std::string& out);
Result<void> decode(const boost::json::value& v, bool& out);
Result<void> decode(const boost::json::value& v, std::int64_t& out);
Result<void> decode(const boost::json::value& v, int& out);
Result<void> decode(const boost::json::value& v, double& out);
Result<void> decode(const boost::json::value& v, boost::json::value& out);

template <class T>
Result<void> decode(const boost::json::value& v, std::vector<T>& out);
template <class T>
Result<void> decode(const boost::json::value& v, std::map<std::string, T>& out);
template <class T>
Result<void> decode(const boost::json::value& v, std::optional<T>& out);
template <Described T>
Result<void> decode(const boost::json::value& v, T& out);

class RecordReader {
 public:
  explicit RecordReader(const boost::json::object& object) : object_(object) {}
  template <class F>
  void operator()(std::string_view name, F& field, unsigned = none) {
    if (error_) return;
    const boost::json::value* v = findField(object_, name);
    if (v == nullptr) return;
    if (v->is_null()) {
      if constexpr (IsOptional<F>::value) field.reset();
      return;
    }
    if (auto r = decode(*v, field); !r) error_ = Error::wrap(std::string("field ") + std::string(name), r.error());
  }
  const std::optional<Error>& error() const { return error_; }

 private:
  const boost::json::object& object_;
  std::optional<Error> error_;
};

template <class T>
Result<void> decode(const boost::json::value& v, std::vector<T>& out) {
  if (v.is_null()) {
    out.clear();
    return {};
  }
  if (!v.is_array()) return fail(typeError(v, "array"));
  std::vector<T> items;
  items.reserve(v.get_array().size());
  for (const auto& element : v.get_array()) {
    T item{};
    if (auto r = decode(element, item); !r) return r;
    items.push_back(std::move(item));
  }
  out = std::move(items);
  return {};
}

template <class T>
Result<void> decode(const boost::json::value& v, std::map<std::string, T>& out) {
  if (v.is_null()) {
    out.clear();
    return {};
  }
  if (!v.is_object()) return fail(typeError(v, "object"));
  std::map<std::string, T> items;
  for (const auto& member : v.get_object()) {
    T item{};
    if (auto r = decode(member.value(), item); !r) return r;
    items[std::string(member.key())] = std::move(item);
  }
  out = std::move(items);
  return {};
}

template <class T>
Result<void> decode(const boost::json::value& v, std::optional<T>& out) {
  if (v.is_null()) {
    out.reset();
    return {};
  }
  T item{};
  if (auto r = decode(v, item); !r) return r;
  out = std::move(item);
  return {};
}

template <Described T>
Result<void> decode(const boost::json::value& v, T& out) {
  if (v.is_null()) return {};
  if (!v.is_object()) return fail(typeError(v, "object"));
  RecordReader reader(v.get_object());
  out.describe(reader);
  if (reader.error()) return fail(*reader.error());
  return {};
}

/// Parses `text` as one JSON value and decodes it into a fresh T. On error nothing
/// half-filled is returned.
template <class T>
Result<T> unmarshal(std::string_view text) {
  auto value = parseValue(text);
  if (!value) return fail(value.error());
  T out{};
  if (auto r = decode(*value, out); !r) return fail(r.error());
  return out;
}

}  // namespace brivex::json
