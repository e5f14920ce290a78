#pragma once

#include <QColor>
#include <QList>
#include <QPalette>
#include <QString>

namespace lindora {

// The application's one style sheet: set on the application object, it styles the main window,
// every dialog and message box, the menus and the splash.
extern const QString APP_STYLE;

// How the interface looks: the sheet as it stands, its dark variant, or high contrast, where
// the system's colours replace the program's own.
enum class Appearance { Light, Dark, HighContrast };

// The sheet for an appearance: APP_STYLE, the same rules in dark colours, or the same rules with
// the system's palette colours in place of every colour of the program's own.
QString app_style(Appearance appearance);
// The palette that goes with it; high contrast takes the system's.
QPalette app_palette(Appearance appearance, const QPalette& system);

enum class StyleColourUse { Text, Background };
// A colour of the light sheet as the appearance shows it.
QString style_colour(Appearance appearance, StyleColourUse use, const QString& light);

// A text colour of the sheet on the background it stands on (light colours).
struct StyleColourPair {
    QString what;
    QString text;
    QString background;
};
const QList<StyleColourPair>& style_text_pairs();
// The contrast ratio of two colours (1 to 21), as accessibility guidelines define it.
double contrast_ratio(const QColor& a, const QColor& b);

} // namespace lindora
