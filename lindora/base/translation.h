#pragma once

#include <QStringList>

namespace lindora {

// Where Qt's own translations are looked for: "translations" beside the program (the Windows
// build), then Qt's installed translations folder.
QStringList qt_translation_dirs();
// Installs Qt's German texts (qtbase_de.qm) into the running application from the first of
// folders that holds them, whatever the system language, so that socket and TLS errors
// read German like the program's own texts. False, leaving Qt's English, when none does or
// there is no application object.
bool install_qt_german_translation(const QStringList& folders = qt_translation_dirs());

} // namespace lindora
