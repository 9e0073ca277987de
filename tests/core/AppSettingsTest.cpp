/*
 * Tests AppSettings, which works over a shared-defaults store, a signal poster and a clock. It
 * keeps the uploader connection list, the panel edge, the flags and two dictionaries of dated
 * keys. Building one loads the stored list, puts an own-service connection in when none is stored,
 * saves, and posts a settings-changed name. Writes made while the store cannot be read are held
 * back until a later save merges them. Stored elements this version cannot decode are kept and
 * travel with the connection they followed. The last two tests check pure panel-edge helpers,
 * including the panel frame geometry.
 */
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <chrono>
#include <iterator>

#include <gtest/gtest.h>

#include "UploaderConfigsKey.h"
#include "UploaderConfigPrinting.h"
#include "core/AccountState.h"
#include "core/AppSettings.h"
#include "platform/SharedDefaults.h"
#include "platform/Signals.h"
#include "support/TestSupport.h"

namespace pm {
namespace {

using Kind = UploaderConfig::Kind;
using namespace std::chrono_literals;

// The name posted after each save of the connection list or each preference set by the user;
// synced preferences and tombstone writes post nothing.
const QString kSettingsChanged = QStringLiteral("com.wrenfold.Parcelmoor.settingsChanged");
// Advancing two days pushes a tombstone dated 364 days back to 366 days, past the default one-year
// lifetime.
constexpr std::chrono::hours kOneDay{24};

// Sets endpoint and bucket so the config encodes; the name alone tells two of these apart in list
// comparisons.
UploaderConfig s3(const QString& name) {
  UploaderConfig config(Kind::customS3);
  config.name = name;
  config.endpoint = QStringLiteral("https://s3.example.com");
  config.bucketName = QStringLiteral("drop");
  return config;
}

class AppSettingsTest : public ::testing::Test {
 protected:
  void store(const QList<UploaderConfig>& configs) {
    // value() assumes encoding succeeds, which fails for a config with a null updatedAt, so only
    // encodable lists go through here.
    defaults.set(kConfigsKey, UploaderConfig::encodeList(configs).value());
  }
  std::unique_ptr<AppSettings> makeSettings() {
    // Constructing already saves and posts once; clearing the posts lets each test count only the
    // posts its own calls cause.
    auto settings = std::make_unique<AppSettings>(defaults, signals, clock);
    signals.clearPosted();
    return settings;
  }
  // loadAll returns only the elements it can decode, so this can be shorter than the stored JSON
  // array.
  QList<UploaderConfig> stored() const { return UploaderConfig::loadAll(defaults); }

