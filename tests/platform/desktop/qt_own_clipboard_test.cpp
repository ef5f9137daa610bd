// What the user copied in one of our own windows, on the Qt desktop: Qt in
// this very process holds the clipboard, and its main thread is the one
// waiting in the read. Needs the X display in $DISPLAY.

#include <gtest/gtest.h>

#include <QApplication>
#include <QClipboard>
#include <QMimeData>
#include <QTimer>

#include <chrono>

#include "clipboard_owner.hpp"
#include "framework/qt_desktop/own_clipboard.hpp"
#include "main/shell_services/shell_commands.hpp"
#include "platform/desktop/clipboard.hpp"

namespace telvanor {
namespace {

using clipboard_test::ClipboardOwner;
using clipboard_test::Offer;

// Lets Qt take the selection from the server before the test goes on.
void settle() {
  const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(200);
  while (std::chrono::steady_clock::now() < until) QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
}

TEST(QtOwnClipboard, TextCopiedInThisProcessIsReadWithoutRunningTheEventLoop) {
  QGuiApplication::clipboard()->setText(QStringLiteral("copié ici 👋"));
  settle();
  // Another call waiting in the loop must not be served in the middle of the read.
  bool other_call_ran = false;
  QTimer::singleShot(0, [&] { other_call_ran = true; });
  auto reader = platform::make_x11_clipboard_reader(fw::qt_desktop::own_clipboard_text);
  EXPECT_EQ(read_clipboard_text(*reader).value(), "copié ici 👋");
  EXPECT_FALSE(other_call_ran);

  // Through the display alone this process could not answer itself.
  auto alone = read_clipboard_text(*platform::make_x11_clipboard_reader({}, std::chrono::milliseconds(300)));
  ASSERT_FALSE(alone);
  EXPECT_TRUE(alone.error().ends_with("ne répond pas")) << alone.error();
  EXPECT_FALSE(other_call_ran);
  settle();
}

TEST(QtOwnClipboard, OurImageAloneIsNoText) {
  auto* data = new QMimeData();
  data->setData(QStringLiteral("image/png"), QByteArray("\x89PNG", 4));
  QGuiApplication::clipboard()->setMimeData(data);
  settle();
  auto own = fw::qt_desktop::own_clipboard_text();
  ASSERT_TRUE(own.has_value());
  EXPECT_FALSE(own->has_value());
}

// Qt learns that it lost the clipboard only from its event loop, which does
// not run during the read: the server says who holds it.
TEST(QtOwnClipboard, AnotherProgramsTextIsNotTakenForOurs) {
  QGuiApplication::clipboard()->setText(QStringLiteral("ancien texte à nous"));
  settle();
  ClipboardOwner owner(Offer::kUtf8Text, "texte d’un autre programme");
  ASSERT_TRUE(owner.owns());
  EXPECT_FALSE(fw::qt_desktop::own_clipboard_text().has_value());
  auto reader = platform::make_x11_clipboard_reader(fw::qt_desktop::own_clipboard_text);
  EXPECT_EQ(read_clipboard_text(*reader).value(), "texte d’un autre programme");
  settle();
}

}  // namespace
}  // namespace telvanor
