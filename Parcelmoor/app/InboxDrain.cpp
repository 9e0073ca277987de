// The delegate's intake: inbox batches, reopening the agent and URLs handed to it.
#include "app/AppDelegate.h"

#include <QCoreApplication>
#include <QFileInfo>
#include <QStringList>
#include <QTimer>
#include <QUrl>

#include <algorithm>
#include <utility>

#include "app/ICloudAvailabilityCheck.h"
#include "app/OAuthRedirectHandler.h"
#include "app/SettingsProgram.h"
#include "core/AccountState.h"
#include "core/AccountStore.h"
#include "core/AppSettings.h"
#include "core/BatchConnection.h"
#include "core/ICloudAvailability.h"
#include "core/Identifiers.h"
#include "core/InboxTurn.h"
#include "core/SharedInbox.h"
#include "core/UserNotifications.h"
#include "panel/UploadPanelControl.h"
#include "platform/Async.h"
#include "platform/Log.h"
#include "platform/Workspace.h"
#include "send/ConnectionChoice.h"
#include "upload/BucketStore.h"
#include "upload/BucketUploader.h"
#include "upload/UploadSession.h"

namespace pm {

namespace {

constexpr std::chrono::milliseconds kDrainTurnWait{2000};
constexpr std::chrono::milliseconds kDrainLookAgain{20};

QString drainText(const char* text) {
  return QCoreApplication::translate("InboxDrain", text);
}

QStringList localPaths(const SharedInbox::Batch& batch) {
  QStringList paths;
  const QList<QUrl> urls = batch.urls();
  for (const QUrl& url : urls) paths.append(url.toLocalFile());
  return paths;
}

// Whether connections can take files, judged as the drain hands a batch over: the synced folder by a look
// taken then, everything else by the suite as it is now. The folder's disk may have been mounted or
// unmounted since the agent last looked (as it started, say): the stored answer would send the files of no
// choice to the next connection, or into a folder that is gone. What the look saw decides, also should
// storing it fail.
class Readiness {
 public:
  Readiness(const SharedDefaults& defaults, std::optional<QString> syncedFolderProblem)
      : defaults_(defaults), syncedFolderProblem_(std::move(syncedFolderProblem)) {}

  // Why `config` cannot take files now; nothing when it can.
  std::optional<QString> whyNot(const UploaderConfig& config) const {
    if (config.kind == UploaderConfig::Kind::icloud) return syncedFolderProblem_;
    return ConnectionChoice::cannotTakeFiles(config, defaults_);
  }
  bool canTakeFiles(const UploaderConfig& config) const {
    if (config.kind == UploaderConfig::Kind::icloud) return !syncedFolderProblem_;
    if (config.kind == UploaderConfig::Kind::parcelmoor && ownService_) return *ownService_;
    return config.isConfigured(defaults_);
  }
  // The same, but with the own service taken to take files, or not, whatever its account says.
  Readiness withOwnService(bool ready) const {
    Readiness assumed(defaults_, syncedFolderProblem_);
    assumed.ownService_ = ready;
    return assumed;
  }

