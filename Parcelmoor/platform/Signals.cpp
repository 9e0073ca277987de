/*
 * Signals keeps the set of names it observes, subscribes each name once, and re-emits `notified`
 * only for names in that set. onNotification lets one handler wait for one name. DBusSignals turns
 * a dotted name into the interface and member of a session-bus signal on a fixed object path, both
 * for sending and for subscribing. LocalSignals records what is posted and delivers it inside the
 * process through the event loop.
 */
#include "Signals.h"

#include <QDBusMessage>

#include "Log.h"

namespace pm {

namespace {

constexpr char kSignalsObjectPath[] = "/com/wrenfold/Parcelmoor";

struct BusName {
  QString interface;
  QString member;
};

std::optional<BusName> splitName(const QString& name) {
  const qsizetype dot = name.lastIndexOf(QLatin1Char('.'));
  // "com.wrenfold.Parcelmoor.signIn" splits at its last dot into "com.wrenfold.Parcelmoor" and
  // "signIn". A name with no dot, or with its last dot first or at the end, gives none.
  if (dot <= 0 || dot == name.size() - 1) return std::nullopt;
  return BusName{name.left(dot), name.mid(dot + 1)};
}

}  // namespace

void Signals::observeDarwinNotification(const QString& name) {
  // A repeated name returns here, so the bus subscription is made only once per name.
  if (registeredDarwinNames_.contains(name)) return;
  registeredDarwinNames_.insert(name);
  subscribe(name);
}

QMetaObject::Connection Signals::onNotification(const QString& name, const QObject* context,
                                                std::function<void()> handler) {
  // Every such handler sees every emission and compares the name itself. The connection ends with
  // `context`, or earlier through the returned handle.
  return connect(this, &Signals::notified, context, [name, handler = std::move(handler)](const QString& got) {
    if (got == name) handler();
  });
}

void Signals::deliver(const QString& name) {
  // Names that were never observed are dropped, even when a signal for them arrives on the shared
  // path.
  if (name.isEmpty() || !registeredDarwinNames_.contains(name)) return;
  Q_EMIT notified(name);
}

DBusSignals::DBusSignals(QDBusConnection connection, QObject* parent)
    : Signals(parent), connection_(std::move(connection)) {
  if (!connection_.isConnected()) {
    qCWarning(lcSignals) << "No D-Bus session bus: signals between the programs are off"
                         << connection_.lastError().message();
  }
}

void DBusSignals::postDarwinNotification(const QString& name) {
  const auto bus = splitName(name);
  if (!bus) {
    qCWarning(lcSignals) << "Not a signal name:" << name;
    return;
  }
  QDBusMessage message = QDBusMessage::createSignal(QString::fromLatin1(kSignalsObjectPath), bus->interface, bus->member);
  if (!connection_.send(message)) {
    qCWarning(lcSignals) << "Could not post" << name << connection_.lastError().message();
  }
}

void DBusSignals::subscribe(const QString& name) {
  const auto bus = splitName(name);
  if (!bus) {
    qCWarning(lcSignals) << "Not a signal name:" << name;
    return;
  }
  // The empty service matches senders of any bus name.
  const bool ok = connection_.connect(QString(), QString::fromLatin1(kSignalsObjectPath), bus->interface, bus->member,
                                      this, SLOT(onBusSignal(QDBusMessage)));
  if (!ok) qCWarning(lcSignals) << "Could not observe" << name << connection_.lastError().message();
}

void DBusSignals::onBusSignal(const QDBusMessage& message) {
  // Rebuilds the dotted name that splitName took apart, so it matches the string that was
  // registered.
  deliver(message.interface() + QLatin1Char('.') + message.member());
}

void LocalSignals::postDarwinNotification(const QString& name) {
  // Local delivery still passes through deliver, so a posted name reaches handlers only if it is
  // observed.
  posted_.append(name);
  // Delivered from the event loop, as a bus delivery would be, so no handler runs inside the poster.
  QMetaObject::invokeMethod(this, [this, name] { deliver(name); }, Qt::QueuedConnection);
}

}  // namespace pm
