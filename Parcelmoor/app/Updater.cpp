#include "Updater.h"

#include "platform/Async.h"
#include "platform/Log.h"

namespace pm {

namespace {

// The software updaters of the common desktops, each with the arguments that open it on the updates
// waiting, in the order they are looked for: GNOME's, KDE's, Ubuntu's, Linux Mint's, Manjaro's.
const Updater::SoftwareUpdater kKnownUpdaters[] = {
    {QStringLiteral("gnome-software"), {QStringLiteral("--mode=updates")}},
    {QStringLiteral("plasma-discover"), {QStringLiteral("--mode"), QStringLiteral("update")}},
    {QStringLiteral("update-manager"), {}},
    {QStringLiteral("mintupdate"), {}},
    {QStringLiteral("pamac-manager"), {QStringLiteral("--updates")}},
};

// Works on its own copy of the desktop, so the updater may go away meanwhile.
QCoro::Task<> answerCheck(UpdaterDesktop desktop, quintptr askingWindow) {
  const InstallOrigin origin = desktop.origin ? co_await runOnWorker(desktop.origin) : InstallOrigin::other;
  qCInfo(lcApp, "update check: installed as %d", int(origin));
  // Only a repository's package has newer versions that the desktop's software updater installs.
  if (origin == InstallOrigin::repositoryPackage) {
    if (const std::optional<Updater::SoftwareUpdater> updater = Updater::findSoftwareUpdater(desktop)) {
      if (desktop.start(updater->program, updater->arguments)) co_return;
      qCWarning(lcApp, "could not start the software updater %s", qUtf8Printable(updater->program));
    }
  }
  desktop.tell(UpdateSourceText::checkAnswer(origin), askingWindow);
}

}  // namespace

Updater::Updater(UpdaterDesktop desktop) : desktop_(std::move(desktop)) {
  qCDebug(lcApp, "updater started; newer versions come the way this copy came");
}

void Updater::setAutomaticallyChecks(bool enabled) {
  automaticallyChecks_ = enabled;
}

std::optional<Updater::SoftwareUpdater> Updater::findSoftwareUpdater(const UpdaterDesktop& desktop) {
  for (const SoftwareUpdater& known : kKnownUpdaters) {
    const QString path = desktop.findProgram(known.program);
    if (!path.isEmpty()) return SoftwareUpdater{path, known.arguments};
  }
  return std::nullopt;
}

void Updater::checkNow(quintptr askingWindow) {
  qCInfo(lcApp, "update check requested");
  // Whatever happens, the user sees an answer: the software updater's window, else what to do.
  detachTask(answerCheck(desktop_, askingWindow), lcApp, "Answering an update check");
}

}  // namespace pm
