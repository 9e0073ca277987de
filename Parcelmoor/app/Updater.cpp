#include "Updater.h"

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

}  // namespace

Updater::Updater(UpdaterDesktop desktop) : desktop_(std::move(desktop)) {
  qCDebug(lcApp, "updater started; the package manager delivers updates");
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

QString Updater::packageManagerText() {
  return tr("Parcelmoor is kept up to date by your system's package manager.");
}

void Updater::checkNow() {
  qCInfo(lcApp, "update check requested: Parcelmoor is updated by the system's package manager");
  // Whatever happens, the user sees an answer: the updater's window, else the sentence.
  if (const std::optional<SoftwareUpdater> updater = findSoftwareUpdater(desktop_)) {
    if (desktop_.start(updater->program, updater->arguments)) return;
    qCWarning(lcApp, "could not start the software updater %s", qUtf8Printable(updater->program));
  }
  desktop_.tell(packageManagerText());
}

}  // namespace pm
