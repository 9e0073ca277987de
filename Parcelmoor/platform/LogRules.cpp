#include "LogRules.h"

#include <QLoggingCategory>

namespace pm {

void logWarningsOnlyUnlessAsked() {
  // Qt applies the rules of QT_LOGGING_RULES after these, so a developer's rules win.
  QLoggingCategory::setFilterRules(QStringLiteral("com.wrenfold.Parcelmoor.*.debug=false\n"
                                                  "com.wrenfold.Parcelmoor.*.info=false"));
}

}  // namespace pm
