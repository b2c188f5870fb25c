/*
 * Turns Boost.JSON values into plain C++ values and writes values back as JSON text. On the way
 * in, parseValue builds a tree, and the decode overloads for strings, booleans and numbers check
 * kind and range before they set the output. On the way out, the encode overloads forward to
 * Writer, which appends to one string and keeps a stack of open objects and arrays to place commas
 * and indentation. Calls on Writer must nest: inside an object a key comes before its value, and a
 * begin needs its matching end.
 */
#include "common/json.hpp"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <limits>

#include "common/strings.hpp"

namespace brivex::json {

const boost::json::value* findField(const boost::json::object& object, std::string_view key) {
  if (auto it = object.find(key); it != object.end()) return &it->value();
  // The scan runs in the object's own order, so with "APIKEY" and "apikey" both present and
  // "apiKey" asked for, the earlier one wins.
  for (const auto& member : object) {
    if (equalFoldAscii(member.key(), key)) return &member.value();
  }
  return nullptr;
}

Result<boost::json::value> parseValue(std::string_view text) {
  boost::json::error_code ec;
  boost::json::parse_options options;
  // Deeper nesting becomes a parse error, which also bounds the recursion of Writer::value over a
  // parsed tree.
  options.max_depth = 64;
  boost::json::value v = boost::json::parse(text, ec, {}, options);
  if (ec) return fail(Error("invalid JSON: " + ec.message(), ec));
  return v;
}

std::string_view kindName(const boost::json::value& value) {
  switch (value.kind()) {
    case boost::json::kind::null:
      return "null";
    case boost::json::kind::bool_:
      return "bool";
    case boost::json::kind::int64:
    case boost::json::kind::uint64:
    case boost::json::kind::double_:
      return "number";
    case boost::json::kind::string:
      return "string";
    case boost::json::kind::array:
      return "array";
    case boost::json::kind::object:
      return "object";
  }
  return "value";
}

Error typeError(const boost::json::value& v, std::string_view what) {
  return Error(std::string("json: cannot unmarshal ") + std::string(kindName(v)) + " into " + std::string(what),
               std::make_error_code(std::errc::invalid_argument));
}

// ---- Writing ----

void appendQuoted(std::string& out, std::string_view text) {
  static constexpr char hex[] = "0123456789abcdef";
  out.push_back('"');
  const auto* p = reinterpret_cast<const unsigned char*>(text.data());
  const auto* end = p + text.size();
  while (p < end) {
    unsigned char c = *p;
    if (c < 0x80) {
      switch (c) {
        case '"':
          out += "\\\"";
          break;
        case '\\':
          out += "\\\\";
          break;
        case '\n':
          out += "\\n";
          break;
        case '\r':
          out += "\\r";
          break;
        case '\t':
          out += "\\t";
          break;
        case '\b':
          out += "\\b";
          break;
        case '\f':
          out += "\\f";
          break;
        case '<':
        case '>':
        case '&':
        default:
          if (c < 0x20 || c == '<' || c == '>' || c == '&') {
            out += "\\u00";
            out.push_back(hex[c >> 4]);
            out.push_back(hex[c & 0xF]);
          } else {
            out.push_back(static_cast<char>(c));
          }
      }
      ++p;
      continue;
    }
    // Multi-byte UTF-8: copy a valid sequence, replace an invalid byte with U+FFFD,
    // and escape U+2028 / U+2029, which break JavaScript string literals.
    std::size_t len = 0;
    std::uint32_t cp = 0;
    // The lead byte gives the length and the top bits of the code point. A stray continuation byte
    // such as 0x80 matches no pattern, so len stays 0 and the byte counts as invalid.
    if ((c & 0xE0) == 0xC0) {
      len = 2;
      cp = c & 0x1F;
    } else if ((c & 0xF0) == 0xE0) {
      len = 3;
      cp = c & 0x0F;
    } else if ((c & 0xF8) == 0xF0) {
      len = 4;
      cp = c & 0x07;
    }
    // Testing the remaining length first keeps the loop from reading past end when the text stops
    // in mid-sequence.
    bool valid = len != 0 && static_cast<std::size_t>(end - p) >= len;
    for (std::size_t i = 1; valid && i < len; ++i) {
      if ((p[i] & 0xC0) != 0x80) valid = false;
      // Each continuation byte adds six bits: E2 82 AC gives 0x2, then 0x82, then 0x20AC.
      cp = (cp << 6) | (p[i] & 0x3F);
    }
    if (valid) {
      // Indexed by length, the table refuses overlong forms: C0 AF decodes to 0x2F, below the 0x80
      // a two-byte sequence must reach. Surrogates and values past 0x10FFFF are refused too.
      static constexpr std::uint32_t minimum[] = {0, 0, 0x80, 0x800, 0x10000};
      if (cp < minimum[len] || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) valid = false;
    }
    if (!valid) {
      out += "\\ufffd";
      // Only one byte is skipped, so a valid character right after a broken lead byte is still
      // read. C0 AF thus gives two replacements.
      ++p;
      continue;
    }
    if (cp == 0x2028 || cp == 0x2029) {
      out += cp == 0x2028 ? "\\u2028" : "\\u2029";
    } else {
      out.append(reinterpret_cast<const char*>(p), len);
    }
    p += len;
  }
  out.push_back('"');
}

void appendNumber(std::string& out, double d) {
  if (std::isnan(d) || std::isinf(d)) {
    out += "null";
    return;
  }
  char buf[64];
  double a = std::fabs(d);
  // Plain decimal notation between 1e-6 and 1e21, exponent notation outside it,
  // always with the fewest digits that read back to the same double.
  if (a != 0 && (a < 1e-6 || a >= 1e21)) {
    auto r = std::to_chars(buf, buf + sizeof buf, d, std::chars_format::scientific);
    std::string s(buf, r.ptr);
    // "1e-07" -> "1e-7": no leading zeros in the exponent.
    auto e = s.find('e');
    if (e != std::string::npos && e + 2 < s.size() && s[e + 2] == '0') {
      std::size_t digits = e + 2;
      while (digits + 1 < s.size() && s[digits] == '0') s.erase(digits, 1);
    }
    out += s;
  } else {
    // Zero comes here too and is written as 0. At most 21 digits precede the point, as 1e20 is
    // written in full, so buf is large enough.
    auto r = std::to_chars(buf, buf + sizeof buf, d, std::chars_format::fixed);
    out.append(buf, r.ptr);
  }
}

// Indents by the current depth, so the end methods must pop their level before they call it.
void Writer::newline() {
  out_.push_back('\n');
  out_.append(stack_.size() * 2, ' ');
}

// Runs before a value is written. After a key it only clears the flag, because key has already
// written the comma and the line break; in an array it writes them itself; at the top level it
// writes nothing.
void Writer::beforeValue() {
  if (afterKey_) {
    afterKey_ = false;
    return;
  }
  if (!stack_.empty()) {
    Level& level = stack_.back();
    if (level.count++ > 0) out_.push_back(',');
    if (layout_ == Layout::Indented) newline();
  }
}

void Writer::beginObject() {
  beforeValue();
  out_.push_back('{');
  stack_.push_back({true, 0});
}

void Writer::endObject() {
  // The count is read before the pop destroys the level. An empty object stays {} on one line;
  // otherwise the closing brace lines up with the line that opened it.
  bool hadMembers = stack_.back().count > 0;
  stack_.pop_back();
  if (layout_ == Layout::Indented && hadMembers) newline();
  out_.push_back('}');
}

void Writer::beginArray() {
  beforeValue();
  out_.push_back('[');
  stack_.push_back({false, 0});
}

void Writer::endArray() {
  bool hadItems = stack_.back().count > 0;
  stack_.pop_back();
  if (layout_ == Layout::Indented && hadItems) newline();
  out_.push_back(']');
}

void Writer::key(std::string_view name) {
  // Needs an open object, as back() on an empty stack is undefined. The count rises here and not
  // in beforeValue, so a member is counted once.
  Level& level = stack_.back();
  if (level.count++ > 0) out_.push_back(',');
  if (layout_ == Layout::Indented) newline();
  appendQuoted(out_, name);
  out_ += layout_ == Layout::Indented ? ": " : ":";
  afterKey_ = true;
}

void Writer::string(std::string_view text) {
  beforeValue();
  appendQuoted(out_, text);
}

void Writer::boolean(bool b) {
  beforeValue();
  out_ += b ? "true" : "false";
}

void Writer::integer(std::int64_t n) {
  beforeValue();
  out_ += std::to_string(n);
}

void Writer::unsignedInteger(std::uint64_t n) {
  beforeValue();
  out_ += std::to_string(n);
}

void Writer::number(double d) {
  beforeValue();
  appendNumber(out_, d);
}

void Writer::null() {
  beforeValue();
  out_ += "null";
}

void Writer::raw(std::string_view jsonText) {
  // The text is not checked or indented again, so it must hold exactly one complete JSON value.
  beforeValue();
  out_ += jsonText;
}

void Writer::value(const boost::json::value& v) {
  switch (v.kind()) {
    case boost::json::kind::null:
      null();
      break;
    case boost::json::kind::bool_:
      boolean(v.get_bool());
      break;
    case boost::json::kind::int64:
      integer(v.get_int64());
      break;
    case boost::json::kind::uint64:
      unsignedInteger(v.get_uint64());
      break;
    case boost::json::kind::double_:
      number(v.get_double());
      break;
    case boost::json::kind::string:
      string(v.get_string());
      break;
    case boost::json::kind::array:
      beginArray();
      for (const auto& item : v.get_array()) value(item);
      endArray();
      break;
    case boost::json::kind::object: {
      std::vector<const boost::json::key_value_pair*> members;
      for (const auto& member : v.get_object()) members.push_back(&member);
      // An object's keys are unique, so a plain sort gives the one order there is.
      std::sort(members.begin(), members.end(), [](auto* a, auto* b) { return a->key() < b->key(); });
      beginObject();
      for (const auto* member : members) {
        key(member->key());
        value(member->value());
      }
      endObject();
      break;
    }
  }
}

void encode(Writer& w, const std::string& s) { w.string(s); }
void encode(Writer& w, std::string_view s) { w.string(s); }
// Without this overload a string literal would pick the bool one, since pointer to bool is a
// standard conversion and beats a conversion to a string class.
void encode(Writer& w, const char* s) { w.string(s); }
void encode(Writer& w, bool b) { w.boolean(b); }
void encode(Writer& w, double d) { w.number(d); }
void encode(Writer& w, const boost::json::value& v) { w.value(v); }

// ---- Decoding ----

Result<void> decode(const boost::json::value& v, std::string& out) {
  if (!v.is_string()) return fail(typeError(v, "string"));
  out.assign(v.get_string().data(), v.get_string().size());
  return {};
}

Result<void> decode(const boost::json::value& v, bool& out) {
  if (!v.is_bool()) return fail(typeError(v, "bool"));
  out = v.get_bool();
  return {};
}

Result<void> decode(const boost::json::value& v, std::int64_t& out) {
  if (v.is_int64()) {
    out = v.get_int64();
    return {};
  }
  if (v.is_uint64() && v.get_uint64() <= static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
    out = static_cast<std::int64_t>(v.get_uint64());
    return {};
  }
  // A number is left here when it is held as a double, such as 1.5, or exceeds
  // 9223372036854775807. It has the right JSON type, so the error speaks of range.
  if (v.is_number())
    return fail(Error("json: number is not a whole number that fits 64 bits",
                      std::make_error_code(std::errc::result_out_of_range)));
  return fail(typeError(v, "int64"));
}

Result<void> decode(const boost::json::value& v, int& out) {
  // The int64 overload does the type check. 3000000000 passes it but does not fit a 32-bit int, so
  // out stays untouched.
  std::int64_t wide = 0;
  if (auto r = decode(v, wide); !r) return r;
  if (wide < std::numeric_limits<int>::min() || wide > std::numeric_limits<int>::max()) {
    return fail(Error("json: number out of range", std::make_error_code(std::errc::result_out_of_range)));
  }
  out = static_cast<int>(wide);
  return {};
}

Result<void> decode(const boost::json::value& v, double& out) {
  if (v.is_double()) {
    // The parser reads a number beyond the double range (1e400) as infinity; JSON has
    // no infinity, and it could neither be written back nor be an amount or a rate.
    if (!std::isfinite(v.get_double())) {
      return fail(Error("json: number out of range", std::make_error_code(std::errc::result_out_of_range)));
    }
    out = v.get_double();
  } else if (v.is_int64()) {
    out = static_cast<double>(v.get_int64());
  } else if (v.is_uint64()) {
    out = static_cast<double>(v.get_uint64());
  } else {
    return fail(typeError(v, "number"));
  }
  return {};
}

Result<void> decode(const boost::json::value& v, boost::json::value& out) {
  out = v;
  return {};
}

}  // namespace brivex::json
