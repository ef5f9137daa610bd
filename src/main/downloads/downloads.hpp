#pragma once
// Saving a file that the web interface asks for: the user picks the place in
// the save dialog, then the file is fetched and written there.

#include <atomic>
#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "main/downloads/download_transfer.hpp"
#include "main/downloads/replacement_file.hpp"
#include "main/downloads/save_prompt.hpp"
#include "platform/desktop/save_dialog.hpp"

namespace fw {
class App;
}

namespace telvanor {

inline constexpr std::string_view kDownloadUrlMissing = "URL de téléchargement manquante.";
inline constexpr std::string_view kDownloadCancelled = "Téléchargement annulé.";
inline constexpr std::string_view kDownloadFolderFailed =
    "Impossible de préparer le dossier de destination : ";
inline constexpr std::string_view kDownloadSetupFailed = "Impossible d'initialiser le téléchargement : ";
inline constexpr std::string_view kDownloadSendFailed = "Téléchargement impossible : ";
inline constexpr std::string_view kDownloadReadFailed = "Lecture du fichier impossible : ";
inline constexpr std::string_view kDownloadWriteFailed = "Impossible d'enregistrer le fichier : ";
inline constexpr std::string_view kDownloadTaskInterrupted = "Tâche de téléchargement interrompue : ";

// Where the bytes come from and go; the defaults serve the program.
struct DownloadSetup {
  std::string ca_file;  // certificate authorities instead of the system's (empty: the system's)
  TemporaryKind temporary = TemporaryKind::kUnnamed;
};

// What every download of the process shares: the save dialog and the time
// limits. Lives as long as the application.
class DownloadServices {
 public:
  explicit DownloadServices(platform::SaveDialog& dialog, DownloadLimits limits = {},
                            DownloadSetup setup = {})
      : prompt_(dialog), limits_(limits), setup_(std::move(setup)) {}

  SavePrompt& prompt() { return prompt_; }
  const DownloadLimits& limits() const { return limits_; }
  const DownloadSetup& setup() const { return setup_; }
  const std::atomic<bool>& stopping() const { return stopping_; }

  // The event loop is over: open dialogs count as cancelled and transfers
  // stop, so that the blocking pool can finish.
  void shut_down() {
    stopping_ = true;
    prompt_.close();
  }

 private:
  SavePrompt prompt_;
  DownloadLimits limits_;
  DownloadSetup setup_;
  std::atomic<bool> stopping_{false};
};

std::string format_download_read_error(std::string_view cause);
std::string format_download_write_error(std::string_view cause);

// The whole download, dialog included; blocks the calling thread, which must
// not be the main thread (`post` reaches it for the dialog). The saved path,
// or the French sentence of the step that failed.
std::expected<std::string, std::string> run_download_task(DownloadServices& services,
                                                          const MainThreadPoster& post,
                                                          const std::string& url,
                                                          const std::optional<std::string>& file_name,
                                                          const std::optional<std::string>& authorization);

using DownloadOutcome = std::expected<std::string, std::string>;

// The command's body: runs `task` on the application's blocking pool and
// gives its outcome to `answer` once it ends. A task that ends abnormally (an
// exception, or dropped without running) answers the interrupted-task
// sentence with the reason.
void download_file(fw::App& app, std::function<DownloadOutcome()> task,
                   std::function<void(DownloadOutcome)> answer);

}  // namespace telvanor
