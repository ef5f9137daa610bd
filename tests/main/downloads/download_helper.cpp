// A process that downloads one file the way the program does, for tests that
// end it in the middle: download_helper URL PATH [named].
// Asked to end (SIGTERM), it ends its download as the program does; it prints
// the outcome and exits with 0 once the download has ended either way.

#include <cstdio>
#include <string>

#include "base/termination.hpp"
#include "fake_save_dialog.hpp"
#include "main/downloads/downloads.hpp"

int main(int argc, char** argv) {
  if (argc < 3) return 2;
  download_test::FakeMainThread main_thread;
  download_test::FakeSaveDialog dialog;
  dialog.answer_with(std::filesystem::path(argv[2]));
  const bool named = argc > 3 && std::string(argv[3]) == "named";
  telvanor::DownloadServices services(
      dialog, telvanor::DownloadLimits{},
      telvanor::DownloadSetup{{},
                              named ? telvanor::TemporaryKind::kNamed : telvanor::TemporaryKind::kUnnamed});
  if (!base::on_termination([&services] { services.shut_down(); })) return 3;
  auto saved = telvanor::run_download_task(services, main_thread.poster(), argv[1], std::string("f.bin"),
                                           std::nullopt);
  std::printf("%s\n", saved ? saved->c_str() : saved.error().c_str());
  return 0;
}
