#pragma once
// The web build folder, embedded when the program is built (tools/embed_assets
// generates the definition into the telvanor_embedded_assets library).

#include "framework/assets.hpp"

namespace config {

// Points at static data: calling it costs no decompression and no copy of the assets.
fw::EmbeddedAssetTable embedded_asset_table();

}  // namespace config
