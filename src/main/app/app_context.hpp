#pragma once
// The application context: built once, on a thread of its own, from the
// build's constants and the embedded asset table.

#include "framework/assets.hpp"
#include "framework/context.hpp"

namespace telvanor {

inline constexpr std::size_t kContextThreadStack = 8 * 1024 * 1024;

// Copies the table record, so the caller's record need only live until it returns.
fw::Context build_app_context(const fw::EmbeddedAssetTable& assets);
fw::Context build_context_thread(const fw::EmbeddedAssetTable& assets);

}  // namespace telvanor
