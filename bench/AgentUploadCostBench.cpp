// What one `Parcelmoor send` of N small distinct files costs, measured as a user meets it: the real agent on
// a real X display (run it under xvfb-run), signed in to the development service scripts/run starts, from
// the send to the service holding every file. For each N given (100, 1,000, 10,000 and 100,000 without
// arguments) it prints the wall time per file and its ratio to that at 100 files (aim: at most 1.5 at every
// size), the CPU time per file of the agent and of the service, the agent's peak resident memory (aim:
// under 200 MiB at 100,000) and the size of the service's state on disk; and beside it the same transfers
// done by a plain HTTP client (curl: the announcements, 5,000 files each as the agent makes them, then a
// PUT of each file's sealed length, as many at once as the agent sends), for the CPU the transfers
// themselves need. At 10,000 files the send runs once more, met on screen: a tile hovered while the batch
// registers, timed from the pointer's move to its label on the screen (aim: within 100 ms), and the agent's
// CPU per file while the uploads run with nothing on the panel changing, beside curl's for its PUTs alone.
// Each size runs against a fresh service and a fresh agent, in a private bus and keyring of the
// benchmark's own.
//   bench_agent_upload_cost [--no-plain-client] [N...]
// With PM_TEST_AGENT_WRAPPER="heaptrack -o FILE" the agent runs under heaptrack, which tells where its
// memory goes; the peak printed is then heaptrack's own, not the agent's.
#include <QCoreApplication>
#include <QDir>
#include <QDirIterator>
#include <QElapsedTimer>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QSet>
#include <QTemporaryDir>
#include <QThread>

#include <sys/resource.h>
#include <unistd.h>

#include <cstdio>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <stdexcept>

#include "BarOnScreen.h"
#include "HoverLatency.h"
#include "DevServiceStage.h"
#include "PrivateSession.h"
#include "ResidentMemory.h"
#include "XScreen.h"
#include "core/SessionToken.h"
#include "platform/Keychain.h"
#include "support/AgentProcess.h"
#include "support/DevServiceProcess.h"

