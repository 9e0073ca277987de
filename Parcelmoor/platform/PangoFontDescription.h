#pragma once

#include <QFont>
#include <QStringView>

#include <optional>

namespace pm {

// The font a Pango font description names, as GTK desktops publish their interface font ("Cantarell 11",
// "Noto Sans Bold Italic 10", "Ubuntu Medium 11", "Sans 12px"): a family list, style words and a size, in
// that order, each part optional but one. What it leaves unsaid is `base`'s; the weight and the style are
// normal unless it names them, as Pango reads it. None where it names nothing or an impossible size.
std::optional<QFont> fontFromPangoDescription(QStringView description, const QFont& base);

}  // namespace pm
