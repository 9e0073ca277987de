#include "BoxPage.h"

#include <QDateTime>
#include <QLocale>

#include <algorithm>

#include "Attachment.h"
#include "BoxPlace.h"
#include "DevStore.h"
#include "TypedPassword.h"
#include "platform/DataSizeText.h"
#include "upload/BoxManifest.h"
#include "upload/S3Signer.h"

namespace pm::dev {

namespace {

struct Found {
  StoredBox box;
  // Where its files are, with the key pair that signs their links; nothing once its owner withdrew it, or
  // moved it elsewhere while the box kept no keys of its own.
  std::optional<QJsonObject> connector;
  bool withdrawn = false;
};

QString text(const QJsonObject& object, const char* key) { return object.value(QLatin1String(key)).toString(); }

std::optional<Found> find(const DevStore& store, const QString& boxID) {
  return store.read([&](StoreTransaction& transaction) -> std::optional<Found> {
    std::optional<StoredBox> box = transaction.box(boxID);
    if (!box) return std::nullopt;
    const std::optional<QJsonObject> connector =
        transaction.heldConnector(text(box->registration, "connectorId"));
    if (!connector) return Found{*std::move(box), std::nullopt, true};
    std::optional<QJsonObject> placed = placedConnector(*box, *connector);
    return Found{*std::move(box), std::move(placed), false};
  });
}

QString countOfFiles(qint64 count) {
  return count == 1 ? QStringLiteral("1 file") : QStringLiteral("%1 files").arg(count);
}

QString kindName(const StoredBox& box) {
  return text(box.registration, "kind") == QLatin1String("r2") ? QStringLiteral("R2") : QStringLiteral("S3");
}

// Where the files lie: "in the S3 bucket <code>photos</code> at <code>https://…</code>".
QString where(const StoredBox& box, const QJsonObject& connector) {
  return QStringLiteral("in the %1 bucket <code>%2</code> at <code>%3</code>")
      .arg(kindName(box), text(connector, "bucket").toHtmlEscaped(), text(connector, "endpoint").toHtmlEscaped());
}

QString passwordForm(const QString& boxID) {
  return QStringLiteral(
             "<form method=\"post\" action=\"/b/%1\"><p><label>Password "
             "<input type=\"password\" name=\"password\" autocomplete=\"off\" autofocus required></label> "
             "<button type=\"submit\">Show the Files</button></p></form>")
      .arg(QString::fromLatin1(QUrl::toPercentEncoding(boxID)).toHtmlEscaped());
}

Reply nowhere() {
  return Reply::page(404, QStringLiteral("No such box"), QStringLiteral("<p>This link leads nowhere.</p>"));
}

// The owner has `done` something to the connection to the box's bucket that ends what its link can fetch.
Reply endedByTheOwner(const QString& title, const QString& done) {
  return Reply::page(410, title,
                     QStringLiteral("<p>The owner of these files has %1, so this link cannot fetch them any "
                                    "more. Ask them to share the files again.</p>")
                         .arg(done));
}

Reply withdrawn(const StoredBox& box) {
  return endedByTheOwner(
      QStringLiteral("No longer shared"),
      QStringLiteral("withdrawn this service's access to their %1 bucket").arg(kindName(box)));
}

// A box that kept no keys of its own (registered before boxes did) whose connector now points at another
// bucket: the keys the connector has now are that bucket's, and links to this box's files signed with them
// would be refused.
Reply moved(const StoredBox& box) {
  return endedByTheOwner(
      QStringLiteral("Connection moved"),
      QStringLiteral("since moved their %1 connection to another bucket").arg(kindName(box)));
}

// An endpoint stored before the service refused those that are no web address.
Reply unusableAddress() {
  return Reply::page(
      500, QStringLiteral("Unusable address"),
      QStringLiteral("<p>The address of the bucket these files are in is not a web address, so "
                     "this link cannot fetch them. Ask the owner to share the files again.</p>"));
}

Reply unreadable() {
  return Reply::page(500, QStringLiteral("Unreadable box"),
                     QStringLiteral("<p>The list of files behind this link cannot be read, so the link cannot "
                                    "open them.</p>"));
}

// Why the page of a box found cannot list its files, whatever the password: nothing when it can.
std::optional<Reply> unreachable(const Found& found) {
  if (!found.connector) return found.withdrawn ? withdrawn(found.box) : moved(found.box);
  if (!isWebEndpoint(text(*found.connector, "endpoint"))) return unusableAddress();
  return std::nullopt;
}

// How long a recipient is asked to wait when every place for a derivation stays taken.
constexpr std::chrono::seconds kBusyRetry{5};

// A box that takes no password until `again`, for the reason `sentence` gives ("… in %1.").
Reply tooMany(const QString& sentence, PasswordAttempts::Clock::time_point again) {
  const auto wait = std::chrono::ceil<std::chrono::minutes>(again - PasswordAttempts::Clock::now());
  const qint64 minutes = std::max<qint64>(1, wait.count());
  Reply reply = Reply::page(429, QStringLiteral("Too many tries"),
                            QStringLiteral("<p>%1</p>")
                                .arg(sentence.arg(minutes == 1 ? QStringLiteral("a minute")
                                                               : QStringLiteral("%1 minutes").arg(minutes))));
  reply.headers.insert("Retry-After", QByteArray::number(minutes * 60));
  return reply;
}

// Compares every character, so the time taken tells nothing of where two hashes differ.
bool sameText(const QString& a, const QString& b) {
  if (a.size() != b.size()) return false;
  char16_t difference = 0;
  for (qsizetype i = 0; i < a.size(); ++i) difference |= a[i].unicode() ^ b[i].unicode();
  return difference == 0;
}

// The file's key below the box's folder, which tells apart files of one name in different folders.
QString shownPath(const PMRM1::File& file, const QString& prefix) {
  if (!prefix.isEmpty() && file.path.startsWith(prefix) && file.path.size() > prefix.size())
    return file.path.sliced(prefix.size());
  return file.path;
}

// A GET of the file's object signed as the agent signs its uploads, saved under the file's name.
std::optional<QUrl> downloadLink(const QJsonObject& connector, const PMRM1::File& file, const QDateTime& now) {
  const std::optional<QUrl> object = S3Signer::objectURL(text(connector, "endpoint"), text(connector, "bucket"), file.path);
  if (!object || !isWebAddress(*object)) return std::nullopt;
  const QString region = text(connector, "region");
  const S3Signer signer(text(connector, "accessKeyId"), text(connector, "secretAccessKey"),
                        region.isEmpty() ? QStringLiteral("auto") : region);
  const S3Signer::QueryItems query{
      {QStringLiteral("response-content-disposition"), QString::fromLatin1(attachment(file.name))}};
  return signer.presign(QStringLiteral("GET"), *object, query,
                        std::chrono::seconds(BoxPage::kLinkLifetime).count(), now);
}

Reply listing(const StoredBox& box, const QJsonObject& connector, const PMRM1::Manifest& manifest) {
  const QString prefix = text(box.registration, "prefix");
  const QDateTime now = QDateTime::currentDateTimeUtc();
  // By path, so the files of one folder stand together whatever order they went up in.
  QList<std::pair<QString, PMRM1::File>> files;
  for (const PMRM1::File& file : manifest.files) files.append({shownPath(file, prefix), file});
  std::stable_sort(files.begin(), files.end(), [](const auto& a, const auto& b) {
    return a.first.compare(b.first, Qt::CaseInsensitive) < 0;
  });
  QString rows;
  for (const auto& [path, file] : std::as_const(files)) {
    const QString shown = path.toHtmlEscaped();
    const std::optional<QUrl> link = downloadLink(connector, file, now);
    rows += QStringLiteral("<tr><td>%1</td><td>%2</td></tr>")
                .arg(link ? QStringLiteral("<a href=\"%1\">%2</a>")
                                .arg(link->toString(QUrl::FullyEncoded).toHtmlEscaped(), shown)
                          : shown + QStringLiteral(" (its address cannot be signed)"),
                     dataSizeText(file.size, QLocale::c()));
  }
  Reply reply = Reply::page(
      200, QStringLiteral("Shared files"),
      QStringLiteral("<p>%1 %2, under <code>%3</code>. Each link fetches its file from there and works for "
                     "%4 minutes; enter the password again for new links.</p><table>%5</table>")
          .arg(countOfFiles(manifest.files.size()), where(box, connector), prefix.toHtmlEscaped(),
               QString::number(std::chrono::minutes(BoxPage::kLinkLifetime).count()), rows));
  // The links hold a signature: no cache keeps them.
  reply.headers.insert("Cache-Control", "no-store");
  return reply;
}

}  // namespace

BoxPage::BoxPage(DevStore& store)
    : store_(store),
      attempts_(PasswordAttempts::Limits{.wrong = kTries,
                                         .openings = kOpenings,
                                         .window = kTriesWindow,
                                         .remembered = kLinkLifetime,
                                         .atOnce = kDerivationsAtOnce}) {}

void BoxPage::install(Router& router) {
  router.route("GET", QStringLiteral("/b/([^/]+)"), Router::Access::open,
               [this](const Request& r) { return ask(r); });
  router.route("POST", QStringLiteral("/b/([^/]+)"), Router::Access::open,
               [this](const Request& r) { return open(r); });
}

Reply BoxPage::ask(const Request& request) {
  const std::optional<Found> found = find(store_, request.captures.value(0));
  if (!found) return nowhere();
  if (std::optional<Reply> refused = unreachable(*found)) return *std::move(refused);
  const qint64 count = found->box.registration.value(QStringLiteral("fileCount")).toInteger();
  return Reply::page(200, QStringLiteral("Shared files"),
                     QStringLiteral("<p>%1 %2, under <code>%3</code>.</p>"
                                    "<p>Enter the password that came with this link to list %4 for download.</p>%5")
                         .arg(countOfFiles(count), where(found->box, *found->connector),
                              text(found->box.registration, "prefix").toHtmlEscaped(),
                              count == 1 ? QStringLiteral("it") : QStringLiteral("them"), passwordForm(found->box.id)));
}

Reply BoxPage::open(const Request& request) {
  const std::optional<Found> found = find(store_, request.captures.value(0));
  if (!found) return nowhere();
  if (std::optional<Reply> refused = unreachable(*found)) return *std::move(refused);
  const StoredBox& box = found->box;

  const QString password = typedPassword(request.form().value(QStringLiteral("password")));
  if (password.isEmpty()) {
    return Reply::page(400, QStringLiteral("Password needed"),
                       QStringLiteral("<p>Enter the password that came with this link.</p>") +
                           passwordForm(box.id));
  }
  // Counts no try: no box's password is of another length, so such an entry tells nothing of this one's.
  if (password.size() != PMRM1::kPasswordLength) {
    return Reply::page(
        400, QStringLiteral("Not a password"),
        QStringLiteral("<p>That is not a password of this link: the password that came with it "
                       "has %1 letters and digits.</p>")
                .arg(PMRM1::kPasswordLength) +
            passwordForm(box.id));
  }
  const auto sealed = QByteArray::fromBase64Encoding(text(box.registration, "manifest").toLatin1(),
                                                    QByteArray::AbortOnBase64DecodingErrors);
  const std::optional<PMRM1::Header> header = sealed ? PMRM1::readHeader(sealed.decoded) : std::nullopt;
  // A count above the agent's own would make every try cost more than the limit reckons with.
  if (!header || header->iterations > PMRM1::kIterations) return unreadable();

  const QString verifier = text(box.registration, "verifierHash");
  // What the box was sealed with goes into what tells entries apart: a box sealed anew opens with its own.
  const QByteArray entry =
      verifier.toLatin1() + '\0' + sealed.decoded.left(PMRM1::kHeaderBytes) + '\0' + password.toUtf8();
  const PasswordAttempts::Result attempt = attempts_.attempt(
      box.id, entry, [&] { return PMRM1::deriveKey(password, header->salt, header->iterations); },
      [&](const QByteArray& derived) { return sameText(PMRM1::verifierHash(derived), verifier); });
  switch (attempt.outcome) {
    case PasswordAttempts::Outcome::opened:
      break;
    case PasswordAttempts::Outcome::unreadable:
      return unreadable();
    case PasswordAttempts::Outcome::wrong: {
      const bool one = box.registration.value(QStringLiteral("fileCount")).toInteger() == 1;
      return Reply::page(
          403, QStringLiteral("Wrong password"),
          QStringLiteral("<p>This password does not open %1. Check it against the one that came "
                         "with the link.</p>")
                  .arg(one ? QStringLiteral("this file") : QStringLiteral("these files")) +
              passwordForm(box.id));
    }
    case PasswordAttempts::Outcome::tooManyWrong:
      return tooMany(
          QStringLiteral("This link has been given too many wrong passwords. It takes another in %1."),
          attempt.again);
    case PasswordAttempts::Outcome::tooManyOpenings:
      return tooMany(QStringLiteral("This link has been opened too many times in a short while. It takes its "
                                    "password again in %1."),
                     attempt.again);
    case PasswordAttempts::Outcome::busy: {
      Reply reply =
          Reply::page(429, QStringLiteral("Busy"),
                      QStringLiteral("<p>This service is checking other passwords at the moment. Try "
                                     "again in a few seconds.</p>"));
      reply.headers.insert("Retry-After", QByteArray::number(kBusyRetry.count()));
      return reply;
    }
  }
  const std::optional<PMRM1::Manifest> manifest = PMRM1::open(sealed.decoded, attempt.derived);
  if (!manifest) return unreadable();
  return listing(box, *found->connector, *manifest);
}

}  // namespace pm::dev
