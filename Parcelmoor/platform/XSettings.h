#pragma once

#include <QAbstractNativeEventFilter>
#include <QByteArray>
#include <QObject>

#include <optional>

#include <xcb/xcb.h>

namespace pm {

// The text setting `name` ("Net/ThemeName", …) of an XSETTINGS property's bytes as the desktop's settings
// manager publishes them; none where the property holds no such text or is malformed.
std::optional<QByteArray> xsettingsText(const QByteArray& property, const QByteArray& name);
// The integer setting `name` ("Net/DoubleClickTime", …) likewise.
std::optional<qint32> xsettingsInteger(const QByteArray& property, const QByteArray& name);

// The settings the desktop's settings manager (GNOME's, Xfce's, …) publishes for every program on the X
// display, read over the connection Qt holds, as they are now and as they change: a manager that starts,
// changes a setting or goes is told by `changed`. Only on X; elsewhere it reads nothing.
class XSettings final : public QObject, private QAbstractNativeEventFilter {
  Q_OBJECT

 public:
  explicit XSettings(QObject* parent = nullptr);
  ~XSettings() override;

  std::optional<QByteArray> text(const QByteArray& name) const;
  std::optional<qint32> integer(const QByteArray& name) const;

 Q_SIGNALS:
  void changed();

 private:
  bool nativeEventFilter(const QByteArray& eventType, void* message, qintptr* result) override;
  // Finds the manager that owns the screen's selection now and asks to hear of its changes.
  void findManager();
  void readSettings();

  xcb_connection_t* connection_ = nullptr;
  xcb_window_t root_ = 0;
  xcb_atom_t selection_ = 0;
  xcb_atom_t settingsAtom_ = 0;
  xcb_atom_t managerAtom_ = 0;
  xcb_window_t manager_ = 0;
  QByteArray property_;
};

}  // namespace pm
