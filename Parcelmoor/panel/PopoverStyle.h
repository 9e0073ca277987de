#pragma once

#include <QColor>
#include <QFont>
#include <QList>
#include <QPalette>

#include "platform/ReadableColour.h"

class QLabel;
class QPushButton;
class QWidget;

namespace pm {

// The text styles the popovers and the preview window share: a bold headline and body text in the label
// colour at full, secondary (half) and tertiary (about a quarter) strength, each made stronger where the
// ground would leave it less than 4.5:1 contrast.
enum class TextEmphasis { primary, secondary, tertiary };

QFont headlineFont(const QFont& base);
QFont bodyFont(const QFont& base);
// Colours `label`'s text at `emphasis` from the text and ground colours of `ground`, the palette of the
// popover it stands in.
void styleLabel(QLabel& label, TextEmphasis emphasis, const QPalette& ground);
// Pads the text of each of a row's `buttons` by the same width on either side: the widest the style gives
// any of them, or less where the row, `rowWidth` long with `spacing` between buttons, has no room for it.
void padButtonsEvenly(const QList<QPushButton*>& buttons, int rowWidth, int spacing);
// Gives `button` text of `colour` made readable on the ground its style draws it with `ground`, the
// popover's palette, which is not the palette's button colour: styles shade and lighten it, and more so
// under the pointer. Every pixel of that ground behind the text, at rest and hovered, keeps more than the
// least readable contrast, so a style's bevel a shade off cannot take it below.
void setReadableButtonText(QPushButton& button, const QColor& colour, const QPalette& ground);
// Colours every label and button text of `popover` styled above again, from its palette as it is now:
// the colours were fitted to the ground of the theme they were made in, and a popover stays open while
// the desktop switches between light and dark. The popovers call it on each change of their palette.
void restylePopoverText(QWidget& popover);

}  // namespace pm
