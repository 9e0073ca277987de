// What the agent holds in memory all day, measured as a user's desktop runs it: the real agent on a virtual
// X screen (run it under xvfb-run) with a window manager (openbox, started here), launched with the
// environment a desktop session gives it (no platform theme chosen, the user's log rules), signed in to the
// development service. Prints the peak resident memory (VmHWM) of the agent idle for 6 s with nothing
// sent, beside that of a bare Qt widgets program showing one window on the same screen for as long, and the
// agent's peak once it has sent 1,000 files (or the count given) and the service holds them all.
// Aims: idle at most 50 MiB, after the send at most 80 MiB.
//   bench_agent_resident_memory [--qt-gtk-theme] [--desktop NAME] [FILES]
// --qt-gtk-theme starts the agent with Qt's GTK platform theme, as both programs once chose for themselves,
// for the figures beside it. --desktop names the desktop the session runs (XDG_CURRENT_DESKTOP: "GNOME",
// "XFCE"; openbox by default). Runs in a private bus and keyring of its own.
#include <QCoreApplication>
#include <QDir>
#include <QProcess>
#include <QTemporaryDir>
#include <QThread>

#include <cstdio>
#include <stdexcept>

#include "DevServiceStage.h"
#include "PrivateSession.h"
#include "ResidentMemory.h"
#include "support/AgentProcess.h"

namespace {

using namespace std::chrono_literals;

constexpr unsigned long kIdleSeconds = 6;
constexpr double kIdleAimMiB = 50;
constexpr double kSentAimMiB = 80;

QString runTool(const QString& program, const QStringList& arguments) {
  QProcess process;
  process.start(program, arguments);
  if (!process.waitForFinished(10'000)) return {};
  return QString::fromLocal8Bit(process.readAllStandardOutput());
}

// The window manager, up once it has announced itself on the screen; ended with this object.
class WindowManager {
 public:
  WindowManager() {
    process_.setStandardOutputFile(QProcess::nullDevice());
    process_.setStandardErrorFile(QProcess::nullDevice());
    process_.start(QStringLiteral("openbox"), {QStringLiteral("--sm-disable")});
    if (!process_.waitForStarted())
      throw std::runtime_error("openbox did not start (scripts/setup installs it)");
    for (int attempt = 0; attempt < 300; ++attempt) {
      if (runTool(QStringLiteral("xprop"),
                  {QStringLiteral("-root"), QStringLiteral("_NET_SUPPORTING_WM_CHECK")})
              .contains(QStringLiteral("window id")))
        return;
      QThread::msleep(100);
    }
    throw std::runtime_error("openbox did not come up");
  }
  ~WindowManager() {
    process_.terminate();
    process_.waitForFinished(5'000);
  }

 private:
  QProcess process_;
};

// The bare program's peak after it has shown its window for as long as the agent idles.
double bareWidgetPeakMiB() {
  QProcess bare;
  bare.start(QStringLiteral(PM_BARE_WIDGET_PROGRAM), {QStringLiteral("--stay")});
  QByteArray output;
  while (!output.contains("shown")) {
    if (!bare.waitForReadyRead(20'000)) throw std::runtime_error("the bare widget program did not show");
    output += bare.readAllStandardOutput();
  }
  QThread::sleep(kIdleSeconds);
  const double peak = pm::bench::peakResidentMiB(bare.processId());
  bare.terminate();
  bare.waitForFinished(5'000);
  return peak;
}

struct AgentPeaks {
  double idleMiB = -1;
  double sentMiB = -1;
};

AgentPeaks agentPeaks(const QString& root, int files, bool qtGtkTheme, const QString& desktop) {
  pm::bench::DevServiceStage stage(QDir(root).filePath(QStringLiteral("service")), true);
  const QString folder = QDir(root).filePath(QStringLiteral("files"));
  QStringList arguments{QStringLiteral("send"), QStringLiteral("--")};
  arguments += pm::bench::writeFiles(folder, files, 0);

  pm::test::AgentProcess agent(QDir(root).filePath(QStringLiteral("agent")), stage.service->url());
  agent.showOnDisplay();
  agent.followDesktopSettings({QStringLiteral("XDG_CURRENT_DESKTOP=") + desktop});
  agent.logAsForAUser();
  if (qtGtkTheme) agent.useDesktopTheme(QStringLiteral("Adwaita"));
  agent.start();
  if (!agent.waitUntilServing())
    throw std::runtime_error("the agent did not start:\n" + agent.log().toStdString());
  QThread::sleep(kIdleSeconds);
  AgentPeaks peaks;
  peaks.idleMiB = pm::bench::peakResidentMiB(agent.processId());
  const pm::test::AgentProcess::Finished sent = agent.launch(arguments, false, 60s, folder);
  if (sent.exitCode != 0) throw std::runtime_error("the send failed: " + sent.errors.toStdString());
  if (!pm::bench::waitUntilStored(stage.stateDirectory, files, 600s, [&] { return agent.isRunning(); }))
    throw std::runtime_error("the service did not get every file:\n" + agent.log().right(4000).toStdString());
  peaks.sentMiB = pm::bench::peakResidentMiB(agent.processId());
  agent.stop();
  return peaks;
}

}  // namespace

int main(int argc, char** argv) {
  QCoreApplication application(argc, argv);
  if (qEnvironmentVariableIsEmpty("DISPLAY")) {
    std::printf("bench_agent_resident_memory: needs an X display; run it under xvfb-run\n");
    return 1;
  }
  bool qtGtkTheme = false;
  QString desktop = QStringLiteral("openbox");
  int files = 1000;
  const QStringList arguments = QCoreApplication::arguments().mid(1);
  for (qsizetype i = 0; i < arguments.size(); ++i) {
    if (arguments[i] == QLatin1String("--qt-gtk-theme"))
      qtGtkTheme = true;
    else if (arguments[i] == QLatin1String("--desktop") && i + 1 < arguments.size())
      desktop = arguments[++i];
    else if (arguments[i].toInt() > 0)
      files = arguments[i].toInt();
  }
  try {
    pm::bench::PrivateSession session;
    WindowManager manager;
    QTemporaryDir root;
    const double bare = bareWidgetPeakMiB();
    const AgentPeaks agent = agentPeaks(root.path(), files, qtGtkTheme, desktop);
    std::printf("agent%s on %s, peak resident memory (VmHWM):\n",
                qtGtkTheme ? " with Qt's GTK platform theme" : "", qPrintable(desktop));
    std::printf(
        "  idle %lld s, nothing sent: %.1f MiB (aim: at most %.0f); a bare Qt widgets program: %.1f MiB\n",
        qlonglong(kIdleSeconds), agent.idleMiB, kIdleAimMiB, bare);
    std::printf("  after a send of %d files: %.1f MiB (aim: at most %.0f)\n", files, agent.sentMiB,
                kSentAimMiB);
  } catch (const std::exception& error) {
    std::fprintf(stderr, "bench_agent_resident_memory: %s\n", error.what());
    return 1;
  }
  return 0;
}
