/*
 * Recognizes, cleans and hands over deep links. Arguments are cleaned and matched against three
 * prefixes. A recognized link is stored in the managed PendingDeepLink and announced as an event,
 * and the web interface later takes it out once with consume_pending_deep_link.
 */
#include "main/deep_links/deep_link.hpp"

#include <array>

#include "base/text.hpp"
#include "config/app_config.hpp"

namespace telvanor {

std::string clean_deep_link(std::string_view text) {
  std::string_view cleaned = base::trim(text);
  while (!cleaned.empty() && cleaned.front() == '"') cleaned.remove_prefix(1);
  while (!cleaned.empty() && cleaned.back() == '"') cleaned.remove_suffix(1);
  return std::string(cleaned);
}

bool is_deep_link(std::string_view text) {
  static const std::array<std::string, 3> prefixes = {
      "telvanor:/",
      "https://" + std::string(config::kWebSiteHost) + "/invite/",
      "https://www." + std::string(config::kWebSiteHost) + "/invite/",
  };
  std::string cleaned = clean_deep_link(text);
  for (const auto& prefix : prefixes) {
    if (cleaned.starts_with(prefix)) return true;
  }
  return false;
}

std::optional<std::string> deep_link_from_args(const std::vector<std::string>& args) {
  for (const auto& arg : args) {
    if (is_deep_link(arg)) return clean_deep_link(arg);
  }
  return std::nullopt;
}

void handle_deep_link(fw::App& app, const std::string& link) {
  // A newer link replaces an unconsumed older one. With no managed state, or a poisoned lock,
  // nothing is stored, but the event is still emitted and its result ignored.
  if (auto pending = app.state<PendingDeepLink>()) {
    auto guard = pending->link.lock();
    if (!guard.poisoned()) *guard = link;
  }
  fw::OrderedJson payload;
  payload["url"] = link;
  (void)app.emit(kDeepLinkEvent, payload);
}

std::expected<std::optional<std::string>, std::string> consume_pending_deep_link(PendingDeepLink& pending) {
  auto guard = pending.link.lock();
  if (guard.poisoned()) return std::unexpected(std::string(kDeepLinkLocked));
  // Takes the link out, so a second call answers an empty optional until another link arrives.
  return std::exchange(*guard, std::nullopt);
}

}  // namespace telvanor
