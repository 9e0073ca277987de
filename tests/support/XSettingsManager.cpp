/*
 * Acts as an XSETTINGS manager on its own X connection, with a 1×1 input-only window that owns the
 * selection and holds the settings property. Each set() records a value with a new serial,
 * rewrites the whole property through publish(), then calls announce(), which acts only on the
 * first call. Publishing before announcing means clients that react to the announcement already
 * find the settings on the window.
 */
#include "XSettingsManager.h"

#include "XAtom.h"

#include <cstdlib>
#include <memory>
#include <stdexcept>

namespace pm::test {

namespace {

// The XSETTINGS wire format: little-endian numbers, every field padded to four bytes.
void append32(QByteArray& bytes, quint32 value) {
  // Writes the least significant byte first, so 0x01020304 is appended as 04 03 02 01.
  for (int shift = 0; shift < 32; shift += 8) bytes.append(char((value >> shift) & 0xff));
}
// Pads the whole array, not just `text`, to a multiple of four; the text is padded correctly
// because every field before it keeps the array aligned.
void appendPadded(QByteArray& bytes, const QByteArray& text) {
  bytes.append(text);
  while (bytes.size() % 4) bytes.append('\0');
}

}  // namespace

XSettingsManager::XSettingsManager() : connection_(xcb_connect(nullptr, nullptr)) {
  if (xcb_connection_has_error(connection_))
    throw std::runtime_error("no X display for the settings manager");
  // Uses the root window of the first screen the setup lists.
  root_ = xcb_setup_roots_iterator(xcb_get_setup(connection_)).data->root;
  window_ = xcb_generate_id(connection_);
  // Places the window off-screen at (-1, -1); as input-only it draws nothing and serves only as
  // selection owner and property holder.
  xcb_create_window(connection_, 0, window_, root_, -1, -1, 1, 1, 0, XCB_WINDOW_CLASS_INPUT_ONLY, 0, 0,
                    nullptr);
}

XSettingsManager::~XSettingsManager() {
  xcb_disconnect(connection_);
}

void XSettingsManager::set(const QByteArray& name, const QByteArray& value) {
  // Replaces the whole entry, so a text setting drops any earlier integer, and stamps it with the
  // serial of this change.
  settings_[name] = {value, std::nullopt, ++serial_};
  publish();
  announce();
}

void XSettingsManager::set(const QByteArray& name, qint32 value) {
  settings_[name] = {{}, value, ++serial_};
  publish();
  announce();
}

void XSettingsManager::announce() {
  // Later calls only republish the property; programs follow its changes once they know the
  // manager.
  if (announced_) return;
  announced_ = true;
  const xcb_atom_t selection = xAtom(connection_, "_XSETTINGS_S0");
  xcb_set_selection_owner(connection_, window_, selection, XCB_CURRENT_TIME);
  xcb_client_message_event_t message{};
  message.response_type = XCB_CLIENT_MESSAGE;
  message.format = 32;
  message.window = root_;
  message.type = xAtom(connection_, "MANAGER");
  message.data.data32[0] = XCB_CURRENT_TIME;
  message.data.data32[1] = selection;
  message.data.data32[2] = window_;
  // Sends the MANAGER message to the root window under the structure-notify mask.
  xcb_send_event(connection_, 0, root_, XCB_EVENT_MASK_STRUCTURE_NOTIFY,
                 reinterpret_cast<const char*>(&message));
  xcb_flush(connection_);
}

void XSettingsManager::publish() {
  QByteArray bytes;
  // A byte-order byte of 0 declares little-endian, then three padding bytes, the serial and the
  // setting count.
  bytes.append(char(0));  // least significant byte first
  bytes.append(3, '\0');
  append32(bytes, serial_);
  append32(bytes, quint32(settings_.size()));
  for (auto it = settings_.cbegin(); it != settings_.cend(); ++it) {
    bytes.append(char(it->integer ? 0 : 1));  // an integer or a text
    bytes.append('\0');
    // Stores the name length as a 16-bit little-endian number, so "Net/ThemeName" (13 bytes)
    // becomes 0d 00, followed by the name and 3 zero bytes.
    bytes.append(char(it.key().size() & 0xff));
    bytes.append(char(it.key().size() >> 8));
    appendPadded(bytes, it.key());
    // Stores the serial of this setting's last change, which lets readers tell which settings
    // changed.
    append32(bytes, it->changed);
    if (it->integer) {
      append32(bytes, quint32(*it->integer));
    } else {
      append32(bytes, quint32(it->value.size()));
      appendPadded(bytes, it->value);
    }
  }
  const xcb_atom_t property = xAtom(connection_, "_XSETTINGS_SETTINGS");
  xcb_change_property(connection_, XCB_PROP_MODE_REPLACE, window_, property, property, 8,
                      quint32(bytes.size()), bytes.constData());
  xcb_flush(connection_);
}

}  // namespace pm::test
