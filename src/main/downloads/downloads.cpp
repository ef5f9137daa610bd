/*
 * Runs one download from start to end. run_download_task checks the URL and asks the save prompt
 * for a place through the main thread. It then prepares the folder and checks the target before
 * anything is sent. The fetched body streams through ReplacementSink into a ReplacementFile, which
 * is committed only after the transfer succeeds. Each failing step returns its French sentence,
 * built by failure() from a fixed prefix and the cause. download_file runs such a task on the
 * blocking pool and passes its outcome on through a shared AnswerOnce, so an exception or a task
 * that never runs still gives exactly one answer.
 */
#include "main/downloads/downloads.hpp"

#include <memory>
#include <system_error>

#include "base/text.hpp"
#include "framework/app.hpp"
#include "main/downloads/download_names.hpp"
#include "main/downloads/replacement_file.hpp"

namespace telvanor {
namespace {

// Appends each cause to the context in order; failure("A: ", "b", "c") yields an unexpected
// holding "A: bc".
template <class... Parts>
std::unexpected<std::string> failure(std::string_view context, const Parts&... cause) {
  std::string sentence(context);
  (sentence.append(cause), ...);
  return std::unexpected(std::move(sentence));
}

// The body goes into a replacement of the chosen file, created once the
// final response says that a body follows.
class ReplacementSink final : public BodySink {
 public:
  ReplacementSink(std::filesystem::path path, TemporaryKind kind) : path_(std::move(path)), kind_(kind) {}

  // The file is created only once the final head says a body follows, so a failing or redirecting
  // response never touches the disk. create() inspects the path again, so a change since check()
  // is still caught.
  std::expected<void, std::string> begin() override {
    auto created = ReplacementFile::create(path_, kind_);
    if (!created) return std::unexpected(created.error());
    file_.emplace(std::move(*created));
    return {};
  }
  // Chunks come only after begin() succeeded, so file_ is set by then.
  std::expected<void, std::string> write(std::span<const char> chunk) override { return file_->write(chunk); }
  // Lets the caller commit after the transfer; a sink dropped uncommitted takes its
  // ReplacementFile with it, whose destructor removes the temporary file.
  std::optional<ReplacementFile>& file() { return file_; }

 private:
  std::filesystem::path path_;
  TemporaryKind kind_;
  std::optional<ReplacementFile> file_;
};

// kRead and kWrite go through the public formatters, so their sentences match those of check() and
// commit() failures.
std::string transfer_sentence(const TransferError& error) {
  switch (error.stage) {
    case TransferStage::kSetup:
      return failure(kDownloadSetupFailed, error.cause).error();
    case TransferStage::kSend:
      return failure(kDownloadSendFailed, error.cause).error();
    case TransferStage::kRead:
      return format_download_read_error(error.cause);
    case TransferStage::kWrite:
      break;
  }
  return format_download_write_error(error.cause);
}

// Answers exactly once; a task dropped before it ran still answers.
class AnswerOnce {
 public:
  explicit AnswerOnce(std::function<void(DownloadOutcome)> answer) : answer_(std::move(answer)) {}
  AnswerOnce(const AnswerOnce&) = delete;
  AnswerOnce& operator=(const AnswerOnce&) = delete;
  // Still holding answer_ means give() never ran, for instance when the pool dropped the task and
  // the last shared owner went away.
  ~AnswerOnce() {
    if (answer_) give(failure(kDownloadTaskInterrupted, "la tâche n’a pas pu s’exécuter"));
  }
  void give(DownloadOutcome outcome) {
    // answer_ is emptied before the call, so a second give() and the destructor do nothing.
    auto answer = std::exchange(answer_, nullptr);
    if (answer) answer(std::move(outcome));
  }

 private:
  std::function<void(DownloadOutcome)> answer_;
};

}  // namespace

std::string format_download_read_error(std::string_view cause) {
  return failure(kDownloadReadFailed, cause).error();
}

std::string format_download_write_error(std::string_view cause) {
  return failure(kDownloadWriteFailed, cause).error();
}

std::expected<std::string, std::string> run_download_task(DownloadServices& services,
                                                          const MainThreadPoster& post,
                                                          const std::string& url,
                                                          const std::optional<std::string>& file_name,
                                                          const std::optional<std::string>& authorization) {
  // A blank URL is refused before any dialog opens.
  if (base::trim(url).empty()) return std::unexpected(std::string(kDownloadUrlMissing));
  std::string name = sanitize_download_file_name(file_name.value_or(std::string(kDefaultDownloadName)));
  platform::SaveDialogRequest request{default_download_dir(), std::move(name)};

  // Blocks until the dialog answers on the main thread; no path means the user cancelled or
  // shut_down() closed the prompt.
  auto chosen = services.prompt().ask(post, std::move(request));
  if (!chosen) return std::unexpected(std::string(kDownloadCancelled));

  // A bare file name has an empty parent, so nothing is created; an existing folder is not an
  // error for create_directories.
  if (std::filesystem::path folder = chosen->parent_path(); !folder.empty()) {
    std::error_code error;
    std::filesystem::create_directories(folder, error);
    if (error) return failure(kDownloadFolderFailed, error.message());
  }

  // A place that cannot take the file is refused before anything is sent.
  if (auto replaceable = ReplacementFile::check(*chosen); !replaceable)
    return std::unexpected(format_download_write_error(replaceable.error()));

  std::optional<std::string> header;
  // A blank or whitespace-only value sends no Authorization header at all.
  if (authorization && !base::trim(*authorization).empty()) header = authorization;
  ReplacementSink sink(*chosen, services.setup().temporary);
  // The stopping flag lets shut_down() end a running transfer; on failure the partial file is
  // removed when sink goes out of scope.
  if (auto fetched = fetch_download(url, header, services.limits(), sink, &services.stopping(),
                                    services.setup().ca_file);
      !fetched) {
    return std::unexpected(transfer_sentence(fetched.error()));
  }
  // Success means the final head had a success status, so begin() has already set file().
  if (auto committed = sink.file()->commit(); !committed)
    return std::unexpected(format_download_write_error(committed.error()));
  return base::sanitize_utf8(chosen->string());
}

void download_file(fw::App& app, std::function<DownloadOutcome()> task,
                   std::function<void(DownloadOutcome)> answer) {
  auto once = std::make_shared<AnswerOnce>(std::move(answer));
  app.spawn_blocking([task = std::move(task), once] {
    try {
      once->give(task());
    } catch (const std::exception& error) {
      once->give(failure(kDownloadTaskInterrupted, error.what()));
    } catch (...) {
      once->give(failure(kDownloadTaskInterrupted, "erreur inconnue"));
    }
  });
}

}  // namespace telvanor
