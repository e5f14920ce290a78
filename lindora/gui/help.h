#pragma once

#include <QString>
#include <QUrl>
#include <functional>
#include <optional>

class QWidget;

namespace lindora {

// The handbook's sections that the pages and dialogs open with F1.
inline const QString HELP_OVERVIEW = QStringLiteral("uebersicht");
inline const QString HELP_MEMBERS = QStringLiteral("mitglieder");
inline const QString HELP_IMPORT = QStringLiteral("import");
inline const QString HELP_OPTIONS = QStringLiteral("optionen");
inline const QString HELP_TEMPLATES = QStringLiteral("vorlagen");
inline const QString HELP_LOG = QStringLiteral("protokoll");
inline const QString HELP_CONTENTS = QStringLiteral("inhalt");

// The handbook shipped beside the program (assets/help/handbuch.html).
QString handbook_path();
// The handbook at a section.
QUrl handbook_url(const QString& section);

// Opens the handbook at the section in the system browser; a German message when it is
// missing or cannot be opened.
void open_handbook(QWidget* parent, const QString& section);

// F1 on the widget (a page's window or a dialog) opens the section.
void add_help_key(QWidget* widget, const QString& section);

// Where the handbook is opened instead of the browser; nothing: the browser.
void set_help_opener_for_testing(std::optional<std::function<bool(const QUrl&)>> opener);

} // namespace lindora
