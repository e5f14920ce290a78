#pragma once

#include "lindora/model/settings.h"

#include <QList>
#include <QString>
#include <array>
#include <optional>

namespace lindora {

// A settings key with the value a database is seeded with (from the table of setting_keys in
// lindora/model/settings.h).
struct SettingDefault {
    QString key;
    QString value;
};

struct TemplateDefault {
    QString key;
    QString subject;
    QString body;
};

// A stored settings value of an earlier release that the current default replaces.
struct SettingMigration {
    QString key;
    QString old_value;
    QString new_value;
};

// The creation statements, run in this order; each creates only what is missing.
extern const std::array<const char*, 6> SCHEMA;

// The settings keys with their seeded values, in seeding order.
extern const QList<SettingDefault> DEFAULT_SETTINGS;
// Seeded before DEFAULT_SETTINGS into a database that has settings already (an earlier
// release's): the value that keeps that release's behaviour.
extern const QList<SettingDefault> UPGRADED_SETTINGS;
// Subject and body per send type, in seeding order.
extern const QList<TemplateDefault> DEFAULT_TEMPLATES;
// The list form of the info mail, for a day of several birthdays; with the placeholders
// {namen} and {liste}. Not seeded: a stored row of this key takes its place.
extern const TemplateDefault MEMBER_NOTICE_DIGEST_TEMPLATE;
// Template defaults of earlier releases (recognised only as exact subject and body pairs).
extern const QList<TemplateDefault> OLD_DEFAULT_TEMPLATES;
extern const QList<TemplateDefault> PREVIOUS_DEFAULT_TEMPLATES;
extern const QList<SettingMigration> DEFAULT_SETTING_MIGRATIONS;

// The built-in template of a send type; no value for any other key.
std::optional<TemplateDefault> default_template(const QString& key);

} // namespace lindora
