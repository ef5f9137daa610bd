// The command through the dispatcher on the headless backend: the dialog runs
// on the main thread while the download waits on the blocking pool, and the
// main thread keeps answering other commands meanwhile.

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>

#include "download_server.hpp"
#include "fake_save_dialog.hpp"
#include "main/commands/dispatcher.hpp"
#include "main/deep_links/deep_link.hpp"
#include "main/downloads/downloads.hpp"
#include "shell_fixture.hpp"

namespace telvanor {
namespace {

namespace fs = std::filesystem;
using download_test::DownloadServer;
using download_test::FakeSaveDialog;
using download_test::Request;
using download_test::Response;
using testing::AnswerBox;
using testing::make_call;

// Each test gets a per-process download folder and a headless backend. It also gets a command
// table whose only service is downloads_. The invoke handler sends every call through
// dispatch_command. pending_ starts out holding a link, so the inline command in the first test
// has something to return.
class DownloadCommand : public ::testing::Test {
 protected:
  void SetUp() override {
    folder_ = fs::temp_directory_path() / ("telvanor-dl-command-" + std::to_string(::getpid()));
    fs::remove_all(folder_);
    fs::create_directories(folder_);
    auto backend = std::make_unique<fw::HeadlessBackend>();
    backend_ = backend.get();
    // Only the fourth slot, the download services, is filled; the other services are null.
    table_ = native_command_table(NativeServices{nullptr, nullptr, nullptr, &downloads_});
    fw::Builder builder;
    builder.manage(pending_);
    builder.invoke_handler(
        [this](fw::App& app, fw::InvokeCall call) { return dispatch_command(table_, app, std::move(call)); });
    app_ = std::move(*builder.build(testing::test_context(), std::move(backend)));
  }
  // downloads_ is shut down while the app still exists; the app is then destroyed before the
  // folder is removed.
  void TearDown() override {
    downloads_.shut_down();
    app_.reset();
    fs::remove_all(folder_);
  }

  // Pumps the main loop (this thread) until `box` holds an answer.
  std::optional<testing::Answer> pump_for(AnswerBox& box) {
    // The result of pump_until is ignored: a timeout shows up as an empty answer from the
    // zero-length wait, which callers assert on.
    backend_->pump_until([&] { return box.count() > 0; }, std::chrono::seconds(20));
    return box.wait(std::chrono::milliseconds(0));
  }

