#pragma once

#include <QString>

namespace pm {

class BundleInfo;

// "1.4 (57)": the short version and the build number of `bundle`, an em dash for either one it lacks. The
// settings program's Advanced page and the agent's --version say this.
QString versionText(const BundleInfo& bundle);

// "Parcelmoor 1.4 (57)" with this build's version text: what `Parcelmoor --version` prints, and the last
// line of every usage the program prints.
QString programVersionLine();

}  // namespace pm
