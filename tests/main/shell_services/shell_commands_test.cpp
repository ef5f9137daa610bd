#include <gtest/gtest.h>

#include "main/shell_services/shell_commands.hpp"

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
    ::testing::Values(
        UrlCase{"", nullptr}, UrlCase{"   ", nullptr}, UrlCase{"mailto:a@example.org", nullptr},
        UrlCase{"file:///etc/passwd", nullptr}, UrlCase{"javascript:alert(1)", nullptr},
        UrlCase{"telvanor://invite/abc", nullptr}, UrlCase{"/home/user/doc.txt", nullptr},
        UrlCase{"example.org", nullptr}, UrlCase{"ftp://example.org/", nullptr},
        UrlCase{" \tHTTPS://Example.org/chemin?x=1#h \n", "https://Example.org/chemin?x=1#h"},
        UrlCase{"http://example.org", "http://example.org/"},
        // Blanks and the characters a browser encodes, part by part.
        UrlCase{"https://example.com/a b", "https://example.com/a%20b"},
        UrlCase{" https://example.com/Mes documents/a b.pdf?q=un deux#titre trois ",
                "https://example.com/Mes%20documents/a%20b.pdf?q=un%20deux#titre%20trois"},
        UrlCase{"https://example.com/\"<>`{}^|'", "https://example.com/%22%3C%3E%60%7B%7D%5E|'"},
        UrlCase{"https://example.com/?q=\"<>`{}'|", "https://example.com/?q=%22%3C%3E`{}%27|"},
        UrlCase{"https://example.com/#\"<>`{}'", "https://example.com/#%22%3C%3E%60{}'"},
        UrlCase{"https://example.com/café?é=è#à", "https://example.com/caf%C3%A9?%C3%A9=%C3%A8#%C3%A0"},
        UrlCase{"https://jean dupont:mot passe@example.com/",
                "https://jean%20dupont:mot%20passe@example.com/"},
        // What is encoded already stays as it is.
        UrlCase{"https://example.com/a%20b?x=%22#%3C", "https://example.com/a%20b?x=%22#%3C"},
        UrlCase{"https://exa mple.com/", nullptr}));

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

class RecordingOpener final : public platform::UrlOpener {
 public:
  std::vector<std::string> opened;
  std::expected<void, std::string> open(const std::string& url) override {
    opened.push_back(url);
    return {};
  }
};

TEST(OpenExternalUrl, TheOpenerReceivesBlanksAndQuotesEncoded) {
  RecordingOpener opener;
  ASSERT_TRUE(open_external_url(opener, "https://example.com/a b"));
  ASSERT_TRUE(open_external_url(opener, "https://example.com/\"x\" <y>?a b=\"c\"#d `e`"));
  EXPECT_EQ(opener.opened,
            (std::vector<std::string>{"https://example.com/a%20b",
                                      "https://example.com/%22x%22%20%3Cy%3E?a%20b=%22c%22#d%20%60e%60"}));
}

}  // namespace
}  // namespace telvanor
