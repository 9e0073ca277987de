/*
 * Implements the interfaces the agent's shell drives so a test can script their answers and read
 * back what was asked of them. The panel, sync coordinator and iCloud check append each call to
 * one Trace held by reference, so a single list shows the order of calls across all three. The
 * workspace, OAuth redirects, drive sign-ins and signals record only into their own public lists.
 * Public fields serve both as knobs a test sets and as readouts it checks. Any Trace handed to a
 * constructor must outlive the object built from it.
 */
#pragma once

// Recording stand-ins for the pieces the agent's shell drives but does not own. Each writes what it was
// asked into a shared trace ("panel.show", "sync.pull", ...) so tests can check the order across them.

#include <QHash>
#include <QList>
#include <QSet>
#include <QStringList>
#include <QUrl>
#include <QUuid>

#include <functional>
#include <optional>
#include <stdexcept>

#include "app/DriveSignIns.h"
#include "app/ICloudAvailabilityCheck.h"
#include "app/OAuthRedirectHandler.h"
#include "panel/UploadPanelControl.h"
#include "sync/SyncCoordinating.h"
#include "platform/Workspace.h"
#include "platform/Async.h"
#include "platform/Log.h"
#include "platform/Signals.h"

namespace pm::test {

using Trace = QStringList;

class RecordingUploadPanel final : public UploadPanelControl {
 public:
  // Only a reference is kept, so the rig's Trace must outlive the panel.
  explicit RecordingUploadPanel(Trace& trace) : trace_(trace) {}
  // The pointers are not owned; tests read them to see which store and settings the delegate
  // attached.
  void attach(BucketStore& store, AppSettings& settings) override {
    this->store = &store;
    this->settings = &settings;
    trace_.append(QStringLiteral("panel.attach"));
  }
  void show() override {
    ++shows;
    trace_.append(QStringLiteral("panel.show"));
  }
  void applyEdgeSetting() override {
    ++edgeChecks;
    trace_.append(QStringLiteral("panel.applyEdgeSetting"));
  }

  BucketStore* store = nullptr;
  AppSettings* settings = nullptr;
  int shows = 0;
  int edgeChecks = 0;

 private:
  Trace& trace_;
};

class RecordingWorkspace final : public Workspace {
 public:
  // Returns true for every URL, so callers always see the open succeed.
  bool openUrl(const QUrl& url) override {
    openedUrls.append(url);
    return true;
  }
  bool openApplication(const QString& program) override {
    openedPrograms.append(program);
    return true;
  }
  void activateApplication() override { ++activations; }

  QList<QUrl> openedUrls;
  QStringList openedPrograms;
  int activations = 0;
};

class RecordingSyncCoordinator final : public SyncCoordinating {
  Q_OBJECT

 public:
  explicit RecordingSyncCoordinator(Trace& trace) : trace_(trace) {}

  void startPolling() override {
    record(QStringLiteral("startPolling"));
    // The hook runs after the call is recorded, so a probe inside it already sees
    // "sync.startPolling" in the trace.
    if (onStartPolling) onStartPolling();
  }
  void pull() override { record(QStringLiteral("pull")); }
  void schedulePush() override { record(QStringLiteral("schedulePush")); }
  void enable() override { record(QStringLiteral("enable")); }
  void disable() override { record(QStringLiteral("disable")); }
  void submitPendingCode() override { record(QStringLiteral("submitPendingCode")); }
  void startFlow(Flow flow) override {
    record(QStringLiteral("startFlow"));
    flowRunning = true;
    // detachTask runs the flow on its own, logging under lcSync, so startFlow returns before the
    // flow finishes.
    detachTask(runFlow(std::move(flow)), lcSync, "recorded flow");
  }
  QCoro::Task<> offer(QString key) override {
    offeredKeys.append(key);
    co_return;
  }
  void cancelPairing() override { record(QStringLiteral("cancelPairing")); }
  bool hasRunningFlow() const override { return flowRunning; }

