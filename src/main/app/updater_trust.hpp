#pragma once
// The trust the process hands its updater. The shipped program links the one
// definition that returns the defaults (the system's trust roots, the key of
// the configuration); only the end-to-end test build links another.

#include "framework/updater/updater.hpp"

namespace telvanor {

fw::updater::UpdaterOptions desktop_updater_options();

}  // namespace telvanor
