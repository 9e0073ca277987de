#pragma once

namespace pm {

// For a program's main(): its terminal shows the system's warnings and errors only, not the steps and
// requests a developer follows. QT_LOGGING_RULES ("com.wrenfold.Parcelmoor.*=true") still shows them all.
void logWarningsOnlyUnlessAsked();

}  // namespace pm
