#pragma once
// An absolute URL as libcurl's URL parser reads it, with the parts that the
// program decides on (scheme, host, port) and the two ways text becomes one:
// strictly (configured endpoints) or as a browser reads an address that a page
// hands over (links, downloads).

#include <expected>
#include <optional>
#include <string>
#include <string_view>

namespace fw::net {

class Url {
 public:
  // Any scheme is accepted as long as the text is an absolute URL; the error
  // is the parser's description of the fault.
  static std::expected<Url, std::string> parse(std::string_view text);
  // An absolute http or https URL read as a web URL parser reads it: blanks
  // around it are dropped, and blanks and the other characters that such a
  // parser percent-encodes in the user information, path, query and fragment
  // come out percent-encoded. Nothing for any other text.
  static std::optional<Url> parse_web(std::string_view text);

  // A redirect's Location resolved against this URL (blanks inside it
  // encoded). Any scheme; the error is the parser's description.
  std::expected<Url, std::string> resolve(std::string_view location) const;

  // The normalised form.
  const std::string& text() const { return text_; }
  // Lower case ("https").
  const std::string& scheme() const { return scheme_; }
  // Lower case; empty when the URL has none.
  const std::string& host() const { return host_; }
  // As written, or the scheme's default when none is; empty when unknown.
  const std::string& port() const { return port_; }
  bool is_web() const { return scheme_ == "http" || scheme_ == "https"; }
  // Same scheme, host and port: one origin as browsers define it.
  bool same_origin(const Url& other) const {
    return scheme_ == other.scheme_ && host_ == other.host_ && port_ == other.port_;
  }
  // The last segment of the path, empty when the path ends with "/".
  std::string file_name() const;

  friend bool operator==(const Url&, const Url&) = default;

 private:
  std::string text_;
  std::string scheme_;
  std::string host_;
  std::string port_;
  std::string path_;
};

}  // namespace fw::net