namespace {

using namespace std::chrono_literals;

// The sealed length of a file that fits one sealed chunk: its header and one record's tag and nonce.
constexpr qint64 kSealedOverhead = 36;
// As many transfers as the agent's upload session runs at once, for the plain client.
constexpr int kParallelTransfers = 4;
// As many files as the agent names in one announcement.
constexpr qsizetype kFilesPerAnnouncement = 5000;

// CPU milliseconds (user and system, all threads) process `pid` has used so far.
double cpuMs(qint64 pid) {
  QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
  if (!stat.open(QIODevice::ReadOnly)) return -1;
  const QByteArray line = stat.readAll();
  // The fields after the command's name, which itself may hold spaces, closed by the last ')'.
  const QList<QByteArray> fields = line.mid(line.lastIndexOf(')') + 2).split(' ');
  if (fields.size() < 13) return -1;
  const double ticks = fields.at(11).toDouble() + fields.at(12).toDouble();
  return ticks * 1000.0 / double(sysconf(_SC_CLK_TCK));
}

// CPU milliseconds of the children this process has waited for.
double waitedChildrenCpuMs() {
  rusage usage{};
  getrusage(RUSAGE_CHILDREN, &usage);
  const auto ms = [](const timeval& t) { return double(t.tv_sec) * 1e3 + double(t.tv_usec) / 1e3; };
  return ms(usage.ru_utime) + ms(usage.ru_stime);
}

// Bytes of every file below `folder`, leaving out the folder of stored parts: what the service keeps about
// the files rather than the files' bytes.
double stateMiB(const QString& folder) {
  const QString parts = QDir(folder).filePath(QStringLiteral("parts"));
  qint64 bytes = 0;
  QDirIterator it(folder, QDir::Files | QDir::Hidden | QDir::NoDotAndDotDot, QDirIterator::Subdirectories);
  while (it.hasNext()) {
    const QString path = it.next();
    if (!path.startsWith(parts + QLatin1Char('/'))) bytes += it.fileInfo().size();
  }
  return double(bytes) / (1024.0 * 1024.0);
}

// The size whose send is also met on screen: a tile hovered while the batch registers, and the agent's CPU
// while nothing on screen changes.
constexpr int kOnScreenSize = 10000;
constexpr int kHoverTries = 15;
// What a hovered tile's label must keep within; a label later than the bound counts as unseen.
constexpr auto kHoverAim = 100ms;
constexpr auto kHoverBound = 5s;

// Only a hang should reach it: the development service itself may take a good part of a second per file
// in a large bucket.
std::chrono::milliseconds timeoutFor(int files) {
  return 300s + 500ms * files;
}

struct AgentRun {
  double wallMs = 0;
  double agentCpuMs = 0;
  double serviceCpuMs = 0;
  double agentPeakMiB = 0;
  double stateMiB = 0;
};

std::optional<AgentRun> runAgent(const QString& root, int files, QString& error) {
  pm::bench::DevServiceStage stage(QDir(root).filePath(QStringLiteral("service")), true);
  const QString folder = QDir(root).filePath(QStringLiteral("files"));
  QStringList arguments{QStringLiteral("send"), QStringLiteral("--")};
  arguments += pm::bench::writeFiles(folder, files, 0);

  pm::test::AgentProcess agent(QDir(root).filePath(QStringLiteral("agent")), stage.service->url());
  agent.showOnDisplay();
  agent.start();
  if (!agent.waitUntilServing()) {
    error = QStringLiteral("the agent did not start:\n") + agent.log();
    return std::nullopt;
  }
  const qint64 agentPid = agent.processId();
  const qint64 servicePid = stage.service->processId();
  const double agentCpuBefore = cpuMs(agentPid);
  const double serviceCpuBefore = cpuMs(servicePid);
  QElapsedTimer wall;
  wall.start();
  const pm::test::AgentProcess::Finished sent = agent.launch(arguments, false, 60s, folder);
  if (sent.exitCode != 0) {
    error = QStringLiteral("the send failed: ") + sent.errors;
    return std::nullopt;
  }
  if (!pm::bench::waitUntilStored(stage.stateDirectory, files, timeoutFor(files), [&] { return agent.isRunning(); })) {
    error = QStringLiteral("the service did not get every file in time:\n") + agent.log().right(4000);
    return std::nullopt;
  }
  AgentRun run;
  run.wallMs = double(wall.nsecsElapsed()) / 1e6;
  run.agentCpuMs = cpuMs(agentPid) - agentCpuBefore;
  run.serviceCpuMs = cpuMs(servicePid) - serviceCpuBefore;
  run.agentPeakMiB = pm::bench::peakResidentMiB(agentPid);
  agent.stop();
  stage.service.reset();
  run.stateMiB = stateMiB(stage.stateDirectory);
  return run;
}

struct StillScreen {
  qsizetype files = 0;
  double agentCpuMs = 0;
  // How often a look at the panel found it changed since the look before, of how many looks.
  int changedLooks = 0;
  int looks = 0;
};

struct OnScreenRun {
  pm::bench::HoverLatencies hover;
  StillScreen still;
};

// The send of `files` files once more, met on screen as a user meets it. While the batch still registers
// (the service takes seconds to plan thousands of files), the pointer hovers tiles one after another and
// each label is timed. Then, with the pointer away from the bar, the uploads run on with the bar as the
// agent keeps it, its strip at the end, where the last tiles wait their turn: from when a tenth of the
// files is stored (the batch is planned by then) until all but the last twentieth are (the tiles in view
// are still on their way), the agent's CPU is counted, and the panel is looked at every quarter second to
// tell whether anything on it changed.
std::optional<OnScreenRun> runOnScreen(const QString& root, int files, QString& error) {
  pm::bench::DevServiceStage stage(QDir(root).filePath(QStringLiteral("service")), true);
  const QString folder = QDir(root).filePath(QStringLiteral("files"));
  QStringList arguments{QStringLiteral("send"), QStringLiteral("--")};
  arguments += pm::bench::writeFiles(folder, files, 0);

  pm::bench::XScreen screen;
  const QPoint rest(screen.size().width() / 2, screen.size().height() / 2);
  pm::bench::XScreen::movePointer(rest);
  pm::test::AgentProcess agent(QDir(root).filePath(QStringLiteral("agent")), stage.service->url());
  agent.showOnDisplay();
  agent.start();
  if (!agent.waitUntilServing()) {
    error = QStringLiteral("the agent did not start:\n") + agent.log();
    return std::nullopt;
  }
  const qint64 agentPid = agent.processId();
  const pm::test::AgentProcess::Finished sent = agent.launch(arguments, false, 60s, folder);
  if (sent.exitCode != 0) {
    error = QStringLiteral("the send failed: ") + sent.errors;
    return std::nullopt;
  }
  OnScreenRun run;
  const pm::bench::BarOnScreen bar(screen, agentPid);
  run.hover = pm::bench::measureHoverLatency(screen, bar, kHoverTries, kHoverBound);
  pm::bench::XScreen::movePointer(rest);

  const auto stillRunning = [&] { return agent.isRunning(); };
  if (!pm::bench::waitUntilStored(stage.stateDirectory, files / 10, timeoutFor(files), stillRunning)) {
    error =
        QStringLiteral("the service did not get a tenth of the files in time:\n") + agent.log().right(4000);
    return std::nullopt;
  }
  pm::bench::StoredFiles stored(stage.stateDirectory);
  const qsizetype storedBefore = stored.count();
  const double agentCpuBefore = cpuMs(agentPid);
  const qsizetype until = files - files / 20;
  QElapsedTimer sinceCount;
  sinceCount.start();
  qsizetype storedNow = storedBefore;
  QImage seen;
  while (storedNow < until) {
    if (!agent.isRunning()) {
      error = QStringLiteral("the agent ended:\n") + agent.log().right(4000);
      return std::nullopt;
    }
    QThread::msleep(250);
    QCoreApplication::processEvents();
    if (const std::optional<QRect> panel = bar.panel()) {
      const QImage look = screen.grab(*panel);
      if (!seen.isNull()) {
        ++run.still.looks;
        if (look != seen) ++run.still.changedLooks;
      }
      seen = look;
    }
    // Listing the service's parts costs this process, not the agent; once a second is enough.
    if (sinceCount.elapsed() >= 1000) {
      storedNow = stored.count();
      sinceCount.restart();
    }
  }
  run.still.agentCpuMs = cpuMs(agentPid) - agentCpuBefore;
  run.still.files = storedNow - storedBefore;
  agent.stop();
  return run;
}

struct PlainRun {
  double wallMs = 0;
  double clientCpuMs = 0;
  double serviceCpuMs = 0;
  // curl's CPU for the PUTs alone, after the announcements.
  double transfersCpuMs = 0;
};

// Runs curl with `arguments` to its end and returns its standard output; throws when it fails.
QByteArray curl(const QStringList& arguments, std::chrono::milliseconds timeout) {
  QProcess process;
  process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
  process.start(QStringLiteral("curl"), arguments);
  if (!process.waitForFinished(int(timeout.count())) || process.exitStatus() != QProcess::NormalExit ||
      process.exitCode() != 0)
    throw std::runtime_error("curl failed: " + arguments.join(QLatin1Char(' ')).left(300).toStdString());
  return process.readAllStandardOutput();
}

// The same transfers without the agent: the bucket opened and the files announced as the agent announces
// them, then each file's sealed length PUT to its upload URL. Bytes already at their sealed length stand in
// for the sealing, which is the agent's own work.
std::optional<PlainRun> runPlainClient(const QString& root, int files, QString& error) {
  pm::bench::DevServiceStage stage(QDir(root).filePath(QStringLiteral("plain-service")), false);
  const QString folder = QDir(root).filePath(QStringLiteral("sealed"));
  const QStringList names = pm::bench::writeFiles(folder, files, kSealedOverhead);
  const QString api = stage.service->url().toString() + QLatin1String("/api/");
  const QString authorization = QStringLiteral("Authorization: Bearer ") + stage.token;
  const QStringList json{QStringLiteral("-H"), QStringLiteral("Content-Type: application/json")};

  // Announced as the agent announces them: at most 5,000 files a request.
  QStringList announcements;
  for (qsizetype first = 0; first < names.size(); first += kFilesPerAnnouncement) {
    QJsonArray requests;
    for (const QString& name : names.mid(first, kFilesPerAnnouncement))
      requests.append(
          QJsonObject{{QStringLiteral("path"), name},
                      {QStringLiteral("size"), pm::bench::kFileBytes + kSealedOverhead},
                      {QStringLiteral("contentType"), QStringLiteral("application/octet-stream")}});
    announcements.append(
        QDir(root).filePath(QStringLiteral("announcement-%1.json").arg(announcements.size())));
    QFile out(announcements.last());
    const QByteArray body = QJsonDocument(QJsonObject{{QStringLiteral("files"), requests}}).toJson();
    if (!out.open(QIODevice::WriteOnly) || out.write(body) != body.size())
      throw std::runtime_error("cannot write the announcement");
  }

  const qint64 servicePid = stage.service->processId();
  const double serviceCpuBefore = cpuMs(servicePid);
  const double clientCpuBefore = waitedChildrenCpuMs();
  QElapsedTimer wall;
  wall.start();
  const QByteArray created =
      curl(QStringList{QStringLiteral("-sS"), QStringLiteral("--fail"), QStringLiteral("-H"), authorization}
               << json << QStringLiteral("--data")
               << QStringLiteral("{\"key\":\"%1\"}").arg(QString::fromLatin1(QByteArray(32, 'k').toBase64()))
               << api + QStringLiteral("buckets"),
           60s);
  const QString bucket = QJsonDocument::fromJson(created).object().value(QStringLiteral("id")).toString();
  QJsonArray plans;
  for (const QString& announcement : std::as_const(announcements)) {
    const QByteArray answer =
        curl(QStringList{QStringLiteral("-sS"), QStringLiteral("--fail"), QStringLiteral("-H"), authorization}
                 << json << QStringLiteral("--data-binary") << QLatin1Char('@') + announcement
                 << api + QStringLiteral("buckets/%1/files").arg(bucket),
             timeoutFor(files));
    const QJsonArray planned =
        QJsonDocument::fromJson(answer).object().value(QStringLiteral("files")).toArray();
    for (const QJsonValue& plan : planned) plans.append(plan);
  }
  if (plans.size() != files) {
    error = QStringLiteral("the service planned %1 of %2 files").arg(plans.size()).arg(files);
    return std::nullopt;
  }
  QByteArray config;
  for (const QJsonValue& plan : plans) {
    const QJsonObject entry = plan.toObject();
    config += "url = \"" + entry.value(QStringLiteral("url")).toString().toUtf8() + "\"\n";
    config += "upload-file = \"" +
              QDir(folder).filePath(entry.value(QStringLiteral("path")).toString()).toUtf8() + "\"\n";
    config += "output = \"/dev/null\"\n";
  }
  const QString configFile = QDir(root).filePath(QStringLiteral("transfers.curl"));
  {
    QFile out(configFile);
    if (!out.open(QIODevice::WriteOnly) || out.write(config) != config.size())
      throw std::runtime_error("cannot write curl's list of transfers");
  }
  const double transfersCpuBefore = waitedChildrenCpuMs();
  curl({QStringLiteral("-sS"), QStringLiteral("--fail"), QStringLiteral("--parallel"),
        QStringLiteral("--parallel-max"), QString::number(kParallelTransfers), QStringLiteral("-H"),
        QStringLiteral("Content-Type: application/octet-stream"), QStringLiteral("-K"), configFile},
       timeoutFor(files));
  if (!pm::bench::waitUntilStored(stage.stateDirectory, files, 10s, [] { return true; })) {
    error = QStringLiteral("the service does not hold every file curl sent");
    return std::nullopt;
  }
  PlainRun run;
  run.wallMs = double(wall.nsecsElapsed()) / 1e6;
  run.clientCpuMs = waitedChildrenCpuMs() - clientCpuBefore;
  run.transfersCpuMs = waitedChildrenCpuMs() - transfersCpuBefore;
  run.serviceCpuMs = cpuMs(servicePid) - serviceCpuBefore;
  return run;
}

}  // namespace

