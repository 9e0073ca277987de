/*
 * Builds version strings from a bundle's info values, showing an em dash in place of any value
 * that is empty or absent.
 */
#include "VersionText.h"

#include "platform/BundleInfo.h"

namespace pm {

namespace {

QString valueOrDash(const BundleInfo& bundle, const char* key) {
  const QString value = infoPlistValue(bundle, QString::fromLatin1(key));
  // An absent key and an empty value read alike here, so both show the dash.
  return value.isEmpty() ? QStringLiteral("\u2014") : value;
}

}  // namespace

QString versionText(const BundleInfo& bundle) {
  return valueOrDash(bundle, "CFBundleShortVersionString") + QLatin1String(" (") +
         valueOrDash(bundle, "CFBundleVersion") + QLatin1Char(')');
}

QString programVersionLine() {
  return QStringLiteral("Parcelmoor ") + versionText(BundleInfo::compiledIn());
}

}  // namespace pm
