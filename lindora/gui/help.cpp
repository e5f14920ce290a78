/*
 * Finds the installed handbook, turns its path into a file URL with the section as fragment, and
 * opens it. A key press runs open_handbook, which checks the file first and then hands the URL to
 * the replacement opener if one is set, else to the desktop. Both ways report success as a bool,
 * and false leads to a message with the path.
 */
#include "lindora/gui/help.h"

#include "lindora/base/resources.h"
#include "lindora/gui/dialogs.h"

#include <QDesktopServices>
#include <QDir>
#include <QFileInfo>
#include <QKeySequence>
#include <QShortcut>
#include <QWidget>

using namespace Qt::StringLiterals;

namespace lindora {

namespace {

// Returns a reference to one static object, so what the setter stores is what open_handbook finds.
std::optional<std::function<bool(const QUrl&)>>& help_opener() {
    static std::optional<std::function<bool(const QUrl&)>> opener;
    return opener;
}

} // namespace

QString handbook_path() {
    return resource_path({u"assets"_s, u"help"_s, u"handbuch.html"_s});
}

QUrl handbook_url(const QString& section) {
    QUrl url = QUrl::fromLocalFile(QFileInfo(handbook_path()).absoluteFilePath());
    if (!section.isEmpty()) {
        // The section "import" gives a URL ending in handbuch.html#import.
        url.setFragment(section);
    }
    return url;
}

void open_handbook(QWidget* parent, const QString& section) {
    const QString path = handbook_path();
    if (!QFileInfo(path).isFile()) {
        show_warning(parent, u"Handbuch nicht gefunden"_s,
                     u"Das Handbuch liegt nicht an seinem Platz (%1). Eine neue Installation "
                     u"von Lindora bringt es wieder mit."_s.arg(QDir::toNativeSeparators(path)));
        return;
    }
    const QUrl url = handbook_url(section);
    const bool opened = help_opener() ? (*help_opener())(url) : QDesktopServices::openUrl(url);
    if (!opened) {
        show_warning(parent, u"Handbuch nicht geöffnet"_s,
                     u"Das Handbuch ließ sich nicht im Browser öffnen. Es liegt hier: %1"_s.arg(
                         QDir::toNativeSeparators(path)));
    }
}

void add_help_key(QWidget* widget, const QString& section) {
    // The widget owns the shortcut and is also the connection's context, so the captured pointer
    // is not used after the widget is gone.
    auto* shortcut = new QShortcut(QKeySequence::HelpContents, widget);
    shortcut->setContext(Qt::WindowShortcut);
    QObject::connect(shortcut, &QShortcut::activated, widget,
                     [widget, section] { open_handbook(widget, section); });
}

void set_help_opener_for_testing(std::optional<std::function<bool(const QUrl&)>> opener) {
    help_opener() = std::move(opener);
}

} // namespace lindora
