#pragma once

#include <QDBusConnection>
#include <QDBusVariant>
#include <QObject>

#include <optional>

class QDBusServiceWatcher;

namespace pm {

// The light or dark appearance the user chose in the desktop's settings, as the desktop's settings portal
// publishes it on the session bus (GNOME's, KDE's and others' portals do), as it is now and as it
// changes. A portal is asked only where it runs: the agent never starts one.
class ColorSchemePortal final : public QObject {
  Q_OBJECT

 public:
  explicit ColorSchemePortal(QDBusConnection bus, QObject* parent = nullptr);

  // Whether the user prefers a dark appearance; none where no portal runs or the user chose neither.
  std::optional<bool> prefersDark() const { return prefersDark_; }

 Q_SIGNALS:
  void changed();

 private Q_SLOTS:
  void settingChanged(const QString& group, const QString& key, const QDBusVariant& value);

 private:
  void read();
  void take(std::optional<bool> prefersDark);

  QDBusConnection bus_;
  QDBusServiceWatcher* watcher_;
  std::optional<bool> prefersDark_;
  // Counts the reads sent and the news that came (a change, the portal gone), so that a read's answer is
  // taken only where nothing came after it.
  quint64 news_ = 0;
};

}  // namespace pm