  // In-memory store whose reads can be made to fail through setReadsFail.
  MemorySharedDefaults defaults;
  // Records each posted name, in order, until clearPosted.
  LocalSignals signals;
  // Time moves only through advance, so stamps compare exactly with now().
  test::ManualClock clock;
};

TEST_F(AppSettingsTest, FirstLaunchCreatesAndSavesTheOwnServiceConnection) {
  const AppSettings settings(defaults, signals, clock);

  ASSERT_EQ(settings.uploaders().size(), 1);
  const UploaderConfig& own = settings.uploaders().first();
  EXPECT_EQ(own.kind, Kind::parcelmoor);
  // The new own-service connection is stamped with the clock, has an empty name and a non-null id.
  EXPECT_EQ(own.updatedAt, clock.now());
  EXPECT_TRUE(own.name.isEmpty());
  EXPECT_FALSE(own.id.isNull());
  EXPECT_EQ(stored(), settings.uploaders());
  // The start-up save posts exactly once.
  EXPECT_EQ(signals.posted(), QStringList{kSettingsChanged});
}

// A stored list without an own-service entry gets one at index 0; the stored entries follow in
// their stored order.
TEST_F(AppSettingsTest, TheOwnServiceGoesBeforeStoredConnectionsThatLackIt) {
  const QList<UploaderConfig> buckets{s3(QStringLiteral("one")), s3(QStringLiteral("two"))};
  store(buckets);

  const AppSettings settings(defaults, signals, clock);

  ASSERT_EQ(settings.uploaders().size(), 3);
  EXPECT_EQ(settings.uploaders()[0].kind, Kind::parcelmoor);
  EXPECT_EQ(settings.uploaders().mid(1), buckets);
  EXPECT_EQ(stored(), settings.uploaders());
}

TEST_F(AppSettingsTest, AStoredOwnServiceKeepsItsPlaceAndTheListIsRewrittenInFull) {
  // Four elements: ftp, an unknown "warp" kind, dropbox, then the own service.
  defaults.set(kConfigsKey, QByteArray(R"([{"kind":"ftp","name":"a"},{"kind":"warp"},{"kind":"dropbox"},)"
                                       R"({"kind":"parcelmoor","name":"mine"}])"));

  const AppSettings settings(defaults, signals, clock);

  // Three decode, so the own service named "mine" sits at index 2 rather than being moved to the
  // front.
  ASSERT_EQ(settings.uploaders().size(), 3);
  EXPECT_EQ(settings.uploaders()[2].name, QStringLiteral("mine"));
  const QJsonArray rewritten = QJsonDocument::fromJson(defaults.dataValue(kConfigsKey).value()).array();
  ASSERT_EQ(rewritten.size(), 4);
  EXPECT_EQ(rewritten[1], QJsonValue(QJsonObject{{QStringLiteral("kind"), QStringLiteral("warp")}}))
      << "an element this version cannot decode is kept in place";
  // Each decoded element is rewritten with all 13 fields, even though nothing was added.
  for (const int decoded : {0, 2, 3}) EXPECT_EQ(rewritten[decoded].toObject().size(), 13);
  EXPECT_EQ(signals.posted(), QStringList{kSettingsChanged});
}

TEST_F(AppSettingsTest, UndecodableElementsSurviveEveryChangeNextToTheConnectionTheyFollowed) {
  // A kind from a newer version, and an element whose port this version reads differently.
  const QJsonObject newer{{QStringLiteral("kind"), QStringLiteral("box")}, {QStringLiteral("token"), 7}};
  // A string port where a number is read, so this element also fails to decode.
  const QJsonObject oddPort{{QStringLiteral("kind"), QStringLiteral("ftp")}, {QStringLiteral("port"), QStringLiteral("21")}};
  UploaderConfig a = s3(QStringLiteral("a"));
  UploaderConfig b = s3(QStringLiteral("b"));
  const UploaderConfig own(Kind::parcelmoor);
  // newer follows a and oddPort follows b; each follower should stay after its connection.
  QJsonArray storedArray{*own.toJson(), *a.toJson(), newer, *b.toJson(), oddPort};
  defaults.set(kConfigsKey, QJsonDocument(storedArray).toJson(QJsonDocument::Compact));
  auto settings = makeSettings();
  auto storedElements = [&] { return QJsonDocument::fromJson(defaults.dataValue(kConfigsKey).value()).array(); };
  // Every decodable element was written by toJson, so the start-up save reproduces the array byte
  // for byte.
  EXPECT_EQ(storedElements(), storedArray) << "loading and the start-up save keep the stored list as it was";

  struct Step {
    const char* name;
    QList<UploaderConfig> list;
    QJsonArray expected;
  };
  a.name = QStringLiteral("renamed");
  const UploaderConfig c = s3(QStringLiteral("c"));
  // Step four traced: the previous list was b, c, own. oddPort followed b, which had nothing
  // before it, so it goes to the front. newer followed own, whose predecessor c survives, so newer
  // goes after c.
  const Step steps[] = {
      {"a changed, c added", {own, a, b, c}, {*own.toJson(), *a.toJson(), newer, *b.toJson(), oddPort, *c.toJson()}},
      {"reordered", {b, c, own, a}, {*b.toJson(), oddPort, *c.toJson(), *own.toJson(), *a.toJson(), newer}},
      {"a removed: its follower goes after the connection before a", {b, c, own}, {*b.toJson(), oddPort, *c.toJson(), *own.toJson(), newer}},
      {"all but c removed", {c}, {oddPort, *c.toJson(), newer}},
  };
  for (const auto& step : steps) {
    SCOPED_TRACE(step.name);
    // Each step starts from the state the previous step saved.
    settings->setUploaders(step.list);
    EXPECT_EQ(settings->uploaders(), step.list);
    EXPECT_EQ(storedElements(), step.expected);
  }
}

TEST_F(AppSettingsTest, AStoredListThatCannotBeReadNowIsNeverWrittenOver) {
  const QList<UploaderConfig> buckets{s3(QStringLiteral("one")), s3(QStringLiteral("two"))};
  store(buckets);
  const QByteArray before = defaults.dataValue(kConfigsKey).value();

  defaults.setReadsFail(true);
  AppSettings settings(defaults, signals, clock);
  int notifications = 0;
  QObject::connect(&settings, &AppSettings::uploadersChanged, &settings, [&] { ++notifications; });
  ASSERT_EQ(settings.uploaders().size(), 1) << "the agent still has its own-service connection";
  const UploaderConfig standIn = settings.uploaders().first();
  EXPECT_EQ(standIn.kind, Kind::parcelmoor);
  UploaderConfig ftp(Kind::ftp);
  // Assigning while unreadable writes nothing and posts nothing.
  settings.setUploaders({standIn, ftp});
  EXPECT_TRUE(signals.posted().isEmpty()) << "nothing was written, so there is nothing to announce";
  defaults.setReadsFail(false);
  EXPECT_EQ(defaults.dataValue(kConfigsKey), before);

  // Readable again: the next save takes in what is stored and adds what was made meanwhile.
  notifications = 0;
  settings.save();
  const QList<UploaderConfig> expected{standIn, buckets[0], buckets[1], ftp};
  EXPECT_EQ(settings.uploaders(), expected);
  EXPECT_EQ(stored(), expected);
  // The merge changed the list, so observers hear of it once.
  EXPECT_EQ(notifications, 1);
  EXPECT_EQ(signals.posted(), QStringList{kSettingsChanged});
}

TEST_F(AppSettingsTest, AReloadedListAssignedOnceReadableKeepsTheStandInFirst) {
  const UploaderConfig one = s3(QStringLiteral("one"));
  store({one});
  defaults.setReadsFail(true);
  AppSettings settings(defaults, signals, clock);
  const UploaderConfig standIn = settings.uploaders().first();
  defaults.setReadsFail(false);

  // What the agent does on "settingsChanged": assign the list it loaded.
  settings.setUploaders(UploaderConfig::loadAll(defaults));
  EXPECT_EQ(settings.uploaders(), (QList<UploaderConfig>{standIn, one}));
  EXPECT_EQ(stored(), settings.uploaders());
}

TEST_F(AppSettingsTest, AStandInOwnServiceGivesWayToAStoredOne) {
  UploaderConfig mine(Kind::parcelmoor);
  mine.name = QStringLiteral("mine");
  store({s3(QStringLiteral("one")), mine});
  defaults.setReadsFail(true);
  AppSettings settings(defaults, signals, clock);
  defaults.setReadsFail(false);

  settings.save();
  ASSERT_EQ(settings.uploaders().size(), 2);
  // The stored entry keeps its stored position after "one", and the list stays at two.
  EXPECT_EQ(settings.uploaders()[1], mine);
  EXPECT_EQ(stored(), settings.uploaders());
}

TEST_F(AppSettingsTest, EveryAssignmentSavesAndSignalsButOnlyAChangeNotifiesObservers) {
  auto settings = makeSettings();
  int notifications = 0;
  QObject::connect(settings.get(), &AppSettings::uploadersChanged, settings.get(), [&] { ++notifications; });

  // Assigning an equal list still saves and posts but emits no uploadersChanged.
  settings->setUploaders(settings->uploaders());
  EXPECT_EQ(notifications, 0);
  EXPECT_EQ(signals.posted(), QStringList{kSettingsChanged});

  QList<UploaderConfig> more = settings->uploaders();
  more.append(s3(QStringLiteral("new")));
  settings->setUploaders(more);
  EXPECT_EQ(notifications, 1);
  EXPECT_EQ(signals.posted(), (QStringList{kSettingsChanged, kSettingsChanged}));
  EXPECT_EQ(stored(), more);
}

TEST_F(AppSettingsTest, AListThatCannotBeEncodedLeavesTheStoredListAlone) {
  auto settings = makeSettings();
  const QList<UploaderConfig> before = stored();

  QList<UploaderConfig> broken = settings->uploaders();
  broken.append(UploaderConfig(Kind::ftp));
  // A null updatedAt makes the list fail to encode.
  broken.last().updatedAt = QDateTime();
  settings->setUploaders(broken);

  // The stored list is unchanged; one settings-changed post is still recorded.
  EXPECT_EQ(stored(), before);
  EXPECT_EQ(signals.posted(), QStringList{kSettingsChanged});
}

// Only the exact lowercase strings "left", "top" and "right" map to an edge. A missing value,
// "bottom", "Right" or a Boolean all read as left.
TEST_F(AppSettingsTest, PanelEdgeReadsAnyUnknownValueAsLeft) {
  const struct {
    QVariant stored;
    PanelEdge edge;
  } table[] = {
      {QVariant(), PanelEdge::left},
      {QStringLiteral("left"), PanelEdge::left},
      {QStringLiteral("top"), PanelEdge::top},
      {QStringLiteral("right"), PanelEdge::right},
      {QStringLiteral("bottom"), PanelEdge::left},
      {QStringLiteral("Right"), PanelEdge::left},
      {true, PanelEdge::left},
  };
  const auto settings = makeSettings();
  for (const auto& row : table) {
    SCOPED_TRACE(row.stored.toString().toStdString());
    // The settings object already exists, so panelEdge reads the store on each call instead of
    // caching.
    defaults.set(QStringLiteral("panelEdge"), row.stored);
    EXPECT_EQ(settings->panelEdge(), row.edge);
  }
}

TEST_F(AppSettingsTest, SettingThePanelEdgeStoresStampsSignalsAndNotifies) {
  auto settings = makeSettings();
  int notifications = 0;
  QObject::connect(settings.get(), &AppSettings::panelEdgeChanged, settings.get(), [&] { ++notifications; });
  // The time moves so the stamp shows the clock is read at the moment of setting.
  clock.advance(90s);

  settings->setPanelEdge(PanelEdge::right);

  EXPECT_EQ(defaults.stringValue(QStringLiteral("panelEdge")), QStringLiteral("right"));
  // The stamp dictionary holds only this key, dated with the advanced clock.
  EXPECT_EQ(settings->readPreferenceChanges(),
            (AppSettings::DatedKeys{{QStringLiteral("panelEdge"), clock.now()}}));
  EXPECT_EQ(signals.posted(), QStringList{kSettingsChanged});
  EXPECT_EQ(notifications, 1);
  EXPECT_EQ(settings->panelEdge(), PanelEdge::right);
}

// An absent flag reads true, and a stored string "false" is ignored. Only a Boolean false turns a
// flag off.
TEST_F(AppSettingsTest, FlagsReadTrueUnlessAFalseBooleanIsStored) {
  const auto settings = makeSettings();
  EXPECT_TRUE(settings->automaticUpdates());
  EXPECT_TRUE(settings->uploadCompleteSound());
  EXPECT_TRUE(settings->uploadWarningSound());
  EXPECT_TRUE(settings->uploadFailedSound());

  defaults.set(QStringLiteral("uploadWarningSound"), QStringLiteral("false"));
  EXPECT_TRUE(settings->uploadWarningSound()) << "only a stored Boolean counts";
  defaults.set(QStringLiteral("uploadCompleteSound"), false);
  EXPECT_FALSE(settings->uploadCompleteSound());

  // The setter stores a real Boolean, stamps the key and posts.
  settings->setAutomaticUpdates(false);
  EXPECT_FALSE(settings->automaticUpdates());
  EXPECT_EQ(defaults.boolValue(QStringLiteral("automaticUpdates")), false);
  EXPECT_TRUE(settings->readPreferenceChanges().contains(QStringLiteral("automaticUpdates")));
  EXPECT_EQ(signals.posted(), QStringList{kSettingsChanged});
}

// Synced flag text counts as true only when it is exactly "true", so "True", "yes" and "" all
// store false. Text values are stored as given, even "bottom", which panelEdge later reads as
// left.
TEST_F(AppSettingsTest, SyncedPreferencesAreStoredWithTheirOwnStampAndNoSignal) {
  const QDateTime changedAt = clock.now().addDays(-3);
  const struct {
    const char* key;
    const char* value;
    QVariant expected;
  } table[] = {
      {"uploadFailedSound", "True", false},        {"uploadFailedSound", "true", true},
      {"uploadWarningSound", "yes", false},        {"uploadCompleteSound", "", false},
      {"panelEdge", "top", QStringLiteral("top")}, {"panelEdge", "bottom", QStringLiteral("bottom")},
  };
  for (const auto& row : table) {
    SCOPED_TRACE(std::string(row.key) + "=" + row.value);
    MemorySharedDefaults suite;
    // A fresh store per row keeps stamps from earlier rows out of the comparison.
    AppSettings settings(suite, signals, clock);
    signals.clearPosted();
    const QString key = QString::fromLatin1(row.key);

    settings.applySyncedPreference(key, QString::fromLatin1(row.value), changedAt);

    EXPECT_EQ(suite.object(key), row.expected);
    // The stamp is the given changedAt, three days back, not the clock.
    EXPECT_EQ(settings.readPreferenceChanges(), (AppSettings::DatedKeys{{key, changedAt}}));
    EXPECT_TRUE(signals.posted().isEmpty());
  }
}

// Keys outside the synced table are dropped: no value, no stamp, no post, and the connection list
// stays as loaded.
TEST_F(AppSettingsTest, AnUnsyncedPreferenceIsIgnoredEntirely) {
  auto settings = makeSettings();
  settings->applySyncedPreference(QStringLiteral("automaticUpdates"), QStringLiteral("false"), clock.now());
  settings->applySyncedPreference(QStringLiteral("uploaderConfigs"), QStringLiteral("[]"), clock.now());

  EXPECT_FALSE(defaults.contains(QStringLiteral("automaticUpdates")));
  EXPECT_FALSE(defaults.contains(QStringLiteral("preferenceChanges")));
  EXPECT_EQ(settings->uploaders(), stored());
  EXPECT_TRUE(signals.posted().isEmpty());
}

TEST_F(AppSettingsTest, TheSyncedPreferenceTable) {
  using PK = AppSettings::PreferenceKind;
  // Four keys: panelEdge is text, the three sounds are flags.
  EXPECT_EQ(AppSettings::syncedPreferenceKeys(),
            (QMap<QString, PK>{{QStringLiteral("panelEdge"), PK::text},
                               {QStringLiteral("uploadCompleteSound"), PK::flag},
                               {QStringLiteral("uploadWarningSound"), PK::flag},
                               {QStringLiteral("uploadFailedSound"), PK::flag}}));
}

// One non-date value makes the whole dictionary read empty, even though the panelEdge entry holds
// a date.
TEST_F(AppSettingsTest, ADictionaryHoldingANonDateReadsEmptyAndIsReplacedOnTheNextStamp) {
  auto settings = makeSettings();
  const QVariantMap mixed{{QStringLiteral("panelEdge"), clock.now()},
                          {QStringLiteral("uploadFailedSound"), 5}};
  defaults.set(QStringLiteral("preferenceChanges"), mixed);
  defaults.set(QStringLiteral("deletedUploaders"), mixed);
  EXPECT_TRUE(settings->readPreferenceChanges().isEmpty());
  EXPECT_TRUE(settings->readDeletedUploaders().isEmpty());

  defaults.set(QStringLiteral("preferenceChanges"), QStringLiteral("not a dictionary"));
  EXPECT_TRUE(settings->readPreferenceChanges().isEmpty());

  // Because the old dictionary read as empty, the next stamp replaces it instead of merging,
  // leaving only automaticUpdates.
  settings->setAutomaticUpdates(true);
  EXPECT_EQ(settings->readPreferenceChanges(),
            (AppSettings::DatedKeys{{QStringLiteral("automaticUpdates"), clock.now()}}));
}

TEST_F(AppSettingsTest, TombstonesAreKeptForAYear) {
  auto settings = makeSettings();
  const QDateTime now = clock.now();
  // With the default one-year lifetime, 364 days and one second under 365 days are kept. Exactly
  // 365 and 366 days are dropped, so an entry as old as the lifetime expires.
  const AppSettings::DatedKeys tombstones{
      {QStringLiteral("A0000000-0000-0000-0000-000000000364"), now.addDays(-364)},
      {QStringLiteral("A0000000-0000-0000-0000-000000000365"), now.addDays(-365)},
      {QStringLiteral("A0000000-0000-0000-0000-000000000366"), now.addDays(-366)},
      {QStringLiteral("A0000000-0000-0000-0000-000000000000"), now.addSecs(-365 * 86'400 + 1)},
  };

  // Expired entries are pruned when writing, and nothing is posted.
  settings->writeDeletedUploaders(tombstones);

  EXPECT_EQ(settings->readDeletedUploaders(),
            (AppSettings::DatedKeys{
                {QStringLiteral("A0000000-0000-0000-0000-000000000364"), now.addDays(-364)},
                {QStringLiteral("A0000000-0000-0000-0000-000000000000"), now.addSecs(-365 * 86'400 + 1)}}));
  EXPECT_TRUE(signals.posted().isEmpty());

  clock.advance(kOneDay * 2);
  // Two days on, the survivors are at 366 days and at two days less one second past a year, so
  // both go. An empty map is still stored.
  settings->writeDeletedUploaders(settings->readDeletedUploaders());
  EXPECT_TRUE(settings->readDeletedUploaders().isEmpty());
  EXPECT_EQ(defaults.object(QStringLiteral("deletedUploaders")), QVariant(QVariantMap()))
      << "written even when empty";
}

TEST_F(AppSettingsTest, TheTombstoneLifetimeCanBeShortened) {
  // The fourth argument sets the lifetime. At 10 seconds, an entry exactly 10 seconds old expires
  // and one 9 seconds old stays.
  AppSettings settings(defaults, signals, clock, 10s);
  settings.writeDeletedUploaders(
      {{QStringLiteral("old"), clock.now().addSecs(-10)}, {QStringLiteral("new"), clock.now().addSecs(-9)}});
  EXPECT_EQ(settings.readDeletedUploaders().keys(), QStringList{QStringLiteral("new")});
}

// Returns the first ready connection in list order. With none ready it returns the first
// connection, and with an empty list nullopt. ftp is ready here because it has an endpoint.
TEST_F(AppSettingsTest, FirstReadyUploaderPrefersTheFirstConfiguredConnection) {
  defaults.set(QStringLiteral("accountState"),
               AccountState::signedIn(QStringLiteral("a@b.c"), false).toJson());
  UploaderConfig ftp(Kind::ftp);
  ftp.endpoint = QStringLiteral("ftp.example.com");
  UploaderConfig icloud(Kind::icloud);
  auto settings = makeSettings();
  const UploaderConfig own = settings->uploaders().first();

  settings->setUploaders({own, icloud, ftp});
  // Signed in with the second argument false, the own service is not ready, and with no
  // icloudState stored iCloud is not ready.
  EXPECT_EQ(settings->firstReadyUploader(), ftp) << "unsubscribed, iCloud never checked";

  // An empty stored icloudState makes iCloud ready, so it now wins over the later ftp.
  defaults.set(QStringLiteral("icloudState"), QString());
  EXPECT_EQ(settings->firstReadyUploader(), icloud);

  defaults.set(QStringLiteral("accountState"),
               AccountState::signedIn(QStringLiteral("a@b.c"), true).toJson());
  // Only the stored account state changed, so it is read at each call.
  EXPECT_EQ(settings->firstReadyUploader(), own) << "the account state is read afresh";

  defaults.set(QStringLiteral("accountState"), AccountState::signedOut().toJson());
  // A non-empty icloudState message makes iCloud not ready.
  defaults.set(QStringLiteral("icloudState"), QStringLiteral("Signed out of iCloud."));
  settings->setUploaders({own, icloud, UploaderConfig(Kind::dropbox)});
  EXPECT_EQ(settings->firstReadyUploader(), own) << "nothing ready: the first connection";

  settings->setUploaders({});
  EXPECT_EQ(settings->firstReadyUploader(), std::nullopt);
}

TEST(PanelEdge, RawValuesInOrder) {
  // kAllPanelEdges lists left, top and right in that order; raw text and parsing round-trip for
  // each.
  const char* raws[] = {"left", "top", "right"};
  for (std::size_t i = 0; i < std::size(raws); ++i) {
    EXPECT_EQ(rawValue(kAllPanelEdges[i]), QString::fromLatin1(raws[i]));
    EXPECT_EQ(panelEdgeFromStoredText(QString::fromLatin1(raws[i])), kAllPanelEdges[i]);
  }
  EXPECT_EQ(panelEdgeFromStoredText(std::nullopt), PanelEdge::left);
}

// The frame is 384 points deep and extends 30 points past the chosen edge. Its length along the
// edge is 181 for two tiles, 441 for six and 701 for ten, so each tile adds 65 points. It is
// centred on that edge's midpoint.
TEST(PanelEdge, FrameSizedForTheTilesThatFitHalfTheEdge) {
  const QRectF laptop(0, 0, 1440, 875);
  const QRectF offset(100, 50, 1440, 875);
  const QRectF shallow(0, 0, 1440, 100);
  const struct {
    const char* label;
    PanelEdge edge;
    QRectF screen;
    QRectF expected;
  } table[] = {
      // Along 875 points: six tiles, 441 points long, centred on the edge and 30 points past it.
      {"left", PanelEdge::left, laptop, QRectF(-30, 437.5 - 220.5, 384, 441)},
      {"left, moved screen", PanelEdge::left, offset, QRectF(70, 487.5 - 220.5, 384, 441)},
      {"right", PanelEdge::right, laptop, QRectF(1440 + 30 - 384, 437.5 - 220.5, 384, 441)},
      // Along 1440 points: ten tiles, 701 points long.
      {"top", PanelEdge::top, laptop, QRectF(720 - 350.5, 875 + 30 - 384, 701, 384)},
      {"top, moved screen", PanelEdge::top, offset, QRectF(820 - 350.5, 925 + 30 - 384, 701, 384)},
      // Never fewer than two tiles.
      {"left, 100 high", PanelEdge::left, shallow, QRectF(-30, 50 - 90.5, 384, 181)},
      {"right, 10 high", PanelEdge::right, QRectF(0, 0, 1440, 10), QRectF(1086, 5 - 90.5, 384, 181)},
  };
  for (const auto& row : table) {
    SCOPED_TRACE(row.label);
    // Each coordinate is compared separately so a failure names the coordinate that differs.
    const QRectF frame = panelFrame(row.edge, row.screen);
    EXPECT_DOUBLE_EQ(frame.x(), row.expected.x());
    EXPECT_DOUBLE_EQ(frame.y(), row.expected.y());
    EXPECT_DOUBLE_EQ(frame.width(), row.expected.width());
    EXPECT_DOUBLE_EQ(frame.height(), row.expected.height());
  }
}

}  // namespace
}  // namespace pm
