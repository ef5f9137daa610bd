#pragma once
// Links that open the application: our own scheme and invitation links of the
// public web site. The latest one waits in PendingDeepLink until the web
// interface takes it.

#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/mutex.hpp"
#include "framework/app.hpp"

namespace telvanor {

inline constexpr const char* kDeepLinkEvent = "telvanor-deep-link";
inline constexpr const char* kDeepLinkLocked = "Le lien d’invitation est verrouillé.";

struct PendingDeepLink {
  base::Mutex<std::optional<std::string>> link;
  PendingDeepLink() = default;
  explicit PendingDeepLink(std::optional<std::string> initial) : link(std::move(initial)) {}
};

// Trims Unicode white space, then strips every leading and trailing double quote.
std::string clean_deep_link(std::string_view text);
bool is_deep_link(std::string_view text);
// The cleaned form of the first argument that is a deep link.
std::optional<std::string> deep_link_from_args(const std::vector<std::string>& args);

// Stores the link (unless the state is poisoned) and announces it.
void handle_deep_link(fw::App& app, const std::string& link);

std::expected<std::optional<std::string>, std::string> consume_pending_deep_link(PendingDeepLink& pending);

}  // namespace telvanor
