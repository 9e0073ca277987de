#include "app/UpdaterDesktop.h"

#include <QMessageBox>
#include <QProcess>
#include <QStandardPaths>

namespace pm {

UpdaterDesktop systemUpdaterDesktop() {
  UpdaterDesktop desktop;
  desktop.findProgram = [](const QString& name) { return QStandardPaths::findExecutable(name); };
  desktop.start = [](const QString& program, const QStringList& arguments) {
    return QProcess::startDetached(program, arguments);
  };
  desktop.tell = [](const QString& text) {
    // Not modal: the agent goes on serving the bar while the message is open.
    auto* box = new QMessageBox(QMessageBox::Information, QStringLiteral("Parcelmoor"), text, QMessageBox::Ok);
    box->setObjectName(QStringLiteral("updater.message"));
    box->setAttribute(Qt::WA_DeleteOnClose);
    box->show();
    box->raise();
    box->activateWindow();
  };
  return desktop;
}

}  // namespace pm
