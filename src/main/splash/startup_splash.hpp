#pragma once
// The start-up splash: timed progress while the web interface loads, the
// interface's own reports, and the single hand-over to the main window.

#include <cstdint>
#include <memory>
#include <string>

#include "base/clock.hpp"
#include "base/mutex.hpp"
#include "config/app_config.hpp"
#include "framework/app.hpp"

namespace telvanor {

inline constexpr const char* kLoadingStatusEvent = "telvanor://loading-status";
inline constexpr const char* kLoadingCompleteEvent = "telvanor://loading-complete";

using SharedFlag = std::shared_ptr<base::Mutex<bool>>;

struct StartupSplashState {
  SharedFlag completed = std::make_shared<base::Mutex<bool>>(false);
  SharedFlag frontend_reporting = std::make_shared<base::Mutex<bool>>(false);
};

struct LoadingStatus {
  std::uint8_t step = 0;
  std::uint8_t total = 1;
  std::uint8_t percent = 0;
  std::string title;
  std::string detail;
};
fw::OrderedJson to_json(const LoadingStatus& status);

// Poisoned reads: completed as true, reporting as false.
bool is_splash_completed(const StartupSplashState& state);
bool is_frontend_reporting(const StartupSplashState& state);

void emit_loading_status(fw::App& app, const LoadingStatus& status);
void finish_startup_splash(fw::App& app, const StartupSplashState& state, base::Clock& clock);
// The two thread bodies: they hold the application as a handle, since they
// may outlive it.
void run_splash_progress(fw::AppHandle app, const StartupSplashState& state, base::Clock& clock);
void reveal_main_window(fw::AppHandle app, base::Clock& clock);
// Starts the detached splash-progress thread; false when it cannot start.
bool spawn_splash_progress(fw::App& app, const StartupSplashState& state, base::Clock& clock);

void telvanor_startup_loading_status(fw::App& app, const StartupSplashState& state, std::uint8_t step,
                                     std::uint8_t total, std::uint8_t percent, std::string title,
                                     std::string detail);

}  // namespace telvanor
