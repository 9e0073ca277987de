/*
 * Builds the real desktop behind the update checker and the message window it answers with. The
 * origin comes from the running executable's path, programs are found on the PATH, and starts are
 * detached from the agent. tell() takes the box that updateAnswer() returns, which is not yet
 * shown, then shows, raises and activates it. Because the box deletes itself on close, nothing
 * keeps a pointer to it.
 */
#include "app/UpdaterDesktop.h"

#include <QCoreApplication>
#include <QIcon>
#include <QMessageBox>
#include <QProcess>
#include <QStandardPaths>
#include <QStyle>
#include <QWindow>

namespace pm {

UpdaterDesktop systemUpdaterDesktop() {
  UpdaterDesktop desktop;
  // Runs install queries, which is why the updater calls it on a worker thread.
  desktop.origin = [] { return installOriginOf(QCoreApplication::applicationFilePath(), systemInstallQueries()); };
  desktop.findProgram = [](const QString& name) { return QStandardPaths::findExecutable(name); };
  desktop.start = [](const QString& program, const QStringList& arguments) {
    return QProcess::startDetached(program, arguments);
  };
  desktop.tell = [](const QString& text, quintptr askingWindow) {
    QMessageBox* box = updateAnswer(text, askingWindow);
    box->show();
    box->raise();
    box->activateWindow();
  };
  return desktop;
}

QMessageBox* updateAnswer(const QString& text, quintptr askingWindow) {
  auto* box = new QMessageBox(QMessageBox::NoIcon, QStringLiteral("Parcelmoor"), text, QMessageBox::Ok);
  box->setObjectName(QStringLiteral("updater.message"));
  box->setAttribute(Qt::WA_DeleteOnClose);
  // A message box is application-modal unless told otherwise: every click on the bar would wait for "OK".
  box->setWindowModality(Qt::NonModal);
  const QIcon information = QIcon::fromTheme(QStringLiteral("dialog-information"));
  // When the theme has no such icon, Qt's own information icon is used; otherwise the theme's icon
  // is scaled to the style's message-box icon size.
  if (information.isNull()) {
    box->setIcon(QMessageBox::Information);
  } else {
    const int size = box->style()->pixelMetric(QStyle::PM_MessageBoxIconSize, nullptr, box);
    box->setIconPixmap(information.pixmap(size, size, QIcon::Normal));
  }
  if (askingWindow != 0) {
    box->winId();  // the native window the transient parent is set on
    if (QWindow* asking = QWindow::fromWinId(WId(askingWindow))) {
      box->windowHandle()->setTransientParent(asking);
      // The QWindow that fromWinId made for the other program's window is deleted together with
      // the box, so it lives no longer than the box.
      QObject::connect(box, &QObject::destroyed, asking, &QObject::deleteLater);
    }
  }
  return box;
}

}  // namespace pm
