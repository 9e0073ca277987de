// The answer to an update check on a real X server (run under xvfb-run) with a window manager: what only X
// decides, which window the answer stands above, and that the agent's other windows go on taking clicks.

#include <gtest/gtest.h>

#include <QApplication>
#include <QDir>
#include <QScreen>
#include <QMessageBox>
#include <QWidget>
#include <QWindow>

#include "app/UpdaterDesktop.h"
#include "panel/DesktopOnX11.h"
#include "support/TestSupport.h"

namespace pm {
namespace {

const auto* const kDesktop = ::testing::AddGlobalTestEnvironment(new test::DesktopOnX11);

// The window an X window is transient for, as the window manager reads it; 0 for none.
WId transientFor(WId window) {
  const QString line = test::runTool(QStringLiteral("xprop"), {QStringLiteral("-id"), QString::number(window),
                                                               QStringLiteral("WM_TRANSIENT_FOR")});
  const qsizetype hash = line.indexOf(QLatin1String("# 0x"));
  return hash < 0 ? 0 : WId(line.mid(hash + 2).trimmed().toULongLong(nullptr, 16));
}

TEST(UpdateAnswerOnX11, StandsAboveTheAskingWindowWithoutHoldingTheAgentsOthers) {
  QWidget asking;  // stands for the settings window, a window of another program
  asking.resize(400, 300);
  asking.show();
  ASSERT_TRUE(test::runUntil([&] { return asking.windowHandle() && asking.windowHandle()->isExposed(); }));

  QMessageBox* answer = updateAnswer(QStringLiteral("To update, pull the clone and build it again."),
                                     quintptr(asking.winId()));
  answer->show();
  ASSERT_TRUE(test::runUntil([&] { return answer->windowHandle()->isExposed(); }));
  EXPECT_EQ(transientFor(answer->winId()), asking.winId());
  EXPECT_EQ(answer->windowModality(), Qt::NonModal);
  EXPECT_EQ(QApplication::activeModalWidget(), nullptr) << "the bar goes on taking clicks";
  EXPECT_TRUE(answer->icon() == QMessageBox::Information || !answer->iconPixmap().isNull());
  QDir().mkpath(test::artifactsDirectory());
  QGuiApplication::primaryScreen()->grabWindow(0).save(
      QDir(test::artifactsDirectory()).filePath(QStringLiteral("screen-update-answer.png")));

  // Asked from nowhere, it stands above no window of another program.
  QMessageBox* unasked = updateAnswer(QStringLiteral("Install a newer version."), 0);
  unasked->show();
  ASSERT_TRUE(test::runUntil([&] { return unasked->windowHandle()->isExposed(); }));
  EXPECT_NE(transientFor(unasked->winId()), asking.winId());
  answer->close();
  unasked->close();
}

}  // namespace
}  // namespace pm
