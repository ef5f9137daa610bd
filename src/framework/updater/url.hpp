#pragma once
// An absolute URL as libcurl's URL parser reads it.

#include <expected>
#include <string>
#include <string_view>

namespace fw {

class Url {
 public:
  // Any scheme is accepted as long as the text is an absolute URL; the error
  // is the parser's description of the fault.
  static std::expected<Url, std::string> parse(std::string_view text);

  // The normalised form.
  const std::string& text() const { return text_; }
  // Lower case ("https").
  const std::string& scheme() const { return scheme_; }
  // The last segment of the path, empty when the path ends with "/".
  std::string file_name() const;

  friend bool operator==(const Url&, const Url&) = default;

 private:
  std::string text_;
  std::string scheme_;
  std::string path_;
};

}  // namespace fw
