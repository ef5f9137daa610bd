/*
 * Checks the deep-link steps that come before any page reads a link: which strings count as links,
 * which command-line argument is taken, and how a link waits to be consumed. A fixture builds a
 * headless app that manages a shared PendingDeepLink. Because the app and the test share that one
 * object, what handle_deep_link stores is what the test consumes, and the backend log records each
 * announcement.
 */
#include <gtest/gtest.h>

#include "main/deep_links/deep_link.hpp"
#include "shell_fixture.hpp"

namespace telvanor {
namespace {

// One row of the table: the raw text given to is_deep_link and whether it must be accepted.
struct LinkCase {
  const char* text;
  bool accepted;
};

class IsDeepLink : public ::testing::TestWithParam<LinkCase> {};

TEST_P(IsDeepLink, AcceptsOnlyTheThreePrefixes) {
  // Streaming the text makes a failing row name itself in the test output.
  EXPECT_EQ(is_deep_link(GetParam().text), GetParam().accepted) << GetParam().text;
}

// The table tolerates surrounding spaces (non-breaking and em spaces too) and one or two layers of
// double quotes. It does not tolerate a different scheme case, http, an upper-case HTTPS, another
// path or another host. "telvanor:/x" passes while "telvanor:invite" fails, and a host that merely
// begins with telvanor.chat is refused.
INSTANTIATE_TEST_SUITE_P(
    Cases, IsDeepLink,
    ::testing::Values(LinkCase{"telvanor:/x", true}, LinkCase{"telvanor://invite/abc", true},
                      LinkCase{"  telvanor://invite/abc \t", true},
                      LinkCase{"\"telvanor://invite/abc\"", true},
                      LinkCase{"\"\"telvanor://invite/abc\"\"", true},
                      LinkCase{" \u00a0\"telvanor://invite/abc\"\u2003", true},
                      LinkCase{"https://telvanor.chat/invite/", true},
                      LinkCase{"https://telvanor.chat/invite/x y \"z", true},
                      LinkCase{"https://www.telvanor.chat/invite/abc", true},
                      LinkCase{"Telvanor://invite/abc", false}, LinkCase{"telvanor:invite", false},
                      LinkCase{"http://telvanor.chat/invite/abc", false},
                      LinkCase{"HTTPS://telvanor.chat/invite/abc", false},
                      LinkCase{"https://telvanor.chat/join/abc", false},
                      LinkCase{"https://telvanor.chat.evil.example/invite/abc", false}, LinkCase{"", false}));

TEST(DeepLinkFromArgs, TakesTheFirstLinkWithoutQuotes) {
  EXPECT_EQ(deep_link_from_args({"/usr/bin/telvanor", "\"telvanor://invite/abc\""}), "telvanor://invite/abc");
  // The second argument matches once trimmed, so the third is never considered.
  EXPECT_EQ(deep_link_from_args({"/usr/bin/telvanor", " telvanor://a ", "telvanor://b"}), "telvanor://a");
  // No argument is a link, so the result is nullopt rather than an empty string.
  EXPECT_EQ(deep_link_from_args({"/usr/bin/telvanor", "--flag"}), std::nullopt);
  // The program path counts like any other argument.
  EXPECT_EQ(deep_link_from_args({"telvanor://first"}), "telvanor://first");
}

class PendingLinks : public ::testing::Test {
 protected:
  // The raw backend pointer is kept before ownership moves into the app, so the tests can still
  // read its event log afterwards.
  void SetUp() override {
    auto backend = std::make_unique<fw::HeadlessBackend>();
    backend_ = backend.get();
    fw::Builder builder;
    builder.manage(pending_);
    app_ = std::move(*builder.build(testing::test_context(), std::move(backend)));
  }
  std::shared_ptr<PendingDeepLink> pending_ = std::make_shared<PendingDeepLink>();
  fw::HeadlessBackend* backend_ = nullptr;
  std::unique_ptr<fw::App> app_;
};

// Two links arrive before any consume. Only the later one is kept and handed out once, and the
// next consume yields nullopt. Both were still announced, the later one at index 1.
TEST_F(PendingLinks, TheLatestLinkWaitsUntilConsumedOnce) {
  handle_deep_link(*app_, "telvanor://invite/one");
  handle_deep_link(*app_, "telvanor://invite/two");
  EXPECT_EQ(consume_pending_deep_link(*pending_).value(), "telvanor://invite/two");
  EXPECT_EQ(consume_pending_deep_link(*pending_).value(), std::nullopt);
  auto announced = backend_->log()->payloads("main", kDeepLinkEvent);
  ASSERT_EQ(announced.size(), 2u);
  EXPECT_EQ(announced[1], R"({"url":"telvanor://invite/two"})");
}

// With the store poisoned, the link is still announced (read here from the "splashscreen" target's
// log), but consuming returns the locked-link sentence instead of a value.
TEST_F(PendingLinks, APoisonedStateStoresNothingButStillAnnounces) {
  pending_->link.poison();
  handle_deep_link(*app_, "telvanor://invite/x");
  EXPECT_EQ(backend_->log()->payloads("splashscreen", kDeepLinkEvent).size(), 1u);
  auto consumed = consume_pending_deep_link(*pending_);
  ASSERT_FALSE(consumed);
  EXPECT_EQ(consumed.error(), "Le lien d’invitation est verrouillé.");
}

}  // namespace
}  // namespace telvanor
