/*
 * Emulates the Google Drive and OAuth token endpoints for tests over an httplib server. Each
 * request becomes a FakeRequest and goes through handle(). handle() logs it and returns any
 * scripted answer through exchanges_; otherwise it routes into an in-memory model of files keyed
 * by id, resumable upload sessions and issued tokens. mutex_ guards all of this, and token,
 * findFiles, newID and now expect the caller to hold it. Files store only their parent id, so
 * pathOf() rebuilds a path by walking up the parents.
 */
#include "FakeGoogle.h"

#include <httplib.h>

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>
#include <QUrlQuery>

namespace pm::test {

namespace {

// A compact JSON answer with a Content-Type header and no delay.
FakeGoogle::Answer json(int status, const QJsonObject& object) {
  return {status, QJsonDocument(object).toJson(QJsonDocument::Compact), {{"Content-Type", "application/json"}}, {}};
}

// The decoded pairs of a query or form ("+" is a space in forms, a plus sign in queries).
QMap<QString, QString> decodedPairs(const QString& text, bool plusIsSpace) {
  QMap<QString, QString> pairs;
  // Each piece is split at its first "=": "x=a=b" gives x = "a=b", a piece with no "=" gives an
  // empty value, and a repeated name keeps its last value.
  for (const QString& piece : text.split(QLatin1Char('&'), Qt::SkipEmptyParts)) {
    QString name = piece.section(QLatin1Char('='), 0, 0);
    QString value = piece.section(QLatin1Char('='), 1);
    // Plus signs are replaced before decoding, so an encoded %2B still decodes to a plus sign.
    if (plusIsSpace) value.replace(QLatin1Char('+'), QLatin1Char(' '));
    pairs.insert(QUrl::fromPercentEncoding(name.toUtf8()), QUrl::fromPercentEncoding(value.toUtf8()));
  }
  return pairs;
}

// The text of a quoted Drive query string starting at `from` (just after the opening quote), with the
// backslash escapes undone; nothing when the quote never closes.
std::optional<QString> quoted(const QString& query, qsizetype from) {
  QString out;
  for (qsizetype i = from; i < query.size(); ++i) {
    // A backslash takes the next character as it is, so for the text a\'b' this returns a'b. A
    // backslash at the very end is kept as plain text.
    if (query[i] == QLatin1Char('\\') && i + 1 < query.size()) {
      out.append(query[++i]);
    } else if (query[i] == QLatin1Char('\'')) {
      return out;
    } else {
      out.append(query[i]);
    }
  }
  return std::nullopt;
}

}  // namespace

FakeGoogle::FakeGoogle()
    : server_([this](const httplib::Request& raw, httplib::Response& response) {
        // The delay is waited out after handle() has released mutex_, and only then is the answer
        // written.
        const Answer answer = handle(FakeRequest::from(raw));
        server_.pause(answer.delay);
        answer.writeTo(response);
      }) {}

void FakeGoogle::script(QByteArray method, QString pathPrefix, Answer answer, QByteArray bodyContains) {
  std::lock_guard lock(mutex_);
  // exchanges_ does no locking of its own, so every use of it happens under mutex_.
  exchanges_.script(std::move(method), std::move(pathPrefix), std::move(answer), std::move(bodyContains));
}

void FakeGoogle::setEmail(std::optional<QString> email) {
  std::lock_guard lock(mutex_);
  email_ = std::move(email);
}

void FakeGoogle::setUploadBase(QUrl base) {
  std::lock_guard lock(mutex_);
  uploadBase_ = std::move(base);
}

QString FakeGoogle::addFile(const QString& name, const QString& parent, const QString& mimeType, qint64 size) {
  std::lock_guard lock(mutex_);
  const QString id = newID("file");
  // Seeds a file under a fresh id with the parent and MIME type given, created at now().
  files_.insert(id, File{id, name, parent, mimeType, size, now()});
  return id;
}

void FakeGoogle::setNow(QDateTime now) {
  std::lock_guard lock(mutex_);
  now_ = std::move(now);
}

void FakeGoogle::holdUploads(std::chrono::milliseconds delay) {
  std::lock_guard lock(mutex_);
  uploadDelay_ = delay;
}

void FakeGoogle::nameStoredFiles(bool name) {
  std::lock_guard lock(mutex_);
  nameStoredFiles_ = name;
}

void FakeGoogle::answerStatusQueries(QList<Answer> answers) {
  std::lock_guard lock(mutex_);
  statusAnswers_ = std::move(answers);
}

// Reads now_ without locking, so callers here already hold mutex_.
QDateTime FakeGoogle::now() const { return now_.value_or(QDateTime::currentDateTimeUtc()); }

QList<FakeGoogle::Request> FakeGoogle::requests() const {
  std::lock_guard lock(mutex_);
  return exchanges_.requests();
}

QList<FakeGoogle::Request> FakeGoogle::requests(const QString& prefix) const {
  std::lock_guard lock(mutex_);
  return exchanges_.requests(prefix);
}

QList<QMap<QString, QString>> FakeGoogle::tokenForms() const {
  std::lock_guard lock(mutex_);
  return tokenForms_;
}

QList<FakeGoogle::File> FakeGoogle::files() const {
  std::lock_guard lock(mutex_);
  return files_.values();
}

std::optional<FakeGoogle::File> FakeGoogle::file(const QString& id) const {
  std::lock_guard lock(mutex_);
  if (!files_.contains(id)) return std::nullopt;
  return files_.value(id);
}

QString FakeGoogle::pathOf(const QString& id) const {
  std::lock_guard lock(mutex_);
  QStringList pieces;
  QString current = id;
  // Walks up the parents until reaching an id that is not a file, which becomes the first piece. A
  // folder "f" under "root" holding file "a" gives "root/f/a"; an unknown id gives just that id.
  while (files_.contains(current)) {
    pieces.prepend(files_.value(current).name);
    current = files_.value(current).parent;
  }
  pieces.prepend(current);
  return pieces.join(QLatin1Char('/'));
}

int FakeGoogle::tokensIssued() const {
  std::lock_guard lock(mutex_);
  return tokensIssued_;
}

// One counter serves every kind, e.g. "folder-…" and "file-…", so no two ids share a number.
QString FakeGoogle::newID(const char* kind) { return QStringLiteral("%1-%2").arg(QLatin1String(kind)).arg(nextID_++); }

FakeGoogle::Answer FakeGoogle::handle(const Request& request) {
  std::lock_guard lock(mutex_);
  // Scripts come before every route, and record() logs the request whether or not a script answers
  // it.
  if (std::optional<Answer> scripted = exchanges_.record(request)) return *std::move(scripted);

  // A target with no "?" gives an empty query, so there are no parameters.
  const QString query = request.target.section(QLatin1Char('?'), 1);
  const QMap<QString, QString> parameters = decodedPairs(query, false);
  const QJsonObject body = QJsonDocument::fromJson(request.body).object();
  static const QRegularExpression fileRoute(QStringLiteral("^/drive/v3/files/([^/]+)$"));
  static const QRegularExpression sessionRoute(QStringLiteral("^/upload/session/([^/]+)$"));

  // The Drive API lives under "/api", so a test can tell its requests from the token endpoint's.
  const QString route = request.path.startsWith(QLatin1String("/api/")) ? request.path.mid(4) : QString();
  // The token endpoint and the upload-session URLs are matched on the raw path, since route is
  // empty outside /api.
  if (request.method == "POST" && request.path == QLatin1String("/token")) return token(request);
  if (request.method == "GET" && route == QLatin1String("/drive/v3/files")) return findFiles(request, parameters);
  // A POST here creates a folder or other metadata-only entry, with size 0 and the first listed
  // parent.
  if (request.method == "POST" && route == QLatin1String("/drive/v3/files")) {
    const QString id = newID("folder");
    files_.insert(id, File{id, body.value(QStringLiteral("name")).toString(),
                           body.value(QStringLiteral("parents")).toArray().first().toString(),
                           body.value(QStringLiteral("mimeType")).toString(), 0, now()});
    return json(200, {{QStringLiteral("id"), id}});
  }
  if (request.method == "POST" && route == QLatin1String("/upload/drive/v3/files")) {
    const QString id = newID("session");
    sessions_.insert(id, Session{body.value(QStringLiteral("name")).toString(),
                                 body.value(QStringLiteral("parents")).toArray().first().toString(),
                                 {}});
    // When uploadBase_ is set, it replaces the fake's own address in the Location URL.
    const QUrl base = uploadBase_.isEmpty() ? server_.url() : uploadBase_;
    // The session URL lies outside /api, so the uploads are matched on the raw path below.
    const QString location = base.toString() + QStringLiteral("/upload/session/") + id;
    return {200, {}, {{"Location", location.toUtf8()}}, {}};
  }
  if (const auto match = sessionRoute.match(request.path); request.method == "PUT" && match.hasMatch()) {
    if (!sessions_.contains(match.captured(1))) return json(404, {});
    Session& session = sessions_[match.captured(1)];
    const bool statusQuery = request.body.isEmpty() && request.header("Content-Range").startsWith("bytes */");
    if (statusQuery && !statusAnswers_.isEmpty()) return statusAnswers_.takeFirst();
    // Like Drive: a session that stored its file answers with that file, to a status query or another upload.
    if (!session.fileID.isEmpty()) {
      QJsonObject stored{{QStringLiteral("kind"), QStringLiteral("drive#file")},
                         {QStringLiteral("name"), session.name}};
      // A status query always gets the stored file's id; a repeated upload gets it only when
      // nameStoredFiles_ is on.
      if (statusQuery || nameStoredFiles_) stored.insert(QStringLiteral("id"), session.fileID);
      return json(200, stored);
    }
    // 308 reports that nothing has been stored yet.
    if (statusQuery) return {308, {}, {}, {}};
    const QString id = newID("file");
    session.fileID = id;
    // The whole PUT body is the file; its size is the body's length, and it has no MIME type.
    files_.insert(id, File{id, session.name, session.parent, {}, request.body.size(), now()});
    QJsonObject stored{{QStringLiteral("kind"), QStringLiteral("drive#file")}, {QStringLiteral("name"), session.name}};
    if (nameStoredFiles_) stored.insert(QStringLiteral("id"), id);
    Answer answer = json(200, stored);
    answer.delay = uploadDelay_;
    return answer;
  }
  if (const auto match = fileRoute.match(route); request.method == "DELETE" && match.hasMatch()) {
    // The id comes from /drive/v3/files/<id>; a removed file gets 204 and an unknown id gets 404.
    return files_.remove(match.captured(1)) > 0 ? Answer{204, {}, {}, {}} : json(404, {});
  }
  if (request.method == "GET" && route == QLatin1String("/drive/v3/about")) {
    // With no email set, the user object is empty rather than missing.
    if (!email_) return json(200, {{QStringLiteral("user"), QJsonObject{}}});
    return json(200, {{QStringLiteral("user"), QJsonObject{{QStringLiteral("emailAddress"), *email_}}}});
  }
  return json(404, {{QStringLiteral("error"), QJsonObject{{QStringLiteral("message"), QStringLiteral("no such route")}}}});
}

// The form is recorded even when the grant is refused, but only the two accepted grants raise the
// counter. "access-N" and "renewed-N" share that one counter.
FakeGoogle::Answer FakeGoogle::token(const Request& request) {
  const QMap<QString, QString> form = decodedPairs(QString::fromUtf8(request.body), true);
  tokenForms_.append(form);
  const QString grant = form.value(QStringLiteral("grant_type"));
  if (grant == QLatin1String("authorization_code")) {
    ++tokensIssued_;
    return json(200, {{QStringLiteral("access_token"), QStringLiteral("access-%1").arg(tokensIssued_)},
                      {QStringLiteral("expires_in"), 3599},
                      {QStringLiteral("refresh_token"), QStringLiteral("refresh-for-") + form.value(QStringLiteral("code"))},
                      {QStringLiteral("token_type"), QStringLiteral("Bearer")}});
  }
  if (grant == QLatin1String("refresh_token")) {
    ++tokensIssued_;
    return json(200, {{QStringLiteral("access_token"), QStringLiteral("renewed-%1").arg(tokensIssued_)},
                      {QStringLiteral("expires_in"), 3599},
                      {QStringLiteral("token_type"), QStringLiteral("Bearer")}});
  }
  return json(400, {{QStringLiteral("error"), QStringLiteral("unsupported_grant_type")}});
}

// Understands the two query shapes the uploader sends: a name and a parent, optionally limited to folders.
FakeGoogle::Answer FakeGoogle::findFiles(const Request& /*request*/, const QMap<QString, QString>& parameters) {
  const QString query = parameters.value(QStringLiteral("q"));
  const qsizetype nameAt = query.indexOf(QLatin1String("name='"));
  // Skips the six characters of "name='", so quoted() starts at the name itself. An unclosed quote
  // leaves no name and leads to 400.
  const std::optional<QString> name = nameAt >= 0 ? quoted(query, nameAt + 6) : std::nullopt;
  static const QRegularExpression parentPattern(QStringLiteral("'([^']*)' in parents"));
  const QRegularExpressionMatch parent = parentPattern.match(query);
  // Both a name clause and a "'<id>' in parents" clause are required; the name may hold escaped
  // quotes, but the parent may not.
  if (!name || !parent.hasMatch()) {
    return json(400, {{QStringLiteral("error"), QJsonObject{{QStringLiteral("message"), QStringLiteral("Invalid Value")}}}});
  }
  const bool foldersOnly = query.contains(QLatin1String("mimeType='application/vnd.google-apps.folder'"));
  // pageSize defaults to 100. A value that is not a number reads as 0, which ends the loop at once
  // and gives an empty list.
  const int limit = parameters.value(QStringLiteral("pageSize"), QStringLiteral("100")).toInt();
  const QString fields = parameters.value(QStringLiteral("fields"));
  QJsonArray found;
  for (const File& file : std::as_const(files_)) {
    if (found.size() >= limit) break;
    // Names are compared exactly, case included, and the parent must be the one named in the
    // query.
    if (file.name != *name || file.parent != parent.captured(1)) continue;
    if (foldersOnly && file.mimeType != QLatin1String(kFolderMimeType)) continue;
    QJsonObject entry{{QStringLiteral("id"), file.id}};
    // Like Drive: only the fields asked for, the size as text.
    if (fields.contains(QLatin1String("size"))) entry.insert(QStringLiteral("size"), QString::number(file.size));
    if (fields.contains(QLatin1String("createdTime")))
      entry.insert(QStringLiteral("createdTime"), file.created.toString(Qt::ISODateWithMs));
    found.append(entry);
  }
  return json(200, {{QStringLiteral("files"), found}});
}

}  // namespace pm::test
