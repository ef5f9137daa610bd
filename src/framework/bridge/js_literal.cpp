#include "framework/bridge/js_literal.hpp"

#include <cstdint>
#include <cstdio>
#include <utility>

#include "framework/json/json.hpp"
#include "framework/json/json_scan.hpp"

namespace fw {

std::string js_string_literal(std::string_view text) {
  std::string out;
  out.reserve(text.size() + text.size() / 8 + 2);
  out.push_back('"');
  for (std::size_t i = 0; i < text.size(); ++i) {
    const auto byte = static_cast<unsigned char>(text[i]);
    switch (byte) {
      case '"':
        out += "\\\"";
        continue;
      case '\\':
        out += "\\\\";
        continue;
      case '\n':
        out += "\\n";
        continue;
      case '\r':
        out += "\\r";
        continue;
      case '\t':
        out += "\\t";
        continue;
      default:
        break;
    }
    if (byte < 0x20 || byte == 0x7f) {
      char escape[7];
      std::snprintf(escape, sizeof escape, "\\u%04x", byte);
      out += escape;
      continue;
    }
    // U+2028 and U+2029 end a line in older script grammars.
    if (byte == 0xe2 && i + 2 < text.size() && static_cast<unsigned char>(text[i + 1]) == 0x80 &&
        (static_cast<unsigned char>(text[i + 2]) == 0xa8 ||
         static_cast<unsigned char>(text[i + 2]) == 0xa9)) {
      out += static_cast<unsigned char>(text[i + 2]) == 0xa8 ? "\\u2028" : "\\u2029";
      i += 2;
      continue;
    }
    out.push_back(static_cast<char>(byte));
  }
  out.push_back('"');
  return out;
}

namespace {

// The length of the well-formed UTF-8 sequence at `at` in `text`, 0 when
// there is none (a cut, overlong or surrogate sequence, or no lead byte).
std::size_t utf8_sequence_length(std::string_view text, std::size_t at) {
  const auto lead = static_cast<unsigned char>(text[at]);
  std::size_t length = 0;
  unsigned char low = 0x80;
  unsigned char high = 0xbf;
  if (lead >= 0xc2 && lead <= 0xdf) {
    length = 2;
  } else if (lead >= 0xe0 && lead <= 0xef) {
    length = 3;
    if (lead == 0xe0) low = 0xa0;
    if (lead == 0xed) high = 0x9f;  // no surrogates
  } else if (lead >= 0xf0 && lead <= 0xf4) {
    length = 4;
    if (lead == 0xf0) low = 0x90;
    if (lead == 0xf4) high = 0x8f;
  } else {
    return 0;
  }
  if (at + length > text.size()) return 0;
  for (std::size_t i = 1; i < length; ++i) {
    const auto next = static_cast<unsigned char>(text[at + i]);
    if (next < (i == 1 ? low : 0x80) || next > (i == 1 ? high : 0xbf)) return 0;
  }
  return length;
}

// A strict RFC 8259 reader that only checks and copies: the copy is the
// input with U+2028 and U+2029 written as escapes. Without a copy it only
// checks, and takes "__proto__" as any other key.
class JsonExpression {
 public:
  enum class Mode { kCopy, kCheck };
  explicit JsonExpression(std::string_view text, Mode mode = Mode::kCopy)
      : text_(text), copy_(mode == Mode::kCopy) {
    if (copy_) out_.reserve(text.size() + 16);
  }

  std::optional<std::string> read() {
    skip_blanks();
    if (!value(0)) return std::nullopt;
    skip_blanks();
    if (at_ != text_.size()) return std::nullopt;
    return std::move(out_);
  }

  // The text is deeper than the reader goes: it may still be JSON.
  bool too_deep() const { return too_deep_; }

 private:
  // Deeper nesting than any answer has; a bound keeps the recursion small.
  static constexpr int kMaxDepth = 512;

  bool value(int depth) {
    if (depth > kMaxDepth) too_deep_ = true;
    if (at_ >= text_.size() || depth > kMaxDepth) return false;
    switch (text_[at_]) {
      case '{':
        return object(depth);
      case '[':
        return array(depth);
      case '"':
        return string(nullptr);
      case 't':
        return word("true");
      case 'f':
        return word("false");
      case 'n':
        return word("null");
      default:
        return number();
    }
  }

  bool object(int depth) {
    ++at_;
    put('{');
    skip_blanks();
    if (peek('}')) return put('}');
    while (true) {
      skip_blanks();
      bool proto = false;
      if (at_ >= text_.size() || text_[at_] != '"' || !string(copy_ ? &proto : nullptr) || proto)
        return false;
      skip_blanks();
      if (!peek(':')) return false;
      put(':');
      skip_blanks();
      if (!value(depth + 1)) return false;
      skip_blanks();
      if (peek('}')) return put('}');
      if (!peek(',')) return false;
      put(',');
    }
  }

  bool array(int depth) {
    ++at_;
    put('[');
    skip_blanks();
    if (peek(']')) return put(']');
    while (true) {
      skip_blanks();
      if (!value(depth + 1)) return false;
      skip_blanks();
      if (peek(']')) return put(']');
      if (!peek(',')) return false;
      put(',');
    }
  }

