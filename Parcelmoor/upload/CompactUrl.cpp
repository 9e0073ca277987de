#include "CompactUrl.h"

namespace pm {

CompactUrl::CompactUrl(const QUrl& url) {
  const QByteArray encoded = url.toEncoded();
  if (QUrl::fromEncoded(encoded, QUrl::StrictMode) == url) {
    // A copy of just the text: the encoding's own block keeps the room it grew into, often twice as much.
    encoded_ = QByteArray(encoded.constData(), encoded.size());
  } else {
    url_ = url;
  }
}

QUrl CompactUrl::url() const {
  return encoded_.isNull() ? url_ : QUrl::fromEncoded(encoded_, QUrl::StrictMode);
}

}  // namespace pm
