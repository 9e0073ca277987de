/*
 * Builds the agent's surroundings in member order and hands them to an AppDelegate through
 * AgentServices: the uploader and sync factories hand out recording objects, and the desktop
 * callbacks feed the update check from the rig's fields. Helpers write preferences, batch files
 * and a signed-in session the way the other programs would. The readers store(), bucketPaths() and
 * handedPaths() dereference the delegate, so make() or launch() must come first.
 */
#include "AgentRig.h"

#include <QDir>
#include <QFile>
#include <QSaveFile>

#include "core/Bucket.h"
#include "core/SessionIssuer.h"
#include "platform/SharedNames.h"
#include "upload/BucketStore.h"
#include "upload/UploadSession.h"

namespace pm::test {

namespace {
// Points the client at the fake service's URL and fixes the language list, so requests carry the
// same preference on every run.
ParcelmoorAPI::Options serviceOptions(const FakeService& service) {
  ParcelmoorAPI::Options options;
  options.baseUrl = service.baseUrl();
  options.preferredLanguages = {QStringLiteral("en-GB")};
  return options;
}

std::unique_ptr<Signals> orRecording(std::unique_ptr<Signals> given) {
  // With no signals given, the rig makes a RecordingSignals; the qobject_cast in the constructor
  // then leaves recording non-null only in that case.
  if (given) return given;
  return std::make_unique<RecordingSignals>();
}
}  // namespace

// Members are initialised in their header order, so signalsOwner must stay declared before signals
// and recording, and network, keychain and service before api.
AgentRig::AgentRig(std::unique_ptr<Signals> givenSignals)
    : signalsOwner(orRecording(std::move(givenSignals))),
      signals(*signalsOwner),
      recording(qobject_cast<RecordingSignals*>(signalsOwner.get())),
      api(network, keychain, serviceOptions(service)),
      inbox(root.paths(), defaults, clock),
      notifications(defaults, signals, notifier),
      agentDirectory(root.file(QStringLiteral("bin"))) {
  QDir().mkpath(agentDirectory);
}

// Destroys the delegate before any member, while the fakes and services it refers to still exist.
AgentRig::~AgentRig() {
  delegate.reset();
}

AppDelegate& AgentRig::make() {
  AgentServices services{
      defaults,
      signals,
      keychain,
      clock,
      root.paths(),
      api,
      inbox,
      notifications,
      *panelControl,
      *driveSignIns,
      *icloudCheck,
      *redirects,
      workspace,
      [this](const UploaderConfig& config) -> std::unique_ptr<BucketUploader> {
        // A test's own factory takes precedence; otherwise a scripted uploader is made, and its id
        // and raw pointer are kept while the delegate owns the object.
        if (makeUploader) return makeUploader(config);
        auto uploader = std::make_unique<ScriptedUploader>(network);
        uploadersMadeFor.append(config.id);
        uploaders.append(uploader.get());
        return uploader;
      },
      [this](AppSettings&) {
        auto made = std::make_unique<RecordingSyncCoordinator>(trace);
        // sync points into an object the delegate owns, so it dangles after destroyDelegate().
        sync = made.get();
        return made;
      },
      agentDirectory,
      settingsProgram,
      sessionTouchInterval,
  };
  services.updaterDesktop = UpdaterDesktop{
      [this] { return installOrigin; },
      [this](const QString& name) { return installedPrograms.value(name); },
      [this](const QString& program, const QStringList& arguments) {
        // Program and arguments go into one list, so starting "/usr/bin/x" with "-a" is recorded
        // as ("/usr/bin/x", "-a").
        startedPrograms.append(QStringList{program} + arguments);
        return programsStart;
      },
      [this](const QString& text, quintptr askingWindow) {
        toldTexts.append(text);
        toldAbove.append(askingWindow);
      },
  };
  // Calling make() again replaces the previous delegate.
  delegate = std::make_unique<AppDelegate>(std::move(services));
  return *delegate;
}

AppDelegate& AgentRig::launch() {
  // A delegate already made is reused, so whatever a test arranged between make() and launch() is
  // kept.
  if (!delegate) make();
  delegate->finishLaunching();
  return *delegate;
}

void AgentRig::storeConnections(const QList<UploaderConfig>& configs) {
  defaults.set(QString::fromLatin1(names::key::kUploaderConfigs), *UploaderConfig::encodeList(configs));
}

SharedInbox::Batch AgentRig::writeBatch(const QStringList& paths, std::optional<QUuid> uploaderID) {
  // The file field stays empty until the write succeeds.
  SharedInbox::Batch batch{QUuid::createUuid(), uploaderID, paths, {}};
  const QString folder = *inbox.inboxFolder();
  // The file is named after the batch id, upper-case without braces, plus ".json"; QSaveFile
  // writes to a temporary file and renames it on commit, so the inbox never holds a partial batch.
  QSaveFile file(folder + QLatin1Char('/') + batch.id.toString(QUuid::WithoutBraces).toUpper() +
                 QStringLiteral(".json"));
  // A failure at open, write or commit throws.
  if (!file.open(QIODevice::WriteOnly) || file.write(batch.toJson()) < 0 || !file.commit())
    throw std::runtime_error("could not write a batch");
  batch.file = file.fileName();
  return batch;
}

QString AgentRig::writeFile(const QString& name, const QByteArray& bytes) {
  return root.write(QStringLiteral("files/") + name, bytes);
}

QString AgentRig::signIn() {
  const QString token = service.createSession(QStringLiteral("ada@example.com"), true);
  storeSession(keychain, token, serviceIdentity(api.baseUrl()));
  // As the Secret Service's change signal tells the agent's client.
  api.sessionToken().forget();
  return token;
}

QStringList AgentRig::bucketPaths() const {
  QStringList paths;
  for (const Bucket::ItemPointer& item : delegate->store().current().items()) paths.append(item->url());
  return paths;
}

QStringList AgentRig::handedPaths() const {
  QStringList paths = bucketPaths();
  // Paths still arriving follow the items, and only while the bucket has a session.
  if (const auto session = delegate->store().session()) paths.append(session->arriving());
  return paths;
}

}  // namespace pm::test
