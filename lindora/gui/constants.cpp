/*
 * Holds the application's fixed display strings and the label/value rows of the options page's
 * combo boxes. Labels can be reworded freely, but a changed value would no longer match what was
 * stored under the old one.
 */
#include "lindora/gui/constants.h"

using namespace Qt::StringLiterals;

#ifndef LINDORA_WEBSITE
#define LINDORA_WEBSITE ""
#endif

namespace lindora {

const QString APP_DISPLAY_NAME = u"Lindora"_s;
const QString APP_AUTHOR = u"Lindora-Team"_s;
// fromUtf8 decodes the narrow literal of the macro. Trimming turns a value made only of blanks
// into an empty one.
const QString APP_WEBSITE = QString::fromUtf8(LINDORA_WEBSITE).trimmed();
const QString APP_LICENSE_TEXT = u"Freie Software unter der MIT-Lizenz."_s;

const QList<std::pair<QString, QString>> SMTP_SECURITY_OPTIONS = {
    {u"STARTTLS (empfohlen)"_s, u"starttls"_s},
    {u"SSL/TLS"_s, u"ssl"_s},
    {u"Keine Verschlüsselung"_s, u"none"_s},
};

const QList<std::pair<QString, QString>> MEMBER_NOTICE_SCOPE_OPTIONS = {
    {u"Alle aktiven Mitglieder"_s, u"all"_s},
    {u"Nur gleiche Gruppe"_s, u"same_group"_s},
};

const QList<std::pair<QString, int>> ADVANCE_NOTICE_OPTIONS = {
    {u"Keine"_s, 0},
    {u"1 Tag vorher"_s, 1},
    {u"3 Tage vorher"_s, 3},
    {u"7 Tage vorher"_s, 7},
};

const QList<std::pair<QString, int>> CATCH_UP_DAYS_OPTIONS = {
    {u"Nicht nachholen"_s, 0},
    {u"Bis 1 Tag"_s, 1},
    {u"Bis 3 Tage"_s, 3},
    {u"Bis 7 Tage"_s, 7},
};

} // namespace lindora
