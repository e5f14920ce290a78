#pragma once

#include <QList>
#include <QString>
#include <QStringList>
#include <QWidget>

class QCheckBox;
class QComboBox;
class QLabel;
class QLineEdit;
class QTextBrowser;
class QTextEdit;

namespace lindora {

class SettingsRepository;
class TemplateRepository;
struct AppSettings;
struct CardSettings;

// "Vorlagen": the texts of the three editable templates and the design of the greeting card,
// with a live preview for a sample member. Values stay in the fields until a save.
class CardEditorPage : public QWidget {
    Q_OBJECT

public:
    // A row of the "Design" combo box; "Individuell" carries no colours.
    struct CardColorPreset {
        QString label;
        QString primary;
        QString secondary;
        QString background;
    };
    // A row of the "Bildposition" combo box.
    struct CardImagePositionOption {
        QString label;
        QString value;
    };
    static const QList<CardColorPreset> CARD_COLOR_PRESETS;
    static const QList<CardImagePositionOption> CARD_IMAGE_POSITION_OPTIONS;

    CardEditorPage(TemplateRepository& templates, SettingsRepository& settings,
                   QWidget* parent = nullptr);

    void load_templates();
    // Saves, then confirms; the confirmation names every text that cannot be filled.
    void save_templates();
    // Writes the templates and the card settings from the editor; false (after telling the
    // user) when the store failed.
    bool save_templates_without_message();
    // Copies the colours of the selected design into the colour fields ("Individuell": none).
    void apply_card_preset(int row);
    // Selects the design whose colours equal the (normalised) colour fields, without applying it.
    void select_matching_card_preset();
    void choose_card_image();
    void clear_card_image();
    // Shows the picture file in the picture preview, or why there is none.
    void update_card_preview(const QString& path);
    // The stored settings with the card part taken from the editor's fields.
    AppSettings current_preview_settings();
    // Renders the sample member's greeting card; a text that cannot be filled keeps the last
    // good rendering and shows the reason under it.
    void update_card_html_preview();

private:
    // Hands the preview a picture decoded and scaled once per file version, so that a
    // keystroke does not decode a large photo again.
    void _hand_card_picture_to_preview(const QString& path, const QString& source);
    // "Grußkarte – Betreff: <reason>" for every edited text that cannot be filled.
    QStringList _unfillable_templates() const;
    // The card design as the editor's fields hold it, trimmed and normalised.
    CardSettings _card_settings_from_editor() const;

    TemplateRepository& templates_;
    SettingsRepository& settings_;
    QLineEdit* direct_subject_edit_ = nullptr;
    QTextEdit* direct_body_edit_ = nullptr;
    QLineEdit* member_notice_subject_edit_ = nullptr;
    QTextEdit* member_notice_body_edit_ = nullptr;
    QLineEdit* internal_subject_edit_ = nullptr;
    QTextEdit* internal_body_edit_ = nullptr;
    QCheckBox* card_enabled_check_ = nullptr;
    QLineEdit* card_badge_edit_ = nullptr;
    QLineEdit* card_headline_edit_ = nullptr;
    QLineEdit* card_subtitle_edit_ = nullptr;
    QLineEdit* card_footer_edit_ = nullptr;
    QComboBox* card_preset_combo_ = nullptr;
    QLineEdit* card_primary_color_edit_ = nullptr;
    QLineEdit* card_secondary_color_edit_ = nullptr;
    QLineEdit* card_background_color_edit_ = nullptr;
    QComboBox* card_image_position_combo_ = nullptr;
    QLineEdit* card_image_edit_ = nullptr;
    QLabel* card_preview_ = nullptr;
    QTextBrowser* card_html_preview_ = nullptr;
    // The line under the preview: why the last change could not be rendered; hidden otherwise.
    QLabel* card_html_preview_problem_ = nullptr;
    QString card_picture_key_;
};

} // namespace lindora
