#pragma once

#include "lindora/model/mail_kind.h"

#include <QHash>
#include <QImage>
#include <QList>
#include <QString>
#include <QStringList>
#include <QWidget>

class QCheckBox;
class QComboBox;
class QLabel;
class QLineEdit;
class QScrollArea;
class QStackedWidget;
class QTabWidget;
class QTextBrowser;
class QTextEdit;

namespace lindora {

#ifdef LINDORA_HAVE_LITEHTML
class MailPreviewView;
// The preview draws each mail as a mail reader does.
using MailView = MailPreviewView;
#else
// Without the HTML engine the preview falls back to Qt's rich text.
using MailView = QTextBrowser;
#endif

class SettingsRepository;
class TemplateRepository;
struct AppSettings;
struct CardSettings;

// "Vorlagen": the texts of the editable templates (the birthday mails and the four jubilee
// mails) and the design of the greeting card,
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
    // The same for the info to the other members and for the internal reminder.
    void update_member_notice_html_preview();
    void update_internal_html_preview();
    // The jubilee mail chosen under the preview of the tab "Jubiläen".
    void update_jubilee_html_preview();

protected:
    void showEvent(QShowEvent* event) override;

private:
    // One mail's preview: the view and the line under it.
    struct MailPane {
        MailView* view = nullptr;
        QLabel* problem = nullptr;
    };
    // One jubilee mail's fields.
    struct JubileeTemplate {
        MailKind kind;
        QLineEdit* subject = nullptr;
        QTextEdit* body = nullptr;
    };
    // The stored texts and card design into the fields, without rendering.
    void _fill_fields_from_store();
    // Renders the sample member's mail of that send type into its pane.
    void _update_mail_preview(const QString& send_type);
    // The colours appear in all three mails.
    void _update_all_mail_previews();
    MailPane& _pane(const QString& send_type);
    // The jubilee mail's fields, or null for the birthday kinds.
    const JubileeTemplate* _jubilee_template(const QString& send_type) const;
    // Shows the preview of the tab's mail.
    void _show_preview_of_tab(int tab);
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
    // The four jubilee mails of the tab "Jubiläen", in the order of the preview's choice.
    QList<JubileeTemplate> jubilee_templates_;
    QComboBox* jubilee_preview_combo_ = nullptr;
    MailPane jubilee_pane_;
    // The previews of the greeting card, the info mail and the reminder, in the order of the tabs.
    // Each line under a preview says why the last change could not be rendered; hidden otherwise.
    MailPane card_pane_;
    MailPane member_notice_pane_;
    MailPane internal_pane_;
    QStackedWidget* preview_stack_ = nullptr;
    QScrollArea* editor_scroll_ = nullptr;
    QLabel* preview_subtitle_ = nullptr;
    QTabWidget* tabs_ = nullptr;
    bool previews_ready_ = false;
    QString card_picture_key_;
    // The card picture under its content id, decoded once per file version.
    QHash<QString, QImage> card_images_;
};

} // namespace lindora
