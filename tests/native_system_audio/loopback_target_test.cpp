// The choice of the process tree left out of the mix.

#include <gtest/gtest.h>

#include "fake_audio_platform.hpp"
#include "native_system_audio/loopback_target.hpp"

namespace {

using native_system_audio::choose_loopback_target;
using native_system_audio::choose_loopback_target_among;
using native_system_audio::loopback_candidates;
using platform::PlaybackSession;
using platform::PlaybackSessionState;
using platform::ProcessEntry;

// Process id of the client itself; it is also the answer when no candidate wins.
constexpr std::uint32_t kOwn = 100;

// The client (100, "Telvanor.exe" unless named otherwise) below the shell (1);
// its WebView2 (200) and a helper (300) below it, a grandchild renderer (400);
// another program (500) with its own WebView2 (600); an unrelated player (700);
// a second client-named process (800) outside the tree.
std::vector<ProcessEntry> table(std::string own_name = "Telvanor.exe") {
  // Entries read as id, parent id, name. Process 600's name differs in case from 200's, yet the
  // expectations still treat it as a WebView.
  return {{1, 0, "init"},
          {kOwn, 1, own_name},
          {200, kOwn, "msedgewebview2.exe"},
          {300, kOwn, "helper.exe"},
          {400, 200, "msedgewebview2.exe"},
          {500, 1, "other.exe"},
          {600, 500, "MsEdgeWebView2.exe"},
          {700, 1, "player.exe"},
          {800, 1, "telvanor-updater.exe"}};
}

struct TargetCase {
  const char* name;
  // Process ids of the playing sessions, in session order.
  std::vector<std::uint32_t> candidates;
  std::uint32_t target;
};

class LoopbackTarget : public ::testing::TestWithParam<TargetCase> {};

TEST_P(LoopbackTarget, PicksTheHighestScore) {
  auto entries = table();
  EXPECT_EQ(choose_loopback_target_among(kOwn, entries, GetParam().candidates), GetParam().target);
}

INSTANTIATE_TEST_SUITE_P(
    Examples, LoopbackTarget,
    ::testing::Values(TargetCase{"OnlyWebViewBelowTheClient", {200}, 200},
                      TargetCase{"NoSessionLeavesOutTheOwnTree", {}, kOwn},
                      TargetCase{"UnscoredPlayersAreDropped", {700, 500}, kOwn},
                      TargetCase{
                          "ClientNamedOwnProcessBeatsForeignWebView", {kOwn, 600}, kOwn},  // 110 against 100
                      TargetCase{"DescendantWebViewBeatsForeignWebView", {600, 200}, 200},
                      TargetCase{"DescendantWebViewBeatsLaterForeignWebView", {200, 600}, 200},
                      TargetCase{"GrandchildIsADescendant", {300, 400}, 400},  // 70 against 150
                      TargetCase{"ClientNamedStrangerScores", {700, 800}, 800}),
    [](const auto& test) { return std::string(test.param.name); });

TEST(LoopbackTargetScores, ForeignWebViewBeatsThePlainlyNamedClient) {
  auto entries = table("chat.exe");
  // With a plain client name, the client's own process scores below a foreign WebView.
  std::vector<std::uint32_t> candidates{600, kOwn};  // 100 against 50
  EXPECT_EQ(choose_loopback_target_among(kOwn, entries, candidates), 600u);
}

TEST(LoopbackTargetScores, ClientNamedStrangerOutscoresADescendantHelper) {
  auto entries = table();
  // 800: 20 + 60 = 80; 300: 70.
  std::vector<std::uint32_t> candidates{800, 300};
  EXPECT_EQ(choose_loopback_target_among(kOwn, entries, candidates), 800u);
}

TEST(LoopbackTargetScores, EqualScoresGoToTheLaterSession) {
  auto entries = table();
  // Ties go to the candidate that comes later in the list, as the reversed order shows.
  std::vector<std::uint32_t> two_webviews{200, 400};  // both 150
  EXPECT_EQ(choose_loopback_target_among(kOwn, entries, two_webviews), 400u);
  std::vector<std::uint32_t> reversed{400, 200};
  EXPECT_EQ(choose_loopback_target_among(kOwn, entries, reversed), 200u);
}

TEST(LoopbackTargetScores, HighestPossibleScoreIsAClientNamedWebViewBelowTheClient) {
  std::vector<ProcessEntry> entries{{kOwn, 1, "telvanor.exe"},
                                    {900, kOwn, "telvanor-msedgewebview2.exe"},
                                    {200, kOwn, "msedgewebview2.exe"}};
  // Both below the client; the one whose name also holds the client's name scores higher.
  std::vector<std::uint32_t> candidates{900, 200};  // 210 against 150
  EXPECT_EQ(choose_loopback_target_among(kOwn, entries, candidates), 900u);
}

// A chain of `depth` processes below the client, all plainly named; returns the deepest.
std::uint32_t chain(std::vector<ProcessEntry>& entries, int depth) {
  std::uint32_t parent = kOwn;
  for (int level = 1; level <= depth; ++level) {
    // Ids run from 10001 up to 10000 + depth, each the child of the one before.
    std::uint32_t id = 10000 + static_cast<std::uint32_t>(level);
    entries.push_back({id, parent, "tool"});
    parent = id;
  }
  return parent;
}

TEST(LoopbackTargetScores, AncestorWalkStopsAfter48Parents) {
  std::vector<ProcessEntry> near{{kOwn, 1, "chat.exe"}};
  // The deepest of 48 levels is 10048.
  std::vector<std::uint32_t> deepest_near{chain(near, 48)};  // the client is its 48th ancestor
  EXPECT_EQ(choose_loopback_target_among(kOwn, near, deepest_near), deepest_near[0]);

  std::vector<ProcessEntry> far{{kOwn, 1, "chat.exe"}};
  std::vector<std::uint32_t> deepest_far{chain(far, 49)};  // one level too deep: not a descendant
  EXPECT_EQ(choose_loopback_target_among(kOwn, far, deepest_far), kOwn);
}

TEST(LoopbackTargetScores, ParentLoopsAndMissingEntriesAreNotDescendants) {
  std::vector<ProcessEntry> entries{
      {kOwn, 1, "chat.exe"}, {20, 20, "tool"}, {30, 31, "tool"}, {31, 30, "tool"}};
  std::vector<std::uint32_t> candidates{20, 30, 99};
  EXPECT_EQ(choose_loopback_target_among(kOwn, entries, candidates), kOwn);
}

// Only active sessions with a readable state and a readable nonzero process id count, and a
// repeated id keeps only its first place.
TEST(LoopbackCandidates, ActiveSessionsInOrderWithoutZeroRepeatsOrUnreadable) {
  system_audio_test::FakeAudioPlatform platform;
  platform.log().sessions = std::vector<PlaybackSession>{
      {PlaybackSessionState::kActive, 300u},
      {PlaybackSessionState::kInactive, 400u},
      {PlaybackSessionState::kActive, 0u},
      {PlaybackSessionState::kExpired, 500u},
      {std::unexpected(std::string("état illisible")), 600u},
      {PlaybackSessionState::kActive, std::unexpected(std::string("pid illisible"))},
      {PlaybackSessionState::kActive, 200u},
      {PlaybackSessionState::kActive, 300u},
  };
  auto audio = platform.open_thread_audio();
  ASSERT_TRUE(audio);
  // The second 300 is dropped as a repeat, so only one 300 appears.
  EXPECT_EQ(loopback_candidates(**audio), (std::vector<std::uint32_t>{300, 200}));

  platform.log().sessions = std::unexpected(std::string("pas de périphérique"));
  // An unreadable session list yields no candidates, not an error.
  EXPECT_TRUE(loopback_candidates(**audio).empty());
}

TEST(LoopbackCandidates, ChoiceReadsTheOwnIdTheTableAndTheSessions) {
  system_audio_test::FakeAudioPlatform platform;
  platform.process_table().own_id = kOwn;
  platform.process_table().entries = table("chat.exe");
  platform.log().sessions = std::vector<PlaybackSession>{{PlaybackSessionState::kActive, kOwn},
                                                         {PlaybackSessionState::kActive, 600u}};
  auto audio = platform.open_thread_audio();
  ASSERT_TRUE(audio);
  // The foreign WebView 600 beats the plainly named client, as in the scoring test above.
  EXPECT_EQ(choose_loopback_target(**audio, platform.processes()), 600u);
}

}  // namespace
