/*
 * Builds settings-manager properties in memory with Property, then checks that xsettingsText and
 * xsettingsInteger find a setting of the right type by name in either byte order. They must read
 * nothing from empty, truncated or altered bytes. Property appends each record to its body and
 * counts it as it is added; bytes() puts the header and count in front only when called, after any
 * chain of additions.
 */
#include <gtest/gtest.h>

#include "platform/XSettings.h"

namespace pm {
namespace {

// A settings manager's property, numbers in the order `bigEndian` says, holding an integer, a colour and
// the texts given.
class Property {
 public:
  explicit Property(bool bigEndian) : bigEndian_(bigEndian) {}

  Property& integer(const QByteArray& name, qint32 value = 96) {
    return setting(0, name).number(4, quint32(value));
  }
  // Type 2, then two 4-byte zero numbers: 8 bytes of value that the readers must step over.
  Property& colour(const QByteArray& name) { return setting(1 + 1, name).number(4, 0).number(4, 0); }
  Property& text(const QByteArray& name, const QByteArray& value) {
    setting(1, name).number(4, quint32(value.size()));
    return padded(value);
  }
  // The byte-order byte and three zeros come first, then a fixed 7 and the setting count, each 4
  // bytes; big endian, a count of two reads 00 00 00 02.
  QByteArray bytes() const {
    QByteArray header;
    header.append(char(bigEndian_ ? 1 : 0)).append(3, '\0');
    // A separate Property of the same byte order writes the numbers, because bytes() is const and
    // must not touch body_.
    Property numbers(bigEndian_);
    numbers.number(4, 7).number(4, count_);
    return header + numbers.body_ + body_;
  }

 private:
  Property& setting(quint8 type, const QByteArray& name) {
    ++count_;
    body_.append(char(type)).append('\0');
    number(2, quint32(name.size()));
    // The 4 bytes written before the name keep body_ a multiple of 4, so padding the whole body
    // pads the name alone; "Xft/DPI" (7 bytes) takes 8.
    padded(name);
    return number(4, 3);
  }
  Property& number(int width, quint32 value) {
    for (int i = 0; i < width; ++i) {
      // The most significant byte comes first when big endian: 400 in 4 bytes is 00 00 01 90,
      // otherwise 90 01 00 00.
      const int shift = 8 * (bigEndian_ ? width - 1 - i : i);
      body_.append(char((value >> shift) & 0xff));
    }
    return *this;
  }
  Property& padded(const QByteArray& text) {
    body_.append(text);
    while (body_.size() % 4) body_.append('\0');
    return *this;
  }

  bool bigEndian_;
  quint32 count_ = 0;
  QByteArray body_;
};

TEST(XSettingsText, FindsATextAmongSettingsOfEveryTypeInEitherByteOrder) {
  for (const bool bigEndian : {false, true}) {
    const QByteArray bytes = Property(bigEndian)
                                 .integer("Xft/DPI")
                                 .colour("Gtk/Color")
                                 .text("Net/IconThemeName", "Adwaita")
                                 .text("Net/ThemeName", "Adwaita-dark")
                                 .bytes();
    EXPECT_EQ(xsettingsText(bytes, "Net/ThemeName"), QByteArray("Adwaita-dark")) << bigEndian;
    EXPECT_EQ(xsettingsText(bytes, "Net/IconThemeName"), QByteArray("Adwaita")) << bigEndian;
    EXPECT_EQ(xsettingsText(bytes, "Xft/DPI"), std::nullopt) << "an integer is no text";
    EXPECT_EQ(xsettingsText(bytes, "Net/CursorThemeName"), std::nullopt);
  }
}

TEST(XSettingsText, FindsAnIntegerAmongSettingsOfEveryTypeInEitherByteOrder) {
  for (const bool bigEndian : {false, true}) {
    const QByteArray bytes = Property(bigEndian)
                                 .text("Net/ThemeName", "Adwaita")
                                 .colour("Gtk/Color")
                                 .integer("Net/DoubleClickTime", 400)
                                 .integer("Net/CursorBlinkTime", 0x12345678)
                                 .integer("Gtk/XftDpi", -1)
                                 .bytes();
    const struct {
      const char* name;
      std::optional<qint32> value;
    } cases[] = {
        {"Net/DoubleClickTime", 400},
        {"Net/CursorBlinkTime", 0x12345678},
        // The wire's numbers are signed: -1 is what a manager publishes for "unset".
        {"Gtk/XftDpi", -1},
        {"Net/ThemeName", std::nullopt},
        {"Gtk/Color", std::nullopt},
        {"Net/DndDragThreshold", std::nullopt},
    };
    for (const auto& c : cases)
      EXPECT_EQ(xsettingsInteger(bytes, c.name), c.value) << c.name << " big endian " << bigEndian;
  }
}

TEST(XSettingsText, AMalformedPropertyHoldsNothing) {
  const QByteArray whole = Property(false).text("Net/ThemeName", "Adwaita-dark").bytes();
  EXPECT_EQ(xsettingsText(QByteArray(), "Net/ThemeName"), std::nullopt);
  // The value "Adwaita-dark" is 12 bytes and needs no padding, so every cut removes part of the
  // record itself.
  for (qsizetype cut = 0; cut < whole.size(); ++cut)
    EXPECT_EQ(xsettingsText(whole.left(cut), "Net/ThemeName"), std::nullopt) << "cut at " << cut;
  QByteArray unknownType = whole;
  // Byte 12 is the first setting's type byte, after the 4-byte header, the 7 and the count; 9 is
  // none of the types 0, 1 or 2 written here.
  unknownType[12] = char(9);
  EXPECT_EQ(xsettingsText(unknownType, "Net/ThemeName"), std::nullopt);

  const QByteArray integers =
      Property(true).integer("Net/CursorBlink", 1).integer("Net/DndDragThreshold", 8).bytes();
  ASSERT_EQ(xsettingsInteger(integers, "Net/DndDragThreshold"), 8);
  for (qsizetype cut = 0; cut < integers.size(); ++cut)
    EXPECT_EQ(xsettingsInteger(integers.left(cut), "Net/DndDragThreshold"), std::nullopt) << "cut at " << cut;
  // A count that claims more settings than the property holds ends the reading, not the program.
  QByteArray overclaimed = integers;
  // In big-endian order byte 11 is the count's lowest byte, so a count of 2 settings becomes 255.
  overclaimed[11] = char(0xff);
  EXPECT_EQ(xsettingsInteger(overclaimed, "Net/Absent"), std::nullopt);
}

}  // namespace
}  // namespace pm
