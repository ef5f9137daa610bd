// The end-to-end test build of the program: its updater trusts the test's own
// certificate authority and signature key, named by the test in the
// environment. Only the executable built here reads these variables; the
// shipped program links main/updater_trust.cpp, which reads nothing.

#include <cstdlib>

#include "main/app/updater_trust.hpp"

namespace telvanor {

fw::updater::UpdaterOptions desktop_updater_options() {
  fw::updater::UpdaterOptions options;
  if (const char* ca = std::getenv("TELVANOR_E2E_UPDATER_CA_FILE"); ca != nullptr) options.ca_file = ca;
  if (const char* key = std::getenv("TELVANOR_E2E_UPDATER_PUBKEY"); key != nullptr) options.pubkey = key;
  return options;
}

}  // namespace telvanor
