/*
 * Picks the process whose audio the system recording leaves out. loopback_candidates lists the
 * distinct non-zero process ids of active sessions on the default output.
 * choose_loopback_target_among maps a process snapshot by id to lowercased name and parent, then
 * scores each candidate. A candidate scores when it is this process, descends from it, or has the
 * webview or client marker in its name; name bonuses are added on top. Candidates that do not
 * score are skipped, and own_id is the fallback.
 */
#include "native_system_audio/loopback_target.hpp"

#include <algorithm>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>

#include "base/text.hpp"

namespace native_system_audio {
namespace {

// Enough to reach the client from a renderer several launchers deep, and a
// bound on a table whose parent links loop.
constexpr int kMaxAncestors = 48;

constexpr int kOwnProcessBase = 50;
constexpr int kDescendantBase = 70;
constexpr int kNamedProcessBase = 20;
constexpr int kWebViewBonus = 80;
constexpr int kClientNameBonus = 60;

constexpr std::string_view kWebViewName = "msedgewebview2";
constexpr std::string_view kClientName = "telvanor";

struct ProcessInfo {
  std::string name;
  std::uint32_t parent_id;
};
using ProcessMap = std::unordered_map<std::uint32_t, ProcessInfo>;

// Walks parent links up from candidate for at most kMaxAncestors steps and returns true once a
// parent equals own_id. It gives up with false on an id missing from the table, a parent of 0, or
// a process that is its own parent.
bool descends_from(const ProcessMap& table, std::uint32_t candidate, std::uint32_t own_id) {
  std::uint32_t current = candidate;
  for (int step = 0; step < kMaxAncestors; ++step) {
    auto found = table.find(current);
    if (found == table.end()) return false;
    std::uint32_t parent = found->second.parent_id;
    if (parent == own_id) return true;
    if (parent == 0 || parent == current) return false;
    current = parent;
  }
  return false;
}

std::optional<int> score_candidate(const ProcessMap& table, std::uint32_t candidate, std::uint32_t own_id) {
  auto found = table.find(candidate);
  // A candidate absent from the table gets an empty name; descends_from also fails on it at once,
  // so it can only score by being own_id.
  std::string name = found == table.end() ? std::string() : base::ascii_lower(found->second.name);
  bool webview = name.find(kWebViewName) != std::string::npos;
  bool client = name.find(kClientName) != std::string::npos;
  int score = 0;
  if (candidate == own_id) {
    score = kOwnProcessBase;
  } else if (descends_from(table, candidate, own_id)) {
    score = kDescendantBase;
  } else if (client || webview) {
    score = kNamedProcessBase;
  } else {
    return std::nullopt;
  }
  // Example: a descendant named msedgewebview2.exe scores 70 + 80 = 150; an unrelated telvanor.exe
  // scores 20 + 60 = 80; the own process alone scores 50.
  if (webview) score += kWebViewBonus;
  if (client) score += kClientNameBonus;
  return score;
}

}  // namespace

std::vector<std::uint32_t> loopback_candidates(platform::AudioSystem& audio) {
  std::vector<std::uint32_t> candidates;
  auto sessions = audio.default_output_sessions();
  // A failed session listing gives no candidates, so the chooser falls back to own_id.
  if (!sessions) return candidates;
  for (const auto& session : *sessions) {
    // Sessions whose state is unknown or not active are skipped.
    if (!session.state || *session.state != platform::PlaybackSessionState::kActive) continue;
    if (!session.process_id) continue;
    std::uint32_t id = *session.process_id;
    if (id == 0 || std::ranges::find(candidates, id) != candidates.end()) continue;
    candidates.push_back(id);
  }
  return candidates;
}

std::uint32_t choose_loopback_target_among(std::uint32_t own_id,
                                           std::span<const platform::ProcessEntry> table,
                                           std::span<const std::uint32_t> candidates) {
  ProcessMap map;
  map.reserve(table.size());
  // When the snapshot repeats an id, the later entry overwrites the earlier one.
  for (const auto& entry : table) map[entry.id] = ProcessInfo{entry.executable_name, entry.parent_id};
  std::uint32_t target = own_id;
  std::optional<int> best;
  for (std::uint32_t candidate : candidates) {
    auto score = score_candidate(map, candidate, own_id);
    if (!score) continue;
    // ">=" so that the later of equal scores wins.
    if (!best || *score >= *best) {
      best = score;
      target = candidate;
    }
  }
  return target;
}

std::uint32_t choose_loopback_target(platform::AudioSystem& audio, platform::ProcessTable& processes) {
  std::uint32_t own_id = processes.current_process_id();
  std::vector<platform::ProcessEntry> table = processes.snapshot();
  std::vector<std::uint32_t> candidates = loopback_candidates(audio);
  return choose_loopback_target_among(own_id, table, candidates);
}

}  // namespace native_system_audio
