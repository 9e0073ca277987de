/*
 * Checks merge, hasSameContent and differingParts on sync payloads, always with this computer's
 * payload as the first argument and the pulled copy as the second. Connections are matched by id.
 * A connection, its credentials, each tombstone and each preference win by their own dates, and an
 * equal date keeps this computer's side. Table suites feed rows built by the entry, withEntries
 * and dated helpers. Other tests check that the unread JSON parts are carried over and that
 * payloads are compared the way they are stored.
 */
#include <QJsonArray>
#include <QJsonObject>
#include <QTimeZone>
#include <QUuid>

#include <gtest/gtest.h>

#include "SyncTestDay.h"
#include "../core/UploaderConfigPrinting.h"
#include "SyncPayloadPrinting.h"
#include "core/Identifiers.h"
#include "sync/SyncMerge.h"

namespace pm {
namespace {

// Two fixed, distinct ids: rows use kA to put the same connection on both sides and kB to add a
// second connection.
const QUuid kA = QUuid::fromString(QStringLiteral("11111111-1111-1111-1111-111111111111"));
const QUuid kB = QUuid::fromString(QStringLiteral("22222222-2222-2222-2222-222222222222"));

// Builds a bare customS3 connection with only its id, name and date set. The three later SyncEntry
// fields stay nullopt, so the credentials date is unset unless a caller sets it, as dated does.
SyncEntry entry(const QUuid& id, const QString& name, const QDateTime& updatedAt,
                std::optional<S3Credentials> credentials = std::nullopt) {
  UploaderConfig config(UploaderConfig::Kind::customS3);
  config.id = id;
  config.name = name;
  config.updatedAt = updatedAt;
  return SyncEntry{config, std::move(credentials), std::nullopt, std::nullopt, std::nullopt};
}

// Keeps payload order, so a row's expected list also checks the order merge produces:
// sortedOldestFirst expects "older" before "newer".
QStringList names(const SyncPayload& payload) {
  QStringList list;
  for (const SyncEntry& e : payload.uploaders) list.append(e.config.name);
  return list;
}

// One merge case. local is this computer's payload, other is the pulled one, and kept holds the
// names merge must return, in order. name becomes the gtest case name through the lambda at the
// instantiation.
struct ConnectionRow {
  const char* name;
  SyncPayload local;
  SyncPayload other;
  QStringList kept;
};

class MergeConnections : public ::testing::TestWithParam<ConnectionRow> {};

// The argument order matters: ties go to the first payload, which is how sameDateDifferentNames
// keeps "local".
TEST_P(MergeConnections, KeepsTheLaterChangeAndThisComputersOnEqualDates) {
  const ConnectionRow& row = GetParam();
  EXPECT_EQ(names(merge(row.local, row.other)), row.kept);
}

// deleted defaults to empty, so a payload built only from entries carries no tombstones.
SyncPayload withEntries(QList<SyncEntry> entries, QMap<QString, QDateTime> deleted = {}) {
  SyncPayload payload;
  payload.uploaders = std::move(entries);
  payload.deleted = std::move(deleted);
  return payload;
}

// Worked cases. A tombstone here at at(10, 0, 0) against an edit there at the same second keeps
// nothing. An edit one second later, at(10, 0, 1), brings the connection back. A tombstone there
// at at(10, 0, 0) removes a local entry dated at(9, 0, 0). An entry stamped distantPast survives
// because no tombstone names it. With nothing on the other side, entries dated at(11, 0, 0) and
// at(9, 0, 0) come back oldest first.
INSTANTIATE_TEST_SUITE_P(
    Rows, MergeConnections,
    ::testing::Values(ConnectionRow{"sameDateDifferentNames",
                                    withEntries({entry(kA, "local", at(10, 0, 0))}),
                                    withEntries({entry(kA, "remote", at(10, 0, 0))}),
                                    {"local"}},
                      ConnectionRow{"laterRemote",
                                    withEntries({entry(kA, "local", at(10, 0, 0))}),
                                    withEntries({entry(kA, "remote", at(10, 0, 1))}),
                                    {"remote"}},
                      ConnectionRow{"laterLocal",
                                    withEntries({entry(kA, "local", at(10, 0, 2))}),
                                    withEntries({entry(kA, "remote", at(10, 0, 1))}),
                                    {"local"}},
                      ConnectionRow{"deletedAtTheSameSecond",
                                    withEntries({}, {{uuidText(kA), at(10, 0, 0)}}),
                                    withEntries({entry(kA, "edited", at(10, 0, 0))}),
                                    {}},
                      ConnectionRow{"editedAfterTheDeletion",
                                    withEntries({}, {{uuidText(kA), at(10, 0, 0)}}),
                                    withEntries({entry(kA, "edited", at(10, 0, 1))}),
                                    {"edited"}},
                      ConnectionRow{"remoteTombstoneRemovesLocal",
                                    withEntries({entry(kA, "local", at(9, 0, 0))}),
                                    withEntries({}, {{uuidText(kA), at(10, 0, 0)}}),
                                    {}},
                      // Stored without a date and deleted nowhere: it must survive.
                      ConnectionRow{"undatedWithoutTombstone",
                                    withEntries({entry(kA, "undated", UploaderConfig::distantPast())}),
                                    withEntries({}),
                                    {"undated"}},
                      ConnectionRow{
                          "sortedOldestFirst",
                          withEntries({entry(kA, "newer", at(11, 0, 0)), entry(kB, "older", at(9, 0, 0))}),
                          withEntries({}),
                          {"older", "newer"}}),
    [](const ::testing::TestParamInfo<ConnectionRow>& info) { return std::string(info.param.name); });

// Here entry() leaves the credentials dates unset. The remote entry, five seconds newer and
// carrying no keys, wins and is merged without any keys. When the local entry is newer, its own
// keys come with it.
TEST(Merge, TheWinningEntryTravelsWithAllItsCredentials) {
  const S3Credentials localKeys{QStringLiteral("LOCAL"), QStringLiteral("l")};
  const S3Credentials remoteKeys{QStringLiteral("REMOTE"), QStringLiteral("r")};
  const SyncPayload merged = merge(withEntries({entry(kA, "local", at(10, 0, 0), localKeys)}),
                                   withEntries({entry(kA, "remote", at(10, 0, 5))}));
  ASSERT_EQ(merged.uploaders.size(), 1);
  // The streamed text appears only when the expectation fails.
  EXPECT_EQ(merged.uploaders.first().credentials, std::nullopt) << "not the loser's keys";

  const SyncPayload kept = merge(withEntries({entry(kA, "local", at(10, 0, 9), localKeys)}),
                                 withEntries({entry(kA, "remote", at(10, 0, 5), remoteKeys)}));
  EXPECT_EQ(kept.uploaders.first().credentials, localKeys);
}

// keptName comes from whichever connection wins. keptSecret and keptDate come from whichever
// credentials win, judged separately. Every side uses access key "AK", so only the secret shows
// which side's credentials were taken.
struct CredentialRow {
  const char* name;
  SyncEntry local;
  SyncEntry other;
  const char* keptName;
  const char* keptSecret;
  QDateTime keptDate;
};

// Entry with credentials whose secret is `secret`. nullopt leaves credentialsUpdatedAt unset, and
// the rows then count the connection's own date as the credentials date.
SyncEntry dated(const char* name, const QDateTime& updatedAt, const char* secret,
                std::optional<QDateTime> credentialsUpdatedAt) {
  SyncEntry made =
      entry(kA, name, updatedAt, S3Credentials{QStringLiteral("AK"), QString::fromLatin1(secret)});
  made.credentialsUpdatedAt = std::move(credentialsUpdatedAt);
  return made;
}

class MergeCredentials : public ::testing::TestWithParam<CredentialRow> {};

// kept.credentials is dereferenced without a check, which relies on every row giving both sides
// credentials.
TEST_P(MergeCredentials, TakesTheConnectionAndItsCredentialsEachByItsOwnDate) {
  const CredentialRow& row = GetParam();
  const SyncPayload merged = merge(withEntries({row.local}), withEntries({row.other}));
  ASSERT_EQ(merged.uploaders.size(), 1);
  const SyncEntry& kept = merged.uploaders.first();
  EXPECT_EQ(kept.config.name, QString::fromLatin1(row.keptName));
  EXPECT_EQ(kept.credentials->secretAccessKey, QString::fromLatin1(row.keptSecret));
  EXPECT_EQ(kept.credentialsUpdatedAt, row.keptDate);
}

// Trace of undatedThereButOlderThanTheRenewalHere. The other side's undated credentials count as
// its connection date at(10, 2, 0). The local renewal at(10, 3, 0) is later, so the result is name
// "b" with secret "mine". In the last row, the local undated credentials count as at(10, 1, 0),
// which beats the other side's at(10, 0, 0). So "mine" travels with the newer connection "b", and
// its date becomes explicit.
INSTANTIATE_TEST_SUITE_P(
    Rows, MergeCredentials,
    ::testing::Values(
        CredentialRow{"renewedHereBeforeTheEditThere", dated("old", at(10, 0, 0), "renewed", at(10, 1, 0)),
                      dated("new", at(10, 2, 0), "first", at(10, 0, 0)), "new", "renewed", at(10, 1, 0)},
        CredentialRow{"renewedHereAfterTheEditThere", dated("old", at(10, 0, 0), "renewed", at(10, 3, 0)),
                      dated("new", at(10, 2, 0), "first", at(10, 0, 0)), "new", "renewed", at(10, 3, 0)},
        CredentialRow{"renewedThereAfterTheEditHere", dated("new", at(10, 2, 0), "first", at(10, 0, 0)),
                      dated("old", at(10, 0, 0), "renewed", at(10, 3, 0)), "new", "renewed", at(10, 3, 0)},
        CredentialRow{"sameCredentialDateKeepsThisComputers", dated("a", at(10, 0, 0), "mine", at(10, 1, 0)),
                      dated("a", at(10, 0, 0), "theirs", at(10, 1, 0)), "a", "mine", at(10, 1, 0)},
        // An entry an earlier version wrote: its connection's date is its credentials' too.
        CredentialRow{"undatedThereAndLater", dated("a", at(10, 0, 0), "mine", at(10, 1, 0)),
                      dated("b", at(10, 2, 0), "theirs", std::nullopt), "b", "theirs", at(10, 2, 0)},
        CredentialRow{"undatedThereButOlderThanTheRenewalHere",
                      dated("a", at(10, 0, 0), "mine", at(10, 3, 0)),
                      dated("b", at(10, 2, 0), "theirs", std::nullopt), "b", "mine", at(10, 3, 0)},
        CredentialRow{"undatedOnBothSides", dated("a", at(10, 0, 0), "mine", std::nullopt),
                      dated("b", at(10, 2, 0), "theirs", std::nullopt), "b", "theirs", at(10, 2, 0)},
        // Dated before the later connection replaces the undated one's record.
        CredentialRow{"undatedHereAndOlderThanTheEditThere", dated("a", at(10, 1, 0), "mine", std::nullopt),
                      dated("b", at(10, 2, 0), "theirs", at(10, 0, 0)), "b", "mine", at(10, 1, 0)}),
    [](const ::testing::TestParamInfo<CredentialRow>& info) { return std::string(info.param.name); });

// Only the connection's own date is weighed against the tombstone. Its at(10, 0, 0) is older than
// the deletion at at(10, 2, 0), so credentials renewed at(10, 5, 0) do not keep it.
TEST(Merge, ARenewalAfterADeletionDoesNotBringTheConnectionBack) {
  const SyncPayload merged = merge(withEntries({dated("a", at(10, 0, 0), "renewed", at(10, 5, 0))}),
                                   withEntries({}, {{uuidText(kA), at(10, 2, 0)}}));
  EXPECT_TRUE(merged.uploaders.isEmpty());
}

// Trace: for kA the local tombstone at(10, 0, 0) beats at(9, 0, 0), and for kB the other's at(11,
// 0, 0) wins. panelEdge has equal dates, so "left" stays. uploadFailedSound is one second later
// there, so that whole SyncPref, date included, replaces this one. uploadWarningSound exists on
// one side only and is taken as is.
TEST(Merge, TombstonesAndPreferencesTakeStrictlyLaterDates) {
  SyncPayload local;
  local.deleted = {{uuidText(kA), at(10, 0, 0)}, {uuidText(kB), at(10, 0, 0)}};
  local.preferences = {{QStringLiteral("panelEdge"), SyncPref{QStringLiteral("left"), at(10, 0, 0)}},
                       {QStringLiteral("uploadFailedSound"), SyncPref{QStringLiteral("true"), at(10, 0, 0)}}};
  SyncPayload other;
  other.deleted = {{uuidText(kA), at(9, 0, 0)}, {uuidText(kB), at(11, 0, 0)}};
  other.preferences = {
      {QStringLiteral("panelEdge"), SyncPref{QStringLiteral("top"), at(10, 0, 0)}},
      {QStringLiteral("uploadFailedSound"), SyncPref{QStringLiteral("false"), at(10, 0, 1)}},
      {QStringLiteral("uploadWarningSound"), SyncPref{QStringLiteral("false"), at(8, 0, 0)}}};
  const SyncPayload merged = merge(local, other);
  EXPECT_EQ(merged.deleted.value(uuidText(kA)), at(10, 0, 0));
  EXPECT_EQ(merged.deleted.value(uuidText(kB)), at(11, 0, 0));
  EXPECT_EQ(merged.preferences.value(QStringLiteral("panelEdge")).value, QStringLiteral("left"))
      << "the same second keeps this computer's value";
  EXPECT_EQ(merged.preferences.value(QStringLiteral("uploadFailedSound")),
            (SyncPref{QStringLiteral("false"), at(10, 0, 1)}));
  EXPECT_EQ(merged.preferences.value(QStringLiteral("uploadWarningSound")).value, QStringLiteral("false"));
}

// hasSameContent ignores entry order, but differingParts still names "connections" for a reorder,
// so the two functions answer different questions. Keys alone, or a credentials date equal to the
// connection's date, do not count as a change. A later credentials date does.
TEST(Merge, SameContentIgnoresOrderAndCredentialsButNotTheirDates) {
  const SyncPayload one = withEntries({entry(kA, "a", at(10, 0, 0)), entry(kB, "b", at(10, 0, 0))});
  SyncPayload reordered = withEntries({entry(kB, "b", at(10, 0, 0)), entry(kA, "a", at(10, 0, 0))});
  EXPECT_TRUE(hasSameContent(one, reordered));
  EXPECT_EQ(differingParts(one, reordered), QStringList{QStringLiteral("connections")});

  reordered.uploaders[0].credentials = S3Credentials{QStringLiteral("K"), QStringLiteral("S")};
  EXPECT_TRUE(hasSameContent(one, reordered));
  reordered.uploaders[0].credentialsUpdatedAt = at(10, 0, 0);
  EXPECT_TRUE(hasSameContent(one, reordered)) << "undated, the connection's date is the credentials'";
  reordered.uploaders[0].credentialsUpdatedAt = at(10, 0, 1);
  EXPECT_FALSE(hasSameContent(one, reordered)) << "newer credentials are worth storing";
  EXPECT_EQ(differingParts(one, reordered), QStringList{QStringLiteral("connections")});

  SyncPayload renamed = one;
  renamed.uploaders[1].config.name = QStringLiteral("c");
  EXPECT_FALSE(hasSameContent(one, renamed));

  // One added preference and one added tombstone yield two parts, listed as "deletions" then
  // "preferences".
  SyncPayload redated = one;
  redated.preferences.insert(QStringLiteral("panelEdge"), SyncPref{QStringLiteral("top"), at(10, 0, 0)});
  redated.deleted.insert(uuidText(kB), at(9, 0, 0));
  EXPECT_FALSE(hasSameContent(one, redated));
  EXPECT_EQ(differingParts(one, redated),
            (QStringList{QStringLiteral("deletions"), QStringLiteral("preferences")}));
}

// The unread parts from either side are carried into the result. The other side's copy of the
// local unread uploader is held once, its number is appended, and its unread tombstone, preference
// and other keys are copied because this side has none.
TEST(Merge, KeepsWhatEitherSideHoldsUnreadAndComparesAsStored) {
  SyncPayload local = withEntries({entry(kA, "a", at(10, 0, 0))}, {{uuidText(kB), at(10, 0, 0)}});
  local.unread.uploaders = {QJsonValue(QJsonObject{{QStringLiteral("config"), QStringLiteral("mine")}})};
  SyncPayload other;
  other.unread.uploaders = {QJsonValue(7), local.unread.uploaders.first()};
  other.unread.deleted = {{uuidText(kB), QStringLiteral("2024-02-20T09:00:00.5Z")}};
  other.unread.preferences = {{QStringLiteral("panelEdge"), QJsonValue(true)}};
  other.unread.others = {{QStringLiteral("folders"), QJsonArray{1}}};

  const SyncPayload merged = merge(local, other);
  // This computer's unread uploaders come first, followed by the other's that are not already
  // held.
  EXPECT_EQ(merged.unread.uploaders, (QList<QJsonValue>{local.unread.uploaders.first(), QJsonValue(7)}));
  EXPECT_EQ(merged.unread.deleted, other.unread.deleted);
  EXPECT_EQ(merged.unread.preferences, other.unread.preferences);
  EXPECT_EQ(merged.unread.others, other.unread.others);
  EXPECT_EQ(merged.deleted.value(uuidText(kB)), at(10, 0, 0)) << "this computer keeps its readable tombstone";

  // The readable tombstone is stored as the unread one it stands beside: a copy without it is no
  // different, so pulling it again stores nothing.
  SyncPayload stored = merged;
  // Dropping the readable tombstone while the unread one for the same id remains leaves the
  // content unchanged.
  stored.deleted.remove(uuidText(kB));
  EXPECT_TRUE(hasSameContent(merged, stored));
  // Once both forms are gone the id has no tombstone at all, so the payloads differ, in
  // "deletions" only.
  stored.unread.deleted.clear();
  EXPECT_FALSE(hasSameContent(merged, stored));
  EXPECT_EQ(differingParts(merged, stored), QStringList{QStringLiteral("deletions")});
}

}  // namespace
}  // namespace pm
