/*
 * Drives the start-up splash. A detached thread emits six timed progress steps to the splash
 * window, then waits for the web interface to begin its own reports, and finishes the splash
 * itself if none came. Two shared mutex-guarded flags, completed and frontend_reporting,
 * coordinate that thread with the interface's status command. finish_startup_splash sets completed
 * once, emits the final status and the completion event, then starts a second detached thread that
 * shows the main window and closes the splash. Both threads hold the application only through a
 * handle whose with() returns false once it is gone.
 */
#include "main/splash/startup_splash.hpp"

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdio>
#include <cstdlib>

#include "base/thread.hpp"

namespace telvanor {
namespace {

using std::chrono::milliseconds;

// Six steps at 520 ms take about 3.1 s. The waiting phase then adds at most 36 × 250 ms = 9 s.
constexpr milliseconds kStepPause{520};
constexpr milliseconds kWaitPause{250};
constexpr int kWaits = 36;
constexpr milliseconds kRevealDelay{320};
constexpr milliseconds kCloseDelay{260};

struct TimedStep {
  std::uint8_t step;
  std::uint8_t percent;
  const char* title;
  const char* detail;
};

// Percentages rise only to 90, leaving 100 for kFinalStatus. Each step is sent with a total of 7,
// the seventh being the final status.
constexpr std::array<TimedStep, 6> kTimedSteps = {{
    {1, 8, "Initialisation", "Préparation du moteur Telvanor..."},
    {2, 22, "Audio", "Chargement du moteur vocal et des périphériques..."},
    {3, 38, "Réseau", "Synchronisation avec les services vocaux..."},
    {4, 54, "Sécurité", "Vérification de la session et des permissions..."},
    {5, 72, "Interface", "Préchargement des salons, thèmes et raccourcis..."},
    {6, 90, "Optimisation", "Stabilisation des flux et préparation de l'affichage..."},
}};

const LoadingStatus kFinalStatus{7, 7, 100, "Prêt", "Bienvenue sur Telvanor."};

// Used when a detached thread cannot be spawned: it writes the reason to stderr and ends the
// process with status 101.
[[noreturn]] void fatal_thread(const std::string& what, const std::string& error) {
  std::fprintf(stderr, "failed to spawn %s thread: %s\n", what.c_str(), error.c_str());
  std::exit(101);
}

}  // namespace

fw::OrderedJson to_json(const LoadingStatus& status) {
  fw::OrderedJson json;
  json["step"] = status.step;
  json["total"] = status.total;
  json["percent"] = status.percent;
  json["title"] = status.title;
  json["detail"] = status.detail;
  return json;
}

bool is_splash_completed(const StartupSplashState& state) {
  // A poisoned lock counts as completed, so the progress thread stops instead of running on with
  // an unknown state.
  auto guard = state.completed->lock();
  return guard.poisoned() || *guard;
}

bool is_frontend_reporting(const StartupSplashState& state) {
  auto guard = state.frontend_reporting->lock();
  return !guard.poisoned() && *guard;
}

void emit_loading_status(fw::App& app, const LoadingStatus& status) {
  auto splash = app.get_window(config::kSplashWindowLabel);
  if (!splash) return;
  (void)splash->emit(kLoadingStatusEvent, to_json(status));
}

void finish_startup_splash(fw::App& app, const StartupSplashState& state, base::Clock& clock) {
  {
    // Testing and setting completed under one lock makes the finish happen once. A second caller,
    // such as the progress thread racing the interface, sees true and returns.
    auto guard = state.completed->lock();
    if (guard.poisoned() || *guard) return;
    *guard = true;
  }
  emit_loading_status(app, kFinalStatus);
  if (auto splash = app.get_window(config::kSplashWindowLabel))
    (void)splash->emit(kLoadingCompleteEvent, true);
  // The hand-over runs on its own thread, so the caller is not held through the 320 ms reveal and
  // 260 ms close delays.
  auto handover =
      base::spawn_thread("", 0, [handle = app.handle(), &clock] { reveal_main_window(handle, clock); });
  if (!handover) fatal_thread("hand-over", handover.error());
  handover->detach();
}

// The application may be gone by the time a step is due (a quit during the
// splash): then the thread has nothing left to do.
void run_splash_progress(fw::AppHandle app, const StartupSplashState& state, base::Clock& clock) {
  // completed is checked before each step, so a finish reached another way stops the steps at the
  // next iteration.
  for (const TimedStep& timed : kTimedSteps) {
    if (is_splash_completed(state)) return;
    const LoadingStatus status{timed.step, 7, timed.percent, timed.title, timed.detail};
    // with() returning false means the application is gone, so the thread ends without emitting.
    if (!app.with([&](fw::App& live) { emit_loading_status(live, status); })) return;
    clock.sleep_for(kStepPause);
  }
  for (int wait = 0; wait < kWaits; ++wait) {
    // Once the interface reports, this thread stops for good and leaves the finish to it.
    if (is_splash_completed(state) || is_frontend_reporting(state)) return;
    clock.sleep_for(kWaitPause);
  }
  // Checked once more after the loop, since the interface may have begun reporting during the last
  // 250 ms pause.
  if (is_frontend_reporting(state)) return;
  app.with([&](fw::App& live) { finish_startup_splash(live, state, clock); });
}

void reveal_main_window(fw::AppHandle app, base::Clock& clock) {
  clock.sleep_for(kRevealDelay);
  // The window calls' results are ignored. A missing main window just moves on to the close delay.
  const bool alive = app.with([](fw::App& live) {
    if (auto main = live.get_window(config::kMainWindowLabel)) {
      (void)main->center();
      (void)main->show();
      (void)main->set_focus();
    }
  });
  if (!alive) return;
  // The splash is closed 260 ms after the reveal, and only if the application was still alive at
  // the reveal.
  clock.sleep_for(kCloseDelay);
  app.with([](fw::App& live) {
    if (auto splash = live.get_window(config::kSplashWindowLabel)) (void)splash->close();
  });
}

bool spawn_splash_progress(fw::App& app, const StartupSplashState& state, base::Clock& clock) {
  // The thread keeps its own references to the two flags, and holds the
  // application only as a handle: it may outlive it.
  auto thread = base::spawn_thread(
      "", 0, [handle = app.handle(), flags = state, &clock] { run_splash_progress(handle, flags, clock); });
  // Failure to start is returned to the caller, whereas a failed hand-over thread ends the
  // process.
  if (!thread) return false;
  thread->detach();
  return true;
}

void telvanor_startup_loading_status(fw::App& app, const StartupSplashState& state, std::uint8_t step,
                                     std::uint8_t total, std::uint8_t percent, std::string title,
                                     std::string detail) {
  {
    auto guard = state.frontend_reporting->lock();
    // Marking the interface as reporting makes the progress thread leave its waiting phase without
    // finishing the splash.
    if (!guard.poisoned()) *guard = true;
  }
  // total is raised to at least 1 and percent capped at 100, so a report of total 0 and percent
  // 150 is sent as 1 and 100.
  emit_loading_status(
      app, LoadingStatus{step, std::max<std::uint8_t>(total, 1), std::min<std::uint8_t>(percent, 100),
                         std::move(title), std::move(detail)});
}

}  // namespace telvanor