 private:
  const SharedDefaults& defaults_;
  const std::optional<QString> syncedFolderProblem_;
  std::optional<bool> ownService_;
};

// Where a batch that opens a bucket goes.
std::optional<QUuid> destination(const SharedInbox::Batch& batch, const QList<UploaderConfig>& connections,
                                 const Readiness& readiness) {
  const std::optional<UploaderConfig> config = connectionForBatch(
      batch.uploaderID, connections,
      [&readiness](const UploaderConfig& candidate) { return readiness.canTakeFiles(candidate); });
  return config ? std::optional<QUuid>(config->id) : std::nullopt;
}

// Whether where `batch` goes hangs on an account the service alone can vouch for: signed in, as the record
// says, with or without a subscription. The record is as old as the service's last answer (the agent's
// start, a day, the settings program's last activation), and the user may have subscribed or let the
// subscription lapse since. A batch of no choice that opens a bucket waits when the record alone keeps the
// own service from being, or makes it, the first ready connection; one for the own service by choice waits
// when a record of no subscription would give it back. A chosen one recorded as subscribed goes on: should
// the subscription have lapsed, the service refuses its files itself, and they go nowhere else. Signed out,
// waiting or failed is this computer's own state, which only a sign-in here changes.
bool waitsForTheAccount(const SharedInbox::Batch& batch, const QList<UploaderConfig>& connections,
                        const Readiness& readiness, const SharedDefaults& defaults, bool bucketOpen) {
  const AccountState account = AccountState::load(defaults);
  if (account.kind() != AccountState::Case::signedIn) return false;
  if (batch.uploaderChosen) {
    const auto chosen = std::find_if(connections.cbegin(), connections.cend(),
                                     [&](const UploaderConfig& config) { return config.id == batch.uploaderID; });
    return chosen != connections.cend() && chosen->kind == UploaderConfig::Kind::parcelmoor &&
           !account.subscribed();
  }
  if (bucketOpen) return false;
  return destination(batch, connections, readiness.withOwnService(true)) !=
         destination(batch, connections, readiness.withOwnService(false));
}

// Why a batch whose connection the user chose cannot go there now; nothing when it can. Such a batch goes
// to its connection or nowhere: neither to the first ready connection nor into another connection's open
// bucket. The sender judged the connection a moment before, but a disk may have been unmounted or the
// connection edited or removed since.
std::optional<QString> whyNotToItsConnection(const SharedInbox::Batch& batch,
                                              const QList<UploaderConfig>& connections,
                                              const Readiness& readiness,
                                              const std::shared_ptr<UploadSession>& open) {
  const auto chosen = std::find_if(connections.cbegin(), connections.cend(),
                                   [&](const UploaderConfig& config) { return config.id == batch.uploaderID; });
  if (chosen == connections.cend())
    return drainText("The connection the files were sent to (%1) no longer exists.").arg(uuidText(*batch.uploaderID));
  if (const std::optional<QString> why = readiness.whyNot(*chosen))
    return drainText("%1 cannot take files now. %2").arg(ConnectionChoice::describe(*chosen), *why).trimmed();
  if (open && open->config().id != chosen->id)
    return drainText("Parcelmoor has a bucket of %1 open, and the files would have joined it instead of going "
                     "to %2.")
        .arg(ConnectionChoice::describe(open->config()), ConnectionChoice::describe(*chosen));
  return std::nullopt;
}

// The sender may be gone by now, or may never have waited: the user learns it here as well.
void tellNotSent(UserNotifications& notifications, const SharedInbox::Batch& batch, const QString& why) {
  QStringList names;
  for (const QString& path : batch.paths) names.append(QFileInfo(path).fileName());
  notifications.postUserNotification(drainText("Files not sent"),
                                     drainText("%1 These files were not sent: %2.").arg(why, names.join(QStringLiteral(", "))));
}

}  // namespace

void AppDelegate::drainInbox() {
  // A sender's look at the open bucket and the waiting batches never falls between a batch taken here and
  // the bucket it opens. A sender holds the turn for a few file operations: the drain looks again a moment
  // later rather than wait on this thread, and should the sender hang, takes the batches anyway.
  const InboxTurn turn(services_.paths, std::chrono::milliseconds(0));
  if (!turn.isTaken()) {
    if (!drainWaitEnds_) drainWaitEnds_ = QDeadlineTimer(kDrainTurnWait);
    if (!drainWaitEnds_->hasExpired()) {
      if (!std::exchange(drainAgain_, true)) {
        QTimer::singleShot(kDrainLookAgain, this, [this] {
          drainAgain_ = false;
          drainInbox();
        });
      }
      return;
    }
    qCWarning(lcApp, "the inbox is held by a sender that does not let go; taking its batches anyway");
  }
  drainWaitEnds_.reset();
  // The service's word on the account serves the batches that waited for it, taken up now; one that comes
  // later, when the word may no longer hold, asks again.
  const bool accountConfirmed = accountCheck_ == AccountCheck::answered;
  if (accountConfirmed) accountCheck_ = AccountCheck::none;
  const QList<SharedInbox::Batch> batches = services_.inbox.loadBatches();
  if (batches.isEmpty()) return;
  // The connections as stored now, as the sender judged them: the settings program's word of a change may
  // still be on its way here, and a batch for a connection made or mended a moment ago would otherwise go
  // to the first ready one.
  QList<UploaderConfig> connections = UploaderConfig::loadAll(services_.defaults);
  if (connections.isEmpty()) connections = settings_->uploaders();
  const bool syncedFolderStored =
      std::any_of(connections.cbegin(), connections.cend(),
                  [](const UploaderConfig& config) { return config.kind == UploaderConfig::Kind::icloud; });
  for (const SharedInbox::Batch& batch : batches) {
    // Looked at for every batch whose connection is still to be settled (one file made and removed in one
    // folder); a batch without a choice joins an open bucket whatever its connection.
    std::optional<QString> syncedFolderProblem;
    if (syncedFolderStored) {
      syncedFolderProblem = batch.uploaderChosen || !store_->session()
                                ? services_.icloud.lookBeforeSending()
                                : iCloudLastAvailabilityProblem(services_.defaults);
    }
    const Readiness readiness(services_.defaults, std::move(syncedFolderProblem));
    if (!accountConfirmed &&
        waitsForTheAccount(batch, connections, readiness, services_.defaults, store_->session() != nullptr)) {
      // This batch and every one after it wait, in their order, for one answer of the service; the batches
      // before it are settled.
      askAboutTheAccount();
      return;
    }
    if (batch.uploaderChosen) {
      if (const std::optional<QString> why =
              whyNotToItsConnection(batch, connections, readiness, store_->session())) {
        // Given back rather than left: a batch left would be judged again, and told of, on every drain.
        if (services_.inbox.refuseBatch(batch, *why)) {
          qCWarning(lcUpload, "an inbox batch for a chosen connection that cannot take it now was given back");
          tellNotSent(services_.notifications, batch, *why);
        }
        continue;
      }
    }
    // Gone before it is handled, so a batch is handled at most once. A file that stays (logged) would be
    // handed over again on every drain: it is left for the user instead.
    if (!services_.inbox.removeBatch(batch)) continue;
    const std::optional<UploaderConfig> config = connectionForBatch(
        batch.uploaderID, connections,
        [&readiness](const UploaderConfig& candidate) { return readiness.canTakeFiles(candidate); });
    if (!config) {
      qCWarning(lcUpload, "an inbox batch arrived while no connection exists; its files were not added");
      continue;
    }
    // An open session takes the files whatever its connection: one bucket, one link.
    const AgentServices::MakeUploader& makeUploader = services_.makeUploader;
    const std::shared_ptr<UploadSession> session =
        store_->session(*config, [makeUploader, config = *config] { return makeUploader(config); });
    // Missing paths and files that are no regular file or folder become items that fail with their own
    // error; they stop nothing. Sensitive files wait for the user's consent in the panel.
    session->enqueue(localPaths(batch));
    services_.panel.show();
  }
}

void AppDelegate::askAboutTheAccount() {
  if (accountCheck_ == AccountCheck::asked) return;
  accountCheck_ = AccountCheck::asked;
  // Whichever refresh ends first answers: one already under way (the start-up one, say) or this one. The
  // drain runs from the event loop, never inside the drain that asked.
  connect(
      accounts_.get(), &AccountStore::sessionChecked, this,
      [this] {
        accountCheck_ = AccountCheck::answered;
        drainInbox();
      },
      Qt::ConnectionType(Qt::QueuedConnection | Qt::SingleShotConnection));
  detachTask(accounts_->refresh(), lcAuth, "Session check for files waiting");
}

bool AppDelegate::reopen() {
  if (services_.inbox.consumeUploadWake()) {
    drainInbox();
  } else {
    openSettingsApp();
  }
  return true;
}

void AppDelegate::openUrls(const QStringList& urls) {
  for (const QString& url : urls) {
    // Only the agent's own scheme is offered; anything else is neither opened nor fetched.
    const QString scheme = QUrl(url).scheme();
    if (scheme.compare(QLatin1String("parcelmoor"), Qt::CaseInsensitive) != 0) {
      qCInfo(lcApp, "ignoring a handed-over URL with the scheme \"%s\"", qUtf8Printable(scheme));
      continue;
    }
    if (services_.oauth.handle(url)) return;
  }
  openSettingsApp();
}

void AppDelegate::openSettingsApp() {
  services_.workspace.openApplication(
      services_.settingsProgram.value_or(settingsProgramPath(services_.agentDirectory)));
}

}  // namespace pm
