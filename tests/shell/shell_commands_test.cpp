/*
 * Checks which texts external_web_url accepts as web addresses and how it serialises them, and
 * that open_external_url refuses a non-web address before the opener is ever called.
 */
#include <gtest/gtest.h>

#include "main/shell_commands.hpp"

namespace telvanor {
namespace {

struct UrlCase {
  const char* text;
  const char* serialised;  // null: refused
};

class ExternalWebUrl : public ::testing::TestWithParam<UrlCase> {};

TEST_P(ExternalWebUrl, OnlyAbsoluteWebAddressesPass) {
  auto url = external_web_url(GetParam().text);
  if (GetParam().serialised == nullptr) {
    EXPECT_FALSE(url) << GetParam().text << " gave " << url.value_or("");
  } else {
    EXPECT_EQ(url, std::optional<std::string>(GetParam().serialised));
  }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ExternalWebUrl,
    ::testing::Values(UrlCase{"", nullptr}, UrlCase{"   ", nullptr}, UrlCase{"mailto:a@example.org", nullptr},
                      UrlCase{"file:///etc/passwd", nullptr}, UrlCase{"javascript:alert(1)", nullptr},
                      UrlCase{"telvanor://invite/abc", nullptr}, UrlCase{"/home/user/doc.txt", nullptr},
                      UrlCase{"example.org", nullptr}, UrlCase{"ftp://example.org/", nullptr},
                      UrlCase{" \tHTTPS://Example.org/chemin?x=1#h \n", "https://Example.org/chemin?x=1#h"},
                      UrlCase{"http://example.org", "http://example.org/"}));

// Counts its calls and always reports success, so a count above zero means the opener was reached.
class FailingOpener final : public platform::UrlOpener {
 public:
  int calls = 0;
  std::expected<void, std::string> open(const std::string&) override {
    ++calls;
    return {};
  }
};

TEST(OpenExternalUrl, RefusesWithoutStartingAnything) {
  FailingOpener opener;
  auto result = open_external_url(opener, "file:///etc/passwd");
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error(), "URL externe manquante.");
  EXPECT_EQ(opener.calls, 0);
}

}  // namespace
}  // namespace telvanor