  fs::path folder_;
  FakeSaveDialog dialog_;
  // Members are built in declaration order, so dialog_ already exists when downloads_ is
  // constructed from it.
  DownloadServices downloads_{dialog_};
  std::shared_ptr<PendingDeepLink> pending_ =
      std::make_shared<PendingDeepLink>(std::string("telvanor://invite/a"));
  CommandTable table_;
  fw::HeadlessBackend* backend_ = nullptr;
  std::unique_ptr<fw::App> app_;
};

// The call returns before any dialog opens. Pumping then shows the dialog on this thread. While it
// is held, an inline command is answered at once, the download has no answer yet and the server
// has seen no request. Answering the dialog lets the body arrive at the chosen path.
TEST_F(DownloadCommand, TheDialogWaitsOnTheMainThreadWhileOtherCommandsAreAnswered) {
  DownloadServer server([](const Request&) {
    Response response;
    response.body = "pièce jointe";
    return response;
  });
  dialog_.set_mode(FakeSaveDialog::Mode::kHold);
  AnswerBox download;
  // The dialog's thread is later compared with this one, so the call must be made from the main
  // thread.
  ASSERT_TRUE(app_->backend().on_main_thread());
  app_->handle_invoke(
      make_call("download_file",
                {{"url", server.url("/pj")}, {"fileName", "pj.txt"}, {"authorization", nullptr}}, download));
  // The dialog opens through the main loop, never inside the call.
  EXPECT_TRUE(dialog_.requests().empty());
  ASSERT_TRUE(backend_->pump_until([&] { return !dialog_.requests().empty(); }, std::chrono::seconds(10)));
  EXPECT_EQ(dialog_.threads().at(0), std::this_thread::get_id());
  EXPECT_EQ(dialog_.requests().at(0).suggested_name, "pj.txt");

  // While it is open, inline commands are answered at once.
  AnswerBox inline_call;
  app_->handle_invoke(make_call("consume_pending_deep_link", fw::Json::object(), inline_call));
  // A zero-length wait succeeds only because the inline answer was given during handle_invoke
  // itself.
  auto link = inline_call.wait(std::chrono::milliseconds(0));
  ASSERT_TRUE(link);
  EXPECT_EQ(link->value, "telvanor://invite/a");
  EXPECT_EQ(download.count(), 0u);
  EXPECT_EQ(server.request_count(), 0u);

  // Index 0 is the first held dialog request, here the only one.
  dialog_.answer_held(0, folder_ / "choisi.txt");
  auto answer = pump_for(download);
  ASSERT_TRUE(answer);
  EXPECT_TRUE(answer->ok) << answer->value;
  EXPECT_EQ(answer->value, (folder_ / "choisi.txt").string());
  std::ifstream in(folder_ / "choisi.txt");
  std::stringstream content;
  content << in.rdbuf();
  EXPECT_EQ(content.str(), "pièce jointe");
}

// More downloads than a fixed pool of blocking threads would hold, all with
// their dialogs open at once: each shows its dialog at once, and each is
// answered once its own dialog is.
TEST_F(DownloadCommand, TwelveDownloadsEachShowTheirDialogAtOnce) {
  constexpr std::size_t kDownloads = 12;
  DownloadServer server([](const Request& request) {
    Response response;
    response.body = "pièce " + request.target;
    return response;
  });
  // kHold keeps every dialog open until answer_held names its path.
  dialog_.set_mode(FakeSaveDialog::Mode::kHold);
  std::vector<std::unique_ptr<AnswerBox>> boxes;
  for (std::size_t i = 0; i < kDownloads; ++i) {
    boxes.push_back(std::make_unique<AnswerBox>());
    // Each download gets its own target "/i", so the body "pièce /i" shows which download a file
    // came from.
    app_->handle_invoke(
        make_call("download_file", {{"url", server.url("/" + std::to_string(i))}}, *boxes.back()));
  }
  ASSERT_TRUE(
      backend_->pump_until([&] { return dialog_.requests().size() == kDownloads; }, std::chrono::seconds(20)))
      << dialog_.requests().size() << " dialogs open";
  // The last one opened is answered first, and so on back to the first.
  for (std::size_t i = kDownloads; i-- > 0;) {
    const fs::path chosen = folder_ / ("pj-" + std::to_string(i) + ".txt");
    dialog_.answer_held(i, chosen);
    ASSERT_TRUE(backend_->pump_until(
        [&] {
          std::size_t answered = 0;
          for (const auto& box : boxes) answered += box->count();
          return answered == kDownloads - i;
        },
        std::chrono::seconds(20)));
  }
  // Each file holds its own download's body.
  std::set<std::string> contents;
  std::set<std::string> expected;
  for (std::size_t i = 0; i < kDownloads; ++i) {
    auto answer = boxes[i]->wait(std::chrono::milliseconds(0));
    ASSERT_TRUE(answer);
    ASSERT_TRUE(answer->ok) << answer->value;
    // The answer's value is the saved path, as a JSON string.
    std::ifstream in(fs::path(answer->value.get<std::string>()));
    std::stringstream content;
    content << in.rdbuf();
    contents.insert(content.str());
    expected.insert("pièce /" + std::to_string(i));
  }
  // Sets ignore which box got which body. Still, two equal sets of twelve mean every body landed
  // in some file and no two files hold the same body.
  EXPECT_EQ(contents, expected);
}

// dispatch_command accepts each call, and the refusal arrives later as an asynchronous error
// answer. No dialog opens for any bad case.
TEST_F(DownloadCommand, ArgumentsAreReadInsideTheTask) {
  struct Case {
    fw::Json args;
    std::string refusal;
  };
  // Only the missing-key case fixes the full text; the others check the prefix naming the key,
  // since the rest of the message is not fixed here.
  const Case cases[] = {
      {fw::Json::object(),
       "invalid args `url` for command `download_file`: command download_file missing required key url"},
      {{{"url", 5}}, "invalid args `url` for command `download_file`: "},
      {{{"url", "http://x/"}, {"fileName", 3}}, "invalid args `fileName` for command `download_file`: "},
      {{{"url", "http://x/"}, {"authorization", true}},
       "invalid args `authorization` for command `download_file`: "},
  };
  for (const auto& c : cases) {
    AnswerBox box;
    EXPECT_TRUE(dispatch_command(table_, *app_, make_call("download_file", c.args, box)));
    auto answer = pump_for(box);
    ASSERT_TRUE(answer) << c.args.dump();
    EXPECT_FALSE(answer->ok);
    EXPECT_TRUE(answer->value.get<std::string>().starts_with(c.refusal)) << answer->value;
  }
  EXPECT_TRUE(dialog_.requests().empty());
}

// With the dialog answering nullopt, the answer is the cancel sentence and no fetch of the port-9
// address happens. No fileName was given, so the suggestion falls back to "fichier".
TEST_F(DownloadCommand, ACancelledDialogIsAnError) {
  dialog_.answer_with(std::nullopt);
  AnswerBox box;
  app_->handle_invoke(make_call("download_file", {{"url", "http://127.0.0.1:9/x"}}, box));
  auto answer = pump_for(box);
  ASSERT_TRUE(answer);
  EXPECT_FALSE(answer->ok);
  EXPECT_EQ(answer->value, "Téléchargement annulé.");
  EXPECT_EQ(dialog_.requests().at(0).suggested_name, "fichier");
}

TEST_F(DownloadCommand, ATaskThatEndsAbnormallyAnswersTheInterruptedSentence) {
  std::mutex mutex;
  std::vector<DownloadOutcome> outcomes;
  // Outcomes are appended under the lock, and the pump condition reads them under the same lock.
  auto record = [&](DownloadOutcome outcome) {
    std::lock_guard<std::mutex> hold(mutex);
    outcomes.push_back(std::move(outcome));
  };
  // The task passed to download_file throws a std::exception, whose what() text ends up in the
  // sentence.
  download_file(
      *app_, []() -> DownloadOutcome { throw std::runtime_error("plus de mémoire"); }, record);
  // A thrown int is no std::exception, so the sentence ends with "erreur inconnue".
  download_file(
      *app_, []() -> DownloadOutcome { throw 42; }, record);
  download_file(
      *app_, []() -> DownloadOutcome { return std::string("/tmp/ok"); }, record);
  backend_->pump_until(
      [&] {
        std::lock_guard<std::mutex> hold(mutex);
        return outcomes.size() == 3;
      },
      std::chrono::seconds(10));
  std::lock_guard<std::mutex> hold(mutex);
  ASSERT_EQ(outcomes.size(), 3u);
  std::multiset<std::string> texts;
  // A multiset, because the three outcomes may arrive in any order; successes are prefixed "ok:"
  // to tell them apart.
  for (const auto& outcome : outcomes) texts.insert(outcome ? "ok:" + *outcome : outcome.error());
  EXPECT_EQ(texts, (std::multiset<std::string>{"Tâche de téléchargement interrompue : plus de mémoire",
                                               "Tâche de téléchargement interrompue : erreur inconnue",
                                               "ok:/tmp/ok"}));
}

}  // namespace
}  // namespace telvanor
