#pragma once

#include <QString>

namespace pm::dev {

// What a recipient entered for a box's share password, read as the password the box was sealed with. The
// password travels from the owner's clipboard through mail and chat programs, which may turn its spaces into
// no-break ones, its dashes into typographic ones, add invisible characters around it or hand it over in
// fullwidth forms; the recipient may type it in either case, and take O for 0 or I or L for 1. So the entry
// is read in its compatibility form (NFKC) and upper case, the "Password:" label the clipboard held before
// it is dropped, O reads as 0 and I and L as 1 (the alphabet leaves those letters out, so no other password
// can be meant by them), and every character not of the password alphabet is dropped. The result is of any
// length: an entry that is no password reads as one of another length, which the caller tells apart.
QString typedPassword(const QString& entered);

}  // namespace pm::dev
