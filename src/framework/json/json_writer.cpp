#include "framework/json/json_writer.hpp"

#include <charconv>
#include <cstdint>
#include <string_view>
#include <vector>

#include <simdjson.h>

#include "framework/json/json_scan.hpp"

namespace fw {
namespace {

// Appends `text` as a JSON string; false (with `out` as it was) when it is
// not valid UTF-8, which the caller leaves to nlohmann's replacement rules.
bool write_string(std::string& out, std::string_view text) {
  if (!simdjson::validate_utf8(text.data(), text.size())) return false;
  // Room for the text and a little more, so that a long string is not
  // copied again as the answer grows around it.
  if (out.capacity() < out.size() + text.size() + 64) out.reserve(2 * out.size() + text.size() + 64);
  out.push_back('"');
  std::size_t run = 0;  // where the bytes not yet copied begin
  std::size_t at = 0;
  while (true) {
    at = unescaped_utf8_end(text, at);
    if (at >= text.size()) break;
    const auto byte = static_cast<unsigned char>(text[at]);
    out.append(text.data() + run, at - run);
    switch (byte) {
      case '"':
        out += "\\\"";
        break;
      case '\\':
        out += "\\\\";
        break;
      case '\b':
        out += "\\b";
        break;
      case '\f':
        out += "\\f";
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
      default: {
        constexpr std::string_view kDigits = "0123456789abcdef";
        out += "\\u00";
        out.push_back(kDigits[byte >> 4]);
        out.push_back(kDigits[byte & 0x0f]);
        break;
      }
    }
    run = ++at;
  }
  out.append(text.data() + run, text.size() - run);
  out.push_back('"');
  return true;
}

template <typename Value>
void write_string_value(std::string& out, const std::string& text) {
  if (write_string(out, text)) return;
  out += Value(text).dump(-1, ' ', false, Value::error_handler_t::replace);
}

template <typename Number>
void write_integer(std::string& out, Number number) {
  char digits[24];
  const auto [end, error] = std::to_chars(digits, digits + sizeof digits, number);
  (void)error;  // 24 characters hold every 64-bit integer
  out.append(digits, end);
}

template <typename Value>
void write_scalar(std::string& out, const Value& value) {
  switch (value.type()) {
    case nlohmann::json::value_t::null:
      out += "null";
      return;
    case nlohmann::json::value_t::boolean:
      out += value.template get<bool>() ? "true" : "false";
      return;
    case nlohmann::json::value_t::number_integer:
      write_integer(out, value.template get<std::int64_t>());
      return;
    case nlohmann::json::value_t::number_unsigned:
      write_integer(out, value.template get<std::uint64_t>());
      return;
    case nlohmann::json::value_t::string:
      write_string_value<Value>(out, value.template get_ref<const std::string&>());
      return;
    default:
      // Floating-point numbers (their shortest form), binary values and
      // discarded ones, exactly as nlohmann writes them.
      out += value.dump(-1, ' ', false, Value::error_handler_t::replace);
      return;
  }
}

// Arrays and objects are walked with a stack of our own rather than by
// recursion, so that no nesting, however deep, can use up the thread's stack.
template <typename Value>
void write_value(std::string& out, const Value& root) {
  struct Open {
    typename Value::const_iterator next;
    typename Value::const_iterator end;
    bool object;
    bool first;
  };
  std::vector<Open> open;
  const Value* value = &root;
  while (true) {
    if (value->is_array() || value->is_object()) {
      const bool object = value->is_object();
      out.push_back(object ? '{' : '[');
      open.push_back(Open{value->cbegin(), value->cend(), object, true});
    } else {
      write_scalar(out, *value);
    }
    // The next value to write, closing every container that has none left.
    value = nullptr;
    while (value == nullptr && !open.empty()) {
      Open& top = open.back();
      if (top.next == top.end) {
        out.push_back(top.object ? '}' : ']');
        open.pop_back();
        continue;
      }
      if (!top.first) out.push_back(',');
      top.first = false;
      if (top.object) {
        write_string_value<Value>(out, top.next.key());
        out.push_back(':');
      }
      value = &*top.next;
      ++top.next;
    }
    if (value == nullptr) return;
  }
}

template <typename Value>
std::string write_any(const Value& value) {
  std::string out;
  write_value(out, value);
  return out;
}

}  // namespace

std::string write_json(const OrderedJson& value) {
  return write_any(value);
}

std::string write_json(const Json& value) {
  return write_any(value);
}

}  // namespace fw
