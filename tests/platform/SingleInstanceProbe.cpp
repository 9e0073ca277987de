// A launch of the agent as far as single instance goes, for the two-process tests:
//   pm_single_instance_probe [--takes INBOX] SERVICE-NAME [ARGUMENTS...]
// claims SERVICE-NAME or forwards ARGUMENTS to its holder. It prints "primary" and then one line per request
// it receives ("reopen", or "urls" and the URLs separated by spaces) until it is killed; or "forwarded" and
// exits 0; exits 3 without a bus and 4 when the holder did not answer. With --takes it takes the batches
// left in INBOX as the agent's drain would, before it claims the name and on every reopen before it says
// so: each "*.json" moves to the folder "taken" beside INBOX, where a test reads what was sent.
#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QTextStream>

#include "platform/SingleInstance.h"

namespace {

void takeBatches(const QString& inbox) {
  if (inbox.isEmpty()) return;
  const QDir folder(inbox);
  const QString taken = folder.absoluteFilePath(QStringLiteral("../taken"));
  QDir().mkpath(taken);
  for (const QString& name : folder.entryList({QStringLiteral("*.json")}, QDir::Files))
    QFile::rename(folder.filePath(name), taken + QLatin1Char('/') + name);
}

}  // namespace

int main(int argc, char** argv) {
  QCoreApplication app(argc, argv);
  QStringList arguments = app.arguments().mid(1);
  QString inbox;
  if (arguments.size() >= 2 && arguments.first() == QLatin1String("--takes")) {
    arguments.removeFirst();
    inbox = arguments.takeFirst();
  }
  if (arguments.isEmpty()) {
    QTextStream(stderr) << "usage: pm_single_instance_probe [--takes INBOX] SERVICE-NAME [ARGUMENTS...]\n";
    return 1;
  }
  const QString serviceName = arguments.takeFirst();
  QTextStream out(stdout);
  pm::SingleInstance instance(QDBusConnection::sessionBus(), serviceName);
  QObject::connect(&instance, &pm::SingleInstance::reopenRequested, [&out, &inbox] {
    takeBatches(inbox);
    out << "reopen\n" << Qt::flush;
  });
  QObject::connect(&instance, &pm::SingleInstance::urlsOpened, [&out](const QStringList& urls) {
    out << "urls " << urls.join(QLatin1Char(' ')) << '\n' << Qt::flush;
  });
  takeBatches(inbox);
  switch (instance.claimOrForward(arguments)) {
    case pm::SingleInstance::Launch::primary:
      out << "primary\n" << Qt::flush;
      return app.exec();
    case pm::SingleInstance::Launch::forwarded:
      out << "forwarded\n" << Qt::flush;
      return 0;
    case pm::SingleInstance::Launch::noBus:
      return 3;
    case pm::SingleInstance::Launch::unanswered:
      return 4;
  }
  return 1;
}
