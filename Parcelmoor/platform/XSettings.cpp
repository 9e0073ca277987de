/*
 * Parses XSETTINGS property bytes and keeps a live copy of the settings manager's property for the
 * display Qt is connected to. The free functions walk the wire format with XSettingsReader to find
 * one named setting. XSettings finds the manager window through the selection owner, reads its
 * settings property, and reads again when its native event filter sees that property change, a new
 * manager announce itself, or the manager window destroyed. Without a QGuiApplication on X11 every
 * member stays zero and every query sees an empty property.
 */
#include "platform/XSettings.h"

#include <QGuiApplication>

#include <cstdlib>
#include <memory>

#include "platform/X11Atom.h"

namespace pm {

namespace {

// XCB replies are allocated with malloc, so they are released with free.
template <typename Reply>
using XSettingsReply = std::unique_ptr<Reply, decltype(&std::free)>;

// The wire format: a byte order, a serial and a count, then per setting its type, its name and its last
// change serial, each field padded to four bytes, and then a value of its type.
class XSettingsReader {
 public:
  // The first byte names the order of the numbers' bytes as X does: 0 least significant first, 1 most.
  explicit XSettingsReader(const QByteArray& bytes)
      : bytes_(bytes), bigEndian_(!bytes.isEmpty() && bytes[0] == 1) {}

  // Refuses negative counts and any skip past the end, leaving the offset where it was.
  bool skip(qsizetype count) {
    if (count < 0 || offset_ + count > bytes_.size()) return false;
    offset_ += count;
    return true;
  }
  // Reads width bytes in the stream's order: little-endian takes them from last to first, so bytes
  // 01 00 at width 2 give 0x0001, and big-endian gives 0x0100.
  std::optional<quint32> number(int width) {
    if (offset_ + width > bytes_.size()) return std::nullopt;
    quint32 value = 0;
    for (int i = 0; i < width; ++i) {
      const auto byte = quint32(quint8(bytes_[offset_ + (bigEndian_ ? i : width - 1 - i)]));
      value = (value << 8) | byte;
    }
    offset_ += width;
    return value;
  }
  // Returns exactly length bytes but advances past them rounded up to four: a length of 5 returns
  // 5 bytes and moves the offset by 8.
  std::optional<QByteArray> padded(quint32 length) {
    if (offset_ + qsizetype(length) > bytes_.size()) return std::nullopt;
    QByteArray text = bytes_.mid(offset_, length);
    if (!skip((qsizetype(length) + 3) / 4 * 4)) return std::nullopt;
    return text;
  }

