#pragma once
// Whether an address belongs to the application's own origin.

#include <string_view>

namespace fw {

// True for "app://localhost" followed by nothing, a path, a query or a
// fragment; false for every other scheme, host, port or user part.
bool is_app_origin_uri(std::string_view uri);
// The same test against another origin (the pages' origin of a development build).
bool is_origin_uri(std::string_view uri, std::string_view origin);

// True for http and https addresses (scheme compared without case).
bool is_web_uri(std::string_view uri);

}  // namespace fw
