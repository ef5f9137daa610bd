#include "main/app/updater_trust.hpp"

namespace telvanor {

// Nothing outside the build (no environment, file or page) can widen what the
// updater trusts.
fw::updater::UpdaterOptions desktop_updater_options() {
  return {};
}

}  // namespace telvanor