  // A string at `at_` (on its opening quote). With `proto`, also tells
  // whether its value is exactly "__proto__", escapes decoded.
  bool string(bool* proto) {
    constexpr std::string_view kProto = "__proto__";
    std::size_t decoded = 0;  // characters of the value matched against kProto so far
    bool matches = proto != nullptr;
    auto see = [&](std::uint32_t c) {
      if (!matches) return;
      if (decoded < kProto.size() && c == static_cast<unsigned char>(kProto[decoded])) {
        ++decoded;
      } else {
        matches = false;
      }
    };
    put('"');
    ++at_;
    while (at_ < text_.size()) {
      if (!matches) {
        // Plain characters go over in one piece once the key test is settled.
        const std::size_t start = at_;
        at_ = plain_ascii_end(text_, at_);
        append(text_.substr(start, at_ - start));
        if (at_ >= text_.size()) break;
      }
      const auto byte = static_cast<unsigned char>(text_[at_]);
      if (byte == '"') {
        ++at_;
        put('"');
        if (proto != nullptr) *proto = matches && decoded == kProto.size();
        return true;
      }
      if (byte < 0x20) return false;
      if (byte == '\\') {
        if (at_ + 1 >= text_.size()) return false;
        const char escape = text_[at_ + 1];
        if (escape == 'u') {
          if (at_ + 6 > text_.size()) return false;
          std::uint32_t unit = 0;
          for (std::size_t i = at_ + 2; i < at_ + 6; ++i) {
            const int digit = hex_digit(text_[i]);
            if (digit < 0) return false;
            unit = unit * 16 + static_cast<std::uint32_t>(digit);
          }
          see(unit);
          append(text_.substr(at_, 6));
          at_ += 6;
          // The full parser takes no half of a surrogate pair alone, and the
          // check takes no more than it does.
          if (!copy_ && unit >= 0xdc00 && unit <= 0xdfff) return false;
          if (!copy_ && unit >= 0xd800 && unit <= 0xdbff) {
            if (!low_surrogate_follows()) return false;
            at_ += 6;
          }
          continue;
        }
        static constexpr std::string_view kSimple = "\"\\/bfnrt";
        if (kSimple.find(escape) == std::string_view::npos) return false;
        see(0x10000);  // never part of kProto
        append(text_.substr(at_, 2));
        at_ += 2;
        continue;
      }
      if (byte < 0x80) {
        see(byte);
        put(static_cast<char>(byte));
        ++at_;
        continue;
      }
      const std::size_t length = utf8_sequence_length(text_, at_);
      if (length == 0) return false;
      see(0x10000);
      if (length == 3 && byte == 0xe2 && static_cast<unsigned char>(text_[at_ + 1]) == 0x80 &&
          (static_cast<unsigned char>(text_[at_ + 2]) & 0xfe) == 0xa8) {
        append(static_cast<unsigned char>(text_[at_ + 2]) == 0xa8 ? "\\u2028" : "\\u2029");
      } else {
        append(text_.substr(at_, length));
      }
      at_ += length;
    }
    return false;
  }

  // A "\\uDC00".."\\uDFFF" escape at `at_`, which the loop then reads.
  bool low_surrogate_follows() const {
    if (at_ + 6 > text_.size() || text_[at_] != '\\' || text_[at_ + 1] != 'u') return false;
    std::uint32_t unit = 0;
    for (std::size_t i = at_ + 2; i < at_ + 6; ++i) {
      const int digit = hex_digit(text_[i]);
      if (digit < 0) return false;
      unit = unit * 16 + static_cast<std::uint32_t>(digit);
    }
    return unit >= 0xdc00 && unit <= 0xdfff;
  }

  bool number() {
    const std::size_t start = at_;
    if (peek_char('-')) ++at_;
    if (peek_char('0')) {
      ++at_;
    } else if (!digits()) {
      return false;
    }
    if (peek_char('.')) {
      ++at_;
      if (!digits()) return false;
    }
    if (peek_char('e') || peek_char('E')) {
      ++at_;
      if (peek_char('+') || peek_char('-')) ++at_;
      if (!digits()) return false;
    }
    append(text_.substr(start, at_ - start));
    return true;
  }

  bool digits() {
    const std::size_t start = at_;
    while (at_ < text_.size() && text_[at_] >= '0' && text_[at_] <= '9') ++at_;
    return at_ > start;
  }

  bool word(std::string_view expected) {
    if (text_.substr(at_, expected.size()) != expected) return false;
    append(expected);
    at_ += expected.size();
    return true;
  }

  void skip_blanks() {
    while (at_ < text_.size() &&
           (text_[at_] == ' ' || text_[at_] == '\t' || text_[at_] == '\n' || text_[at_] == '\r')) {
      ++at_;
    }
  }

  bool peek(char c) {
    if (!peek_char(c)) return false;
    ++at_;
    return true;
  }
  bool peek_char(char c) const { return at_ < text_.size() && text_[at_] == c; }
  bool put(char c) {
    if (copy_) out_.push_back(c);
    return true;
  }
  void append(std::string_view part) {
    if (copy_) out_.append(part);
  }

  static int hex_digit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
  }

  std::string_view text_;
  bool copy_;
  bool too_deep_ = false;
  std::size_t at_ = 0;
  std::string out_;
};

}  // namespace

std::optional<std::string> json_script_expression(std::string_view json) {
  return JsonExpression(json).read();
}

bool is_json_text(std::string_view json) {
  JsonExpression reader(json, JsonExpression::Mode::kCheck);
  if (reader.read()) return true;
  // What the quick reader does not take (nesting deeper than it goes, a
  // byte-order mark) gets the full parser's word.
  return Json::accept(json);
}

std::string with_string_literal(std::string script, std::string_view placeholder, std::string_view value) {
  const std::string quoted = "\"" + std::string(placeholder) + "\"";
  std::size_t at = script.find(quoted);
  if (at != std::string::npos) script.replace(at, quoted.size(), js_string_literal(value));
  return script;
}

std::string with_page_origin(std::string script, std::string_view page_origin) {
  return with_string_literal(std::move(script), "app://localhost", page_origin);
}

}  // namespace fw
