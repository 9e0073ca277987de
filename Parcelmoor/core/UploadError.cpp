/*
 * Builds UploadError values and their user-facing texts, turns any thrown exception into one, and
 * supplies naming helpers for uploads: a timestamp usable as a folder name, a key prefix built on
 * it, a numbered variant of a path, and a content type chosen from the extension alone. The
 * constructor derives `what_` from `message()` once, so `what()` stays the same for the error's
 * lifetime. Callers of the coroutines reach `from` and `provesNothingDone` with the
 * `exception_ptr` they caught.
 */
#include "UploadError.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QFileInfo>
#include <QLocale>
#include <QMimeDatabase>

namespace pm {

UploadError::UploadError(Kind kind, QString text, qint64 status)
    : kind_(kind), text_(std::move(text)), status_(status), what_(message().toStdString()) {}

UploadError UploadError::http(qint64 status) { return UploadError(Kind::http, {}, status); }

// Rethrowing is how the dynamic type is recovered. An UploadError comes back as a copy, so its
// `nothingDone` mark survives. A standard exception's `what()` is read as local 8-bit text.
UploadError UploadError::from(std::exception_ptr error) {
  try {
    std::rethrow_exception(error);
  } catch (const UploadError& upload) {
    return upload;
  } catch (const std::exception& other) {
    return transport(QString::fromLocal8Bit(other.what()));
  } catch (...) {
    return transport(QCoreApplication::translate("UploadError", "An unknown error occurred."));
  }
}

bool UploadError::provesNothingDone(const std::exception_ptr& failure) {
  // Rethrowing a null `exception_ptr` is undefined behaviour, so a missing failure is answered
  // first, and it proves nothing.
  if (!failure) return false;
  try {
    std::rethrow_exception(failure);
  } catch (const UploadError& error) {
    return error.nothingDone();
  } catch (...) {
    return false;
  }
}

// Fixed kinds return translated text. The payload kinds fall out of the switch to `text_`
// unchanged. For http, a status of 503 gives "The service responded with HTTP 503."
QString UploadError::message() const {
  switch (kind_) {
    case Kind::notImplemented:
      return QCoreApplication::translate("UploadError", "This uploader isn't finished yet.");
    case Kind::notRegistered:
      return QCoreApplication::translate("UploadError", "The service never accepted this file.");
    case Kind::fileUnreadable:
      return QCoreApplication::translate("UploadError",
                                         "The file couldn't be read. It may have moved, or access was denied.");
    case Kind::emptyFolder:
      return QCoreApplication::translate("UploadError", "This folder is empty.");
    case Kind::http:
      return QCoreApplication::translate("UploadError", "The service responded with HTTP %1.").arg(status_);
    case Kind::cancelled:
      return QCoreApplication::translate("UploadError", "Cancelled.");
    case Kind::rejected:
    case Kind::subscriptionRequired:
    case Kind::quotaExceeded:
    case Kind::signedOut:
    case Kind::transport:
      break;
  }
  return text_;
}

size_t qHash(const UploadError& error, size_t seed) noexcept {
  // Hashes the same three fields that `operator==` compares and leaves out `nothingDone`, so
  // errors that compare equal also hash equal.
  return qHashMulti(seed, int(error.kind()), error.text(), error.status());
}

QString timestampFolderName(const QDateTime& now) {
  // The C locale keeps the digits ASCII whatever the user's locale is. The conversion to local
  // time makes the name follow the user's clock, not UTC.
  return QLocale::c().toString(now.toLocalTime(), QStringLiteral("yyyy-MM-dd HH-mm-ss"));
}

QString timestampFolderName() { return timestampFolderName(QDateTime::currentDateTime()); }

QString timestampedKeyPrefix(const QString& configuredPrefix, const QDateTime& now) {
  const QString timestamp = timestampFolderName(now);
  // Only the ends are trimmed, so inner slashes stay. " /backups/daily/ " becomes
  // "backups/daily/<timestamp>/", and a prefix made only of spaces and slashes gives
  // "<timestamp>/".
  auto trimmable = [](QChar c) { return c == QLatin1Char(' ') || c == QLatin1Char('/'); };
  qsizetype begin = 0;
  qsizetype end = configuredPrefix.size();
  while (begin < end && trimmable(configuredPrefix[begin])) ++begin;
  while (end > begin && trimmable(configuredPrefix[end - 1])) --end;
  const QString trimmed = configuredPrefix.mid(begin, end - begin);
  if (trimmed.isEmpty()) return timestamp + QLatin1Char('/');
  return trimmed + QLatin1Char('/') + timestamp + QLatin1Char('/');
}

QString timestampedKeyPrefix(const QString& configuredPrefix) {
  return timestampedKeyPrefix(configuredPrefix, QDateTime::currentDateTime());
}

QString numberedPath(const QString& path, qint64 n) {
  // Only the last component is changed. An empty path still splits into one empty component, so
  // `last()` has an element to work on.
  QStringList components = path.split(QLatin1Char('/'), Qt::KeepEmptyParts);
  QString& last = components.last();
  const qsizetype dot = last.lastIndexOf(QLatin1Char('.'));
  const QString number = QLatin1Char(' ') + QString::number(n);
  // -1 means there is no dot, and 0 means the dot starts a hidden name. In both cases the number
  // is appended: ".profile" with 3 gives ".profile 3". Otherwise it goes before the last dot, so
  // "archive.tar.gz" with 2 gives "archive.tar 2.gz".
  if (dot <= 0) {
    last += number;
  } else {
    last = last.left(dot) + number + last.mid(dot);
  }
  return components.join(QLatin1Char('/'));
}

QString mimeType(const QString& filePath) {
  // A leading dot starts a hidden file's name, not an extension: ".png" has none.
  const QString name = QFileInfo(filePath).fileName();
  const qsizetype dot = name.lastIndexOf(QLatin1Char('.'));
  const QString suffix = dot > 0 ? name.mid(dot + 1) : QString();
  if (suffix.isEmpty()) return QStringLiteral("application/octet-stream");
  static const QMimeDatabase database;
  // The lookup uses a made-up name, "f." plus the suffix, with extension matching only, so the
  // real file is never opened and need not exist.
  const QMimeType type = database.mimeTypeForFile(QStringLiteral("f.") + suffix, QMimeDatabase::MatchExtension);
  // The default type and the "inode/" types, such as a directory's, are all announced as the
  // generic binary type.
  if (!type.isValid() || type.isDefault() || type.name().startsWith(QLatin1String("inode/")))
    return QStringLiteral("application/octet-stream");
  return type.name();
}

}  // namespace pm