int main(int argc, char** argv) {
  QCoreApplication application(argc, argv);
  if (qEnvironmentVariableIsEmpty("DISPLAY")) {
    std::printf("bench_agent_upload_cost: needs an X display; run it under xvfb-run\n");
    return 1;
  }
  bool plainClient = true;
  QList<int> sizes;
  for (const QString& argument : QCoreApplication::arguments().mid(1)) {
    if (argument == QLatin1String("--no-plain-client"))
      plainClient = false;
    else if (argument.toInt() > 0)
      sizes.append(argument.toInt());
  }
  if (sizes.isEmpty()) sizes = {100, 1000, 10000, 100000};

  std::map<int, AgentRun> agentRuns;
  std::map<int, PlainRun> plainRuns;
  const auto printAgentRow = [&](int files, const AgentRun& run) {
    const auto first = agentRuns.find(100) != agentRuns.end() ? agentRuns.find(100) : agentRuns.begin();
    const double perFile = run.wallMs / files;
    const double firstPerFile = first->second.wallMs / first->first;
    std::printf("%8d %12.1f %8.2f %14.2f %16.2f %14.0f %12.2f\n", files, perFile, perFile / firstPerFile,
                run.agentCpuMs / files, run.serviceCpuMs / files, run.agentPeakMiB, run.stateMiB);
  };
  const auto printPlainRow = [&](int files, const PlainRun& run) {
    const auto agent = agentRuns.find(files);
    const double ratio =
        agent != agentRuns.end() && run.clientCpuMs > 0 ? agent->second.agentCpuMs / run.clientCpuMs : 0.0;
    std::printf("%8d %12.1f %14.2f %16.2f %22.2f\n", files, run.wallMs / files, run.clientCpuMs / files,
                run.serviceCpuMs / files, ratio);
  };
  const auto agentHeader = [] {
    std::printf("%8s %12s %8s %14s %16s %14s %12s\n", "files", "wall ms/file", "ratio", "agent CPU ms/f",
                "service CPU ms/f", "agent peak MiB", "state MiB");
  };
  const auto plainHeader = [] {
    std::printf("%8s %12s %14s %16s %22s\n", "files", "wall ms/file", "curl CPU ms/f", "service CPU ms/f",
                "agent CPU / curl CPU");
  };
  std::optional<OnScreenRun> onScreen;
  const auto printOnScreen = [&](const OnScreenRun& run) {
    std::printf(
        "hover: the label of a tile the pointer moved onto showed within %.1f ms at worst, %.1f ms in "
        "the median of %lld tries (aim: %lld ms)",
        run.hover.worst(), run.hover.median(), qlonglong(run.hover.milliseconds.size()),
        qlonglong(kHoverAim.count()));
    if (run.hover.unseen > 0)
      std::printf("; %d more showed none within %lld s", run.hover.unseen,
                  qlonglong(std::chrono::duration_cast<std::chrono::seconds>(kHoverBound).count()));
    std::printf("\n");
    const StillScreen& still = run.still;
    const auto plain = plainRuns.find(kOnScreenSize);
    std::printf(
        "still screen: %lld files uploaded, the panel changed in %d of %d looks; agent CPU %.2f ms/file",
        qlonglong(still.files), still.changedLooks, still.looks,
        still.files > 0 ? still.agentCpuMs / double(still.files) : 0.0);
    if (plain != plainRuns.end())
      std::printf(", curl's PUTs %.2f ms/file", plain->second.transfersCpuMs / kOnScreenSize);
    std::printf("\n");
  };
  try {
    pm::bench::PrivateSession session;
    for (const int files : std::as_const(sizes)) {
      // Each size on its own: one that fails or hangs leaves the others' figures.
      try {
        // One stage in a folder of its own: its figures, or why it has none.
        const auto stage = [files](const char* what, const auto& run, const auto& took) {
          QTemporaryDir root;
          QString error;
          std::printf("%d files %s...\n", files, what);
          std::fflush(stdout);
          if (const auto figures = run(root.path(), files, error))
            took(*figures);
          else
            std::printf("%d files %s: %s\n", files, what, qPrintable(error));
          std::fflush(stdout);
        };
        stage("through the agent", runAgent, [&](const AgentRun& run) {
          agentRuns[files] = run;
          agentHeader();
          printAgentRow(files, run);
        });
        if (plainClient) {
          stage("through curl", runPlainClient, [&](const PlainRun& run) {
            plainRuns[files] = run;
            plainHeader();
            printPlainRow(files, run);
          });
        }
        if (files == kOnScreenSize) {
          stage("through the agent, met on screen", runOnScreen, [&](const auto& run) {
            onScreen = run;
            printOnScreen(run);
          });
        }
      } catch (const std::exception& error) {
        std::printf("%d files: %s\n", files, error.what());
      }
    }
  } catch (const std::exception& error) {
    std::printf("bench_agent_upload_cost: %s\n", error.what());
    return 1;
  }

  std::printf("\n== one `Parcelmoor send` of N files of %lld bytes to the development service, on X\n",
              pm::bench::kFileBytes);
  agentHeader();
  for (const auto& [files, run] : agentRuns) printAgentRow(files, run);
  if (!plainRuns.empty()) {
    std::printf("\n== the same transfers by curl (%d at once)\n", kParallelTransfers);
    plainHeader();
    for (const auto& [files, run] : plainRuns) printPlainRow(files, run);
  }
  if (onScreen) {
    std::printf(
        "\n== %d files met on screen: a tile hovered while the batch registers, then the uploads with "
        "nothing on screen changing\n",
        kOnScreenSize);
    printOnScreen(*onScreen);
  }
  std::printf(
      "\naims: wall time per file at most 1.5 times that at 100 files; agent CPU per file at 10,000 within "
      "1.5 times that at 100; agent peak memory under 200 MiB at 100,000\n");
  return 0;
}
