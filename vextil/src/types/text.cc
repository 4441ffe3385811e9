#include "vextil/src/types/text.h"

#include <array>
#include <cstddef>

#include "vextil/src/types/value_walk.h"

namespace vextil {
namespace {

// JSON_ESCAPE_REGEX: the characters that `escape_str_for_json` looks at,
// backslash, double quote, single quote, LF, CR and TAB (the single quote is
// found but written unchanged). Only the positions of these single characters
// are ever needed, so a byte table serves as the pattern.
constexpr std::string_view JSON_ESCAPE_REGEX = "\\\"'\n\r\t";
constexpr std::array<bool, 256> kEscapeByte = [] {
  std::array<bool, 256> table{};
  for (char c : JSON_ESCAPE_REGEX) table[static_cast<unsigned char>(c)] = true;
  return table;
}();

// The position of the first character to look at, at or after `from`, or
// `text.size()`.
std::size_t find_escape(std::string_view text, std::size_t from = 0) {
  while (from < text.size() && !kEscapeByte[static_cast<unsigned char>(text[from])]) ++from;
  return from;
}

}  // namespace

void append_float_text(double value, std::string& out) {
  if (append_float_special(value, "0", out)) return;
  append_positional(shortest_digits(value), "", out);
}

Str escape_str_for_json(std::string_view text) {
  std::size_t match = find_escape(text);
  if (match == text.size()) return Str::borrowed(text);
  std::string out;
  out.reserve(text.size());
  std::size_t done = 0;
  while (match < text.size()) {
    out.append(text, done, match - done);
    switch (text[match]) {
      case '\\':
        out += "\\\\";
        break;
      case '"':
        out += "\\\"";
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
      default:
        out += text[match];
        break;  // the single quote stays as it is
    }
    done = match + 1;
    match = find_escape(text, done);
  }
  out.append(text, done);
  return Str::owned(std::move(out));
}

namespace {

void append_quoted_string(std::string_view text, std::string& out) {
  out += '"';
  out += escape_str_for_json(text).view();
  out += '"';
}

// Writes a leaf whole, or the opening bracket of a container (and its closing
// one too when it is empty). Returns whether a non-empty container was opened.
// `nested` says whether the value stands inside an array or object, where
// strings are quoted.
bool open_text(const Value& v, bool nested, std::string& out) {
  if (const Value::Int* i = v.as_int()) {
    append_decimal(*i, out);
  } else if (const Value::Float* f = v.as_float()) {
    append_float_text(*f, out);
  } else if (const Value::Bool* b = v.as_bool()) {
    out += *b ? "true" : "false";
  } else if (const Str* s = v.as_string()) {
    if (nested) {
      append_quoted_string(s->view(), out);
    } else {
      out += s->view();
    }
  } else if (const Value::Array* a = v.as_array()) {
    if (a->empty()) {
      out += "[]";
      return false;
    }
    out += '[';
    return true;
  } else if (const Value::Object* o = v.as_object()) {
    if (o->empty()) {
      out += "{}";
      return false;
    }
    out += '{';
    return true;
  } else {
    out += "null";
  }
  return false;
}

struct TextWriter {
  std::string& out;
  InterruptCheck* check = nullptr;
  bool should_stop(const Value& v) {
    if (check == nullptr) return false;
    const Str* text = v.as_string();
    return check->step(text == nullptr ? 1 : 1 + text->size() / InterruptCheck::kBytesPerStep);
  }
  bool open(const Value& v, bool nested) { return open_text(v, nested, out); }
  void close(const Value& container) { out += container.as_array() ? ']' : '}'; }
  void before_child(std::size_t index, const std::string* key) {
    if (index > 0) out += ", ";
    if (key != nullptr) {
      // Keys are written as they are, never escaped.
      out += '"';
      out += *key;
      out += "\": ";
    }
  }
};

}  // namespace

void append_text(const Value& value, std::string& out) {
  TextWriter writer{out};
  write_value(value, writer);
}

bool append_text(const Value& value, std::string& out, InterruptCheck& check) {
  TextWriter writer{out, &check};
  return write_value(value, writer);
}

std::string to_text(const Value& value) {
  std::string out;
  append_text(value, out);
  return out;
}

}  // namespace vextil
