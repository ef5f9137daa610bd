// The URL type: the parts the program decides on, origins, and redirect
// targets resolved against the address that sent them.

#include "framework/net/url.hpp"

#include <gtest/gtest.h>

namespace fw::net {
namespace {

TEST(Url, SchemeHostAndPortAreReadWithTheSchemesDefaultPort) {
  struct Case {
    const char* text;
    const char* scheme;
    const char* host;
    const char* port;
  };
  // Scheme and host come back lower-cased and IPv6 hosts keep their brackets. A scheme with no
  // known default and no explicit port gives an empty port.
  const Case cases[] = {
      {"HTTPS://Example.ORG/a", "https", "example.org", "443"},
      {"http://example.org:8080/", "http", "example.org", "8080"},
      {"http://127.0.0.1/x", "http", "127.0.0.1", "80"},
      {"http://[::1]:81/", "http", "[::1]", "81"},
      {"telvanor://invite/abc", "telvanor", "invite", ""},
  };
  for (const auto& c : cases) {
    auto url = Url::parse(c.text);
    ASSERT_TRUE(url) << c.text << ": " << url.error();
    EXPECT_EQ(url->scheme(), c.scheme) << c.text;
    EXPECT_EQ(url->host(), c.host) << c.text;
    EXPECT_EQ(url->port(), c.port) << c.text;
  }
  // Text with no scheme, and empty text, do not parse.
  EXPECT_FALSE(Url::parse("abc"));
  EXPECT_FALSE(Url::parse(""));
}

TEST(Url, AnOriginIsSchemeHostAndPort) {
  const auto origin = *Url::parse("https://example.org/a");
  // An explicit :443 equals the implicit https default, and path and query play no part in the
  // origin.
  EXPECT_TRUE(origin.same_origin(*Url::parse("https://EXAMPLE.org:443/b?c")));
  // Same host and port digits, but a different scheme makes a different origin.
  EXPECT_FALSE(origin.same_origin(*Url::parse("http://example.org:443/a")));
  EXPECT_FALSE(origin.same_origin(*Url::parse("https://example.org:8443/a")));
  EXPECT_FALSE(origin.same_origin(*Url::parse("https://www.example.org/a")));
}

TEST(Url, RedirectTargetsResolveAgainstTheirSender) {
  const auto from = *Url::parse("https://example.org/dossier/page?q=1");
  // "autre" replaces the last path segment "page" and drops the query. "//" keeps the sender's
  // scheme. A space is percent-encoded.
  const std::pair<const char*, const char*> cases[] = {
      {"/fichier", "https://example.org/fichier"},
      {"autre", "https://example.org/dossier/autre"},
      {"//cdn.example.net/x", "https://cdn.example.net/x"},
      {"http://example.org:8080/y", "http://example.org:8080/y"},
      {"/a b", "https://example.org/a%20b"},
  };
  for (const auto& [location, resolved] : cases) {
    auto url = from.resolve(location);
    ASSERT_TRUE(url) << location;
    EXPECT_EQ(url->text(), resolved) << location;
  }
  // A non-web scheme still resolves, but is_web reports false.
  auto other = from.resolve("ftp://example.org/z");
  ASSERT_TRUE(other);
  EXPECT_FALSE(other->is_web());
}

}  // namespace
}  // namespace fw::net