  // Looks at the agent at the moment polling starts.
  std::function<void()> onStartPolling;
  QStringList calls;
  QStringList offeredKeys;
  bool flowRunning = false;

 private:
  // Static and taking the Flow by value, so the coroutine frame owns the callable once startFlow
  // has returned.
  static QCoro::Task<> runFlow(Flow flow) {
    QCoro::Task<> running = flow();
    co_await std::move(running);
  }
  // Each call lands twice: as its bare name in calls and prefixed in the shared trace, so pull
  // gives "pull" and "sync.pull".
  void record(const QString& call) {
    calls.append(call);
    trace_.append(QStringLiteral("sync.") + call);
  }
  Trace& trace_;
};

class RecordingICloudCheck final : public ICloudAvailabilityCheck {
 public:
  explicit RecordingICloudCheck(Trace& trace) : trace_(trace) {}
  void checkAvailability() override {
    ++checks;
    trace_.append(QStringLiteral("icloud.check"));
  }
  // Returns seen unchanged on every look; only the counter and the trace change.
  std::optional<QString> lookBeforeSending() override {
    ++looks;
    trace_.append(QStringLiteral("icloud.look"));
    return seen;
  }
  int checks = 0;
  int looks = 0;
  std::optional<QString> seen;  // what a look finds: nothing, the folder takes files

 private:
  Trace& trace_;
};

// Takes exactly the URLs it was told to take, once each.
class ScriptedOAuthRedirects final : public OAuthRedirectHandler {
 public:
  // QSet::remove returns true only when the URL was there, so an accepted URL is used up: the same
  // URL handed twice gives true, then false. offered keeps every URL, refused ones included.
  bool handle(const QString& url) override {
    offered.append(url);
    return accepting.remove(url);
  }
  QSet<QString> accepting;
  QStringList offered;
};

// Sign-ins that answer as the test says, per provider; a missing answer fails.
class ScriptedDriveSignIns final : public DriveSignIns {
 public:
  struct Saved {
    OAuthCredentials credentials;
    QUuid connection;
    OAuthProvider provider;
    bool operator==(const Saved&) const = default;
  };

  QCoro::Task<OAuthCredentials> signIn(OAuthProvider provider) override {
    signIns.append(provider);
    // The zero-length sleep makes the answer come from a later turn of the event loop rather than
    // within the call.
    co_await sleepFor(std::chrono::milliseconds(0));
    if (!credentials.contains(provider)) throw std::runtime_error("the browser sign-in was refused");
    co_return credentials.value(provider);
  }
  QCoro::Task<QString> fetchAccountLabel(OAuthProvider provider, QString accessToken) override {
    // The lookup is recorded before the await, so it shows up even when the label is missing and
    // the call throws.
    labelLookups.append({provider, accessToken});
    co_await sleepFor(std::chrono::milliseconds(0));
    if (!labels.contains(provider)) throw std::runtime_error("the account label could not be read");
    co_return labels.value(provider);
  }
  // Every save is appended and reported as successful.
  bool save(const OAuthCredentials& value, const QUuid& connection, OAuthProvider provider) override {
    saved.append({value, connection, provider});
    return true;
  }

  QHash<OAuthProvider, OAuthCredentials> credentials;
  QHash<OAuthProvider, QString> labels;
  QList<OAuthProvider> signIns;
  QList<std::pair<OAuthProvider, QString>> labelLookups;
  QList<Saved> saved;
};

// Signals within the process, delivered from the event loop like the bus does, that also record which
// names were subscribed (in order) and posted.
class RecordingSignals final : public Signals {
  Q_OBJECT

 public:
  void postDarwinNotification(const QString& name) override {
    posted.append(name);
    // The queued call defers delivery until the event loop runs, so a post never reaches
    // subscribers from inside the caller; posted is updated at once.
    QMetaObject::invokeMethod(
        this, [this, name] { deliver(name); }, Qt::QueuedConnection);
  }
  QStringList subscribed;
  QStringList posted;

 protected:
  void subscribe(const QString& name) override { subscribed.append(name); }
};

}  // namespace pm::test
