#pragma once

#include <QList>
#include <QString>
#include <array>
#include <optional>

namespace lindora {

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
// Subject and body per send type, in seeding order.
extern const QList<TemplateDefault> DEFAULT_TEMPLATES;
// Template defaults of earlier releases (recognised only as exact subject and body pairs).
extern const QList<TemplateDefault> OLD_DEFAULT_TEMPLATES;
extern const QList<TemplateDefault> PREVIOUS_DEFAULT_TEMPLATES;
extern const QList<SettingMigration> DEFAULT_SETTING_MIGRATIONS;

// The seeded value of a settings key; no value for a key that is not seeded.
std::optional<QString> default_setting(const QString& key);
// The built-in template of a send type; no value for any other key.
std::optional<TemplateDefault> default_template(const QString& key);

} // namespace lindora
