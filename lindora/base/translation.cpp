/*
 * Tries the given folders in order and stops at the first that loads.
 */
#include "lindora/base/translation.h"

#include <QCoreApplication>
#include <QLibraryInfo>
#include <QTranslator>
#include <memory>

using namespace Qt::StringLiterals;

namespace lindora {

QStringList qt_translation_dirs() {
    return {QCoreApplication::applicationDirPath() + u"/translations"_s,
            QLibraryInfo::path(QLibraryInfo::TranslationsPath)};
}

bool install_qt_german_translation(const QStringList& folders) {
    if (!QCoreApplication::instance())
        return false;
    for (const QString& folder : folders) {
        // A failed load deletes this translator at the end of the pass; after a successful one,
        // release() leaves it to its parent, the application, because installTranslator() takes no
        // ownership.
        auto translator = std::make_unique<QTranslator>(QCoreApplication::instance());
        if (translator->load(u"qtbase_de"_s, folder)) {
            QCoreApplication::installTranslator(translator.release());
            return true;
        }
    }
    return false;
}

} // namespace lindora