 private:
  // Held by reference, so the reader must not outlive the array; findSetting keeps both within one
  // call.
  const QByteArray& bytes_;
  bool bigEndian_;
  qsizetype offset_ = 0;
};

// The type codes carried in each setting's first byte.
enum SettingType : quint8 { kInteger = 0, kText = 1, kColour = 2 };

// The value of the first setting named `name`, as its type holds it; none where the property is malformed
// before the setting is found.
struct FoundSetting {
  quint32 type = 0;
  quint32 integer = 0;
  QByteArray text;
};

// Skips the byte-order byte with its three pad bytes and the serial, then reads every setting's
// header and value in turn. A value is consumed even when its name does not match, since the next
// header starts after it; an unknown type ends the scan because its length cannot be known. The
// first match is returned whatever its type, so callers check the type.
std::optional<FoundSetting> findSetting(const QByteArray& property, const QByteArray& name) {
  XSettingsReader reader(property);
  if (!reader.skip(4) || !reader.skip(4)) return std::nullopt;
  const std::optional<quint32> count = reader.number(4);
  if (!count) return std::nullopt;
  for (quint32 index = 0; index < *count; ++index) {
    const std::optional<quint32> type = reader.number(1);
    if (!type || !reader.skip(1)) return std::nullopt;
    const std::optional<quint32> nameLength = reader.number(2);
    if (!nameLength) return std::nullopt;
    const std::optional<QByteArray> settingName = reader.padded(*nameLength);
    // The four bytes skipped here are the setting's last-change serial.
    if (!settingName || !reader.skip(4)) return std::nullopt;
    FoundSetting found{*type, 0, {}};
    switch (*type) {
      case kInteger: {
        const std::optional<quint32> value = reader.number(4);
        if (!value) return std::nullopt;
        found.integer = *value;
        break;
      }
      case kColour:
        // A colour's eight bytes are only skipped: no accessor returns colours.
        if (!reader.skip(8)) return std::nullopt;
        break;
      case kText: {
        const std::optional<quint32> length = reader.number(4);
        if (!length) return std::nullopt;
        std::optional<QByteArray> value = reader.padded(*length);
        if (!value) return std::nullopt;
        found.text = std::move(*value);
        break;
      }
      default:
        return std::nullopt;
    }
    // Compared only after the value is read, so a match returns with its value filled.
    if (*settingName == name) return found;
  }
  return std::nullopt;
}

}  // namespace

std::optional<QByteArray> xsettingsText(const QByteArray& property, const QByteArray& name) {
  const std::optional<FoundSetting> found = findSetting(property, name);
  // A setting of this name but another type gives none rather than a converted value.
  if (!found || found->type != kText) return std::nullopt;
  return found->text;
}

std::optional<qint32> xsettingsInteger(const QByteArray& property, const QByteArray& name) {
  const std::optional<FoundSetting> found = findSetting(property, name);
  if (!found || found->type != kInteger) return std::nullopt;
  // The wire holds a signed 32-bit number.
  return qint32(found->integer);
}

XSettings::XSettings(QObject* parent) : QObject(parent) {
  auto* x11 = qGuiApp ? qGuiApp->nativeInterface<QNativeInterface::QX11Application>() : nullptr;
  if (!x11 || !x11->connection()) return;
  connection_ = x11->connection();
  // The selection interned below is screen 0's, so the first root in the setup is the one watched.
  root_ = xcb_setup_roots_iterator(xcb_get_setup(connection_)).data->root;
  selection_ = internX11Atom(connection_, "_XSETTINGS_S0");
  settingsAtom_ = internX11Atom(connection_, "_XSETTINGS_SETTINGS");
  managerAtom_ = internX11Atom(connection_, "MANAGER");
  // A manager that starts later announces itself to the root window's structure listeners. Qt listens to
  // the root window on this connection too: its events stay asked for.
  const XSettingsReply<xcb_get_window_attributes_reply_t> attributes(
      xcb_get_window_attributes_reply(connection_, xcb_get_window_attributes(connection_, root_), nullptr),
      &std::free);
  // Setting the event mask replaces this client's whole mask on the root window, so the one Qt
  // already asked for is kept and only structure notify is added; with no reply, only structure
  // notify remains.
  const quint32 mask = (attributes ? attributes->your_event_mask : 0) | XCB_EVENT_MASK_STRUCTURE_NOTIFY;
  xcb_change_window_attributes(connection_, root_, XCB_CW_EVENT_MASK, &mask);
  // The filter is installed before the first lookup and read, so a manager change arriving after
  // them is still seen.
  qGuiApp->installNativeEventFilter(this);
  findManager();
  readSettings();
}

XSettings::~XSettings() {
  // The filter is installed only when a connection was found, so only then is it removed.
  if (connection_ && qGuiApp) qGuiApp->removeNativeEventFilter(this);
}

std::optional<QByteArray> XSettings::text(const QByteArray& name) const {
  return xsettingsText(property_, name);
}

std::optional<qint32> XSettings::integer(const QByteArray& name) const {
  return xsettingsInteger(property_, name);
}

// manager_ becomes 0 when the selection has no owner or the request fails; readSettings then
// leaves the property empty.
void XSettings::findManager() {
  const XSettingsReply<xcb_get_selection_owner_reply_t> owner(
      xcb_get_selection_owner_reply(connection_, xcb_get_selection_owner(connection_, selection_), nullptr),
      &std::free);
  manager_ = owner ? owner->owner : 0;
  if (!manager_) return;
  // The same events Qt's own reader of these settings asks for on this connection.
  const quint32 mask = XCB_EVENT_MASK_STRUCTURE_NOTIFY | XCB_EVENT_MASK_PROPERTY_CHANGE;
  xcb_change_window_attributes(connection_, manager_, XCB_CW_EVENT_MASK, &mask);
  // Nothing here waits for a reply that would push the request out, so the mask change is flushed
  // now.
  xcb_flush(connection_);
}

void XSettings::readSettings() {
  QByteArray property;
  if (manager_) {
    // long_length counts 32-bit units, so at most 64 * 1024 * 4 = 262144 bytes of the property are
    // asked for.
    const XSettingsReply<xcb_get_property_reply_t> reply(
        xcb_get_property_reply(
            connection_,
            xcb_get_property(connection_, 0, manager_, settingsAtom_, settingsAtom_, 0, 64 * 1024), nullptr),
        &std::free);
    // Only 8-bit data is taken; any other format, a failed reply or no manager leaves the property
    // empty.
    if (reply && reply->format == 8)
      property = QByteArray(static_cast<const char*>(xcb_get_property_value(reply.get())),
                            xcb_get_property_value_length(reply.get()));
  }
  // Identical bytes emit nothing, so repeated notifications do not fire changed.
  if (property == property_) return;
  property_ = property;
  Q_EMIT changed();
}

bool XSettings::nativeEventFilter(const QByteArray& eventType, void* message, qintptr*) {
  if (eventType != "xcb_generic_event_t") return false;
  const auto* event = static_cast<const xcb_generic_event_t*>(message);
  // Masking with 0x7f drops the bit that marks events sent by another client, so a manager's
  // announcement sent that way still matches its type.
  switch (event->response_type & 0x7f) {
    case XCB_PROPERTY_NOTIFY: {
      const auto* notify = reinterpret_cast<const xcb_property_notify_event_t*>(event);
      if (manager_ && notify->window == manager_ && notify->atom == settingsAtom_) readSettings();
      break;
    }
    case XCB_CLIENT_MESSAGE: {
      const auto* client = reinterpret_cast<const xcb_client_message_event_t*>(event);
      // A MANAGER message carries the selection atom in data32[1]; only an announcement for this
      // screen's selection starts a new lookup.
      if (client->type == managerAtom_ && client->format == 32 && client->data.data32[1] == selection_) {
        findManager();
        readSettings();
      }
      break;
    }
    case XCB_DESTROY_NOTIFY: {
      const auto* destroyed = reinterpret_cast<const xcb_destroy_notify_event_t*>(event);
      // Once the manager window is gone, findManager looks for a new owner, and the property
      // becomes empty when there is none yet.
      if (manager_ && destroyed->window == manager_) {
        findManager();
        readSettings();
      }
      break;
    }
    default:
      break;
  }
  // Qt handles these events too.
  return false;
}

}  // namespace pm
