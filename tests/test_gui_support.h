#pragma once

// Shared set-up of the interface tests: an application object configured like the program's,
// on an offscreen screen of desktop size, and a private data folder per test.

#include "lindora/gui/app.h"
#include "lindora/gui/card_editor_page.h"
#include "lindora/gui/dialogs.h"
#include "lindora/gui/log_page.h"
#ifdef LINDORA_HAVE_LITEHTML
#include "lindora/preview/mail_preview_view.h"
#endif
#include "lindora/gui/main_window.h"
#include "lindora/gui/members_page.h"
#include "lindora/gui/options_page.h"
#include "lindora/gui/overview_page.h"
#include "lindora/gui/run_controller.h"
#include "lindora/gui/tray_automation.h"

#include <QAbstractButton>
#include <QAbstractItemModel>
#include <QAbstractItemView>
#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QColor>
#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QFrame>
#include <QHash>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QList>
#include <QMenu>
#include <QPushButton>
#include <QSpinBox>
#include <QTableView>
#include <QTableWidget>
#include <QTemporaryDir>
#include <QTest>
#include <QTextBrowser>
#include <QTextEdit>
#include <QTimeEdit>
#include <QWidget>
#include <cstdlib>

namespace lindora::test {

// The offscreen screen is 800 × 600 by default, smaller than the window's minimum size; a
// desktop-sized screen makes maximizing and restoring meaningful.
inline void use_desktop_sized_offscreen_screen(const QString& config_dir) {
    const QByteArray platform = qgetenv("QT_QPA_PLATFORM");
    if (!platform.isEmpty() && platform != "offscreen") {
        return;
    }
#ifdef Q_OS_WIN
    // The platform's options are separated by ':', so a path with a drive letter cannot be
    // given; a file name relative to the working folder can.
    Q_UNUSED(config_dir);
    const QString config =
        QStringLiteral("offscreen-%1.json").arg(QCoreApplication::applicationPid());
#else
    const QString config = config_dir + u"/offscreen.json";
#endif
    QFile file(config);
    if (file.open(QIODevice::WriteOnly)) {
        file.write(R"({"screens": [{"name": "desk", "width": 1920, "height": 1080,
                      "logicalDpi": 96, "logicalBaseDpi": 96}]})");
    }
    qputenv("QT_QPA_PLATFORM", "offscreen:configfile=" + QFile::encodeName(config));
}

// A data folder of its own, set as LINDORA_DATA_DIR while the object lives.
class DataDir {
public:
    DataDir() { qputenv("LINDORA_DATA_DIR", QFile::encodeName(dir_.path())); }
    ~DataDir() { qunsetenv("LINDORA_DATA_DIR"); }
    DataDir(const DataDir&) = delete;
    DataDir& operator=(const DataDir&) = delete;
    QString path() const { return dir_.path(); }

private:
    QTemporaryDir dir_;
};

// Records every message box instead of showing it, answering with the first button offered.
class MessageRecorder {
public:
    MessageRecorder()
        : scope_(DialogHandler{[this](QWidget*, const MessageRequest& request) {
                                   requests.append(request);
                                   return QMessageBox::StandardButton(int(request.buttons) &
                                                                      -int(request.buttons));
                               },
                               {},
                               {},
                               {}}) {}
    QList<MessageRequest> requests;

private:
    ScopedDialogHandler scope_;
};

// Colour distance on the RGB cube; antialiased edges never match a style colour exactly.
inline int colour_distance(QColor a, QColor b) {
    return std::abs(a.red() - b.red()) + std::abs(a.green() - b.green()) +
           std::abs(a.blue() - b.blue());
}

// The pixel of image that differs most from background: the core of the text drawn on it.
inline QColor most_distinct_pixel(const QImage& image, QColor background) {
    QColor best = background;
    int best_distance = -1;
    for (int y = 0; y < image.height(); ++y) {
        for (int x = 0; x < image.width(); ++x) {
            const QColor pixel = image.pixelColor(x, y);
            if (const int distance = colour_distance(pixel, background); distance > best_distance) {
                best_distance = distance;
                best = pixel;
            }
        }
    }
    return best;
}

// The colour that covers most of image: the background beneath text and borders.
inline QColor dominant_colour(const QImage& image) {
    QHash<QRgb, int> counts;
    QRgb best = 0;
    int best_count = 0;
    for (int y = 0; y < image.height(); ++y) {
        for (int x = 0; x < image.width(); ++x) {
            const QRgb pixel = image.pixel(x, y);
            if (const int count = ++counts[pixel]; count > best_count) {
                best_count = count;
                best = pixel;
            }
        }
    }
    return QColor::fromRgb(best);
}

// The name a screen reader gives widget: its accessible name, for a button without one its text.
inline QString spoken_name(const QWidget* widget) {
    if (!widget->accessibleName().isEmpty()) {
        return widget->accessibleName();
    }
    if (const auto* button = qobject_cast<const QAbstractButton*>(widget)) {
        return QString(button->text()).remove(u'&');
    }
    return QString();
}

// The one control of kind T inside root that a screen reader calls name, found as a user
// would find it. No such control, or more than one, ends the test run with a message.
template <typename T> T* control(const QWidget* root, const QString& name) {
    T* found = nullptr;
    const auto candidates = root->findChildren<T*>();
    for (T* candidate : candidates) {
        if (spoken_name(candidate) != name) {
            continue;
        }
        if (found != nullptr) {
            qFatal("more than one %s named \"%s\"", T::staticMetaObject.className(),
                   qPrintable(name));
        }
        found = candidate;
    }
    if (found == nullptr) {
        qFatal("no %s named \"%s\"", T::staticMetaObject.className(), qPrintable(name));
    }
    return found;
}

// A view's cell as its model gives it: row and column as the model counts them. A cell the
// view does not have ends the test run with a message, as a missing control does.
inline QVariant cell_data(const QAbstractItemView* view, int row, int column,
                          int role = Qt::DisplayRole) {
    const QModelIndex index = view->model()->index(row, column);
    if (!index.isValid()) {
        qFatal("no cell at row %d, column %d", row, column);
    }
    return index.data(role);
}

inline QString cell_text(const QAbstractItemView* view, int row, int column) {
    return cell_data(view, row, column).toString();
}

inline int row_count(const QAbstractItemView* view) {
    return view->model()->rowCount();
}

// Makes a cell current; the view selects as it does for a click (here the cell's row).
inline void set_current_cell(QAbstractItemView* view, int row, int column) {
    view->setCurrentIndex(view->model()->index(row, column));
}

inline int current_row(const QAbstractItemView* view) {
    return view->currentIndex().row();
}

inline int current_column(const QAbstractItemView* view) {
    return view->currentIndex().column();
}

// The stat tile of a page with that caption.
inline QFrame* stat_tile(const QWidget* page, const QString& caption) {
    const auto tiles = page->findChildren<QFrame*>(QStringLiteral("statPanel"));
    for (QFrame* tile : tiles) {
        const auto labels = tile->findChildren<QLabel*>();
        for (const QLabel* label : labels) {
            if (label->property("role").toString() == u"statLabel" && label->text() == caption) {
                return tile;
            }
        }
    }
    qFatal("no stat tile \"%s\"", qPrintable(caption));
    return nullptr;
}

// The controls of the options page, found by their names for screen readers.
// The buttons of the daily check: the Windows task there, the systemd user timer elsewhere.
#ifdef Q_OS_WIN
inline const QString INSTALL_TASK_TEXT = QStringLiteral("Windows-Task anlegen");
inline const QString UNINSTALL_TASK_TEXT = QStringLiteral("Windows-Task entfernen");
inline const QString INTEGRATION_PANEL_TITLE = QStringLiteral("Windows-Integration");
#else
inline const QString INSTALL_TASK_TEXT = QStringLiteral("Tägliche Prüfung einrichten");
inline const QString UNINSTALL_TASK_TEXT = QStringLiteral("Tägliche Prüfung entfernen");
inline const QString INTEGRATION_PANEL_TITLE = QStringLiteral("Systemintegration");
#endif

struct OptionsControls {
    explicit OptionsControls(const QWidget* page)
        : smtp_host_edit(control<QLineEdit>(page, QStringLiteral("SMTP-Host"))),
          smtp_port_spin(control<QSpinBox>(page, QStringLiteral("SMTP-Port"))),
          smtp_security_combo(control<QComboBox>(page, QStringLiteral("Verschlüsselung"))),
          smtp_username_edit(control<QLineEdit>(page, QStringLiteral("Benutzername"))),
          smtp_password_edit(control<QLineEdit>(page, QStringLiteral("Passwort"))),
          sender_name_edit(control<QLineEdit>(page, QStringLiteral("Absendername"))),
          sender_email_edit(control<QLineEdit>(page, QStringLiteral("Absenderadresse"))),
          send_birthday_card_check(
              control<QCheckBox>(page, QStringLiteral("Grußkarte an das Geburtstagskind senden"))),
          send_internal_check(control<QCheckBox>(
              page, QStringLiteral("Interne Erinnerung an Verantwortliche senden"))),
          internal_recipients_edit(
              control<QTextEdit>(page, QStringLiteral("Empfänger der Erinnerung"))),
          notify_other_members_check(control<QCheckBox>(
              page, QStringLiteral("Geburtstagsinfo an andere Mitglieder senden"))),
          member_notice_scope_combo(control<QComboBox>(page, QStringLiteral("Geburtstagsinfo"))),
          advance_notice_combo(control<QComboBox>(page, QStringLiteral("Vorab-Erinnerung"))),
          catch_up_days_combo(
              control<QComboBox>(page, QStringLiteral("Verpasste Geburtstage nachholen"))),
          daily_time_edit(control<QTimeEdit>(page, QStringLiteral("Tägliche Prüfung"))),
          background_check(
              control<QCheckBox>(page, QStringLiteral("Hintergrundprüfung in der Tray-App aktiv"))),
          automation_paused_check(control<QCheckBox>(page, QStringLiteral("Automatik pausieren"))),
          save_options_button(control<QPushButton>(page, QStringLiteral("Speichern"))),
          send_test_button(control<QPushButton>(page, QStringLiteral("Testmail senden"))),
          install_task_button(control<QPushButton>(page, INSTALL_TASK_TEXT)),
          uninstall_task_button(control<QPushButton>(page, UNINSTALL_TASK_TEXT)),
          apply_autostart_button(control<QPushButton>(page, QStringLiteral("Autostart anwenden"))),
          options_buttons{save_options_button, send_test_button, install_task_button,
                          uninstall_task_button, apply_autostart_button} {}

    QLineEdit* smtp_host_edit;
    QSpinBox* smtp_port_spin;
    QComboBox* smtp_security_combo;
    QLineEdit* smtp_username_edit;
    QLineEdit* smtp_password_edit;
    QLineEdit* sender_name_edit;
    QLineEdit* sender_email_edit;
    QCheckBox* send_birthday_card_check;
    QCheckBox* send_internal_check;
    QTextEdit* internal_recipients_edit;
    QCheckBox* notify_other_members_check;
    QComboBox* member_notice_scope_combo;
    QComboBox* advance_notice_combo;
    QComboBox* catch_up_days_combo;
    QTimeEdit* daily_time_edit;
    QCheckBox* background_check;
    QCheckBox* automation_paused_check;
    QPushButton* save_options_button;
    QPushButton* send_test_button;
    QPushButton* install_task_button;
    QPushButton* uninstall_task_button;
    QPushButton* apply_autostart_button;
    // The page's buttons, in the order of the page.
    QList<QPushButton*> options_buttons;
};

// The controls of the card editor, found by their names for screen readers.
struct EditorControls {
    explicit EditorControls(const QWidget* page)
        : direct_subject_edit(control<QLineEdit>(page, QStringLiteral("Betreff der Grußkarte"))),
          direct_body_edit(control<QTextEdit>(page, QStringLiteral("Nachricht der Grußkarte"))),
          member_notice_subject_edit(
              control<QLineEdit>(page, QStringLiteral("Betreff der Info an andere Mitglieder"))),
          member_notice_body_edit(
              control<QTextEdit>(page, QStringLiteral("Nachricht der Info an andere Mitglieder"))),
          internal_subject_edit(
              control<QLineEdit>(page, QStringLiteral("Betreff der internen Erinnerung"))),
          internal_body_edit(
              control<QTextEdit>(page, QStringLiteral("Text der internen Erinnerung"))),
          card_enabled_check(
              control<QCheckBox>(page, QStringLiteral("Bild in der Grußkarte verwenden"))),
          card_badge_edit(control<QLineEdit>(page, QStringLiteral("Label"))),
          card_headline_edit(control<QLineEdit>(page, QStringLiteral("Überschrift"))),
          card_subtitle_edit(control<QLineEdit>(page, QStringLiteral("Unterzeile"))),
          card_footer_edit(control<QLineEdit>(page, QStringLiteral("Fußzeile"))),
          card_preset_combo(control<QComboBox>(page, QStringLiteral("Design"))),
          card_primary_color_edit(control<QLineEdit>(page, QStringLiteral("Hauptfarbe"))),
          card_secondary_color_edit(control<QLineEdit>(page, QStringLiteral("Akzentfarbe"))),
          card_background_color_edit(control<QLineEdit>(page, QStringLiteral("Hintergrund"))),
          card_image_position_combo(control<QComboBox>(page, QStringLiteral("Bildposition"))),
          card_image_edit(control<QLineEdit>(page, QStringLiteral("Bild"))),
          card_preview(control<QLabel>(page, QStringLiteral("Bildvorschau"))),
          card_html_preview(control<MailView>(page, QStringLiteral("Vorschau der Grußkarte"))),
          card_html_preview_problem(control<QLabel>(page, QStringLiteral("Hinweis zur Vorschau"))),
          member_notice_html_preview(
              control<MailView>(page, QStringLiteral("Vorschau der Info an andere Mitglieder"))),
          member_notice_html_preview_problem(control<QLabel>(
              page, QStringLiteral("Hinweis zur Vorschau der Info an andere Mitglieder"))),
          internal_html_preview(
              control<MailView>(page, QStringLiteral("Vorschau der internen Erinnerung"))),
          internal_html_preview_problem(control<QLabel>(
              page, QStringLiteral("Hinweis zur Vorschau der internen Erinnerung"))) {}

    QLineEdit* direct_subject_edit;
    QTextEdit* direct_body_edit;
    QLineEdit* member_notice_subject_edit;
    QTextEdit* member_notice_body_edit;
    QLineEdit* internal_subject_edit;
    QTextEdit* internal_body_edit;
    QCheckBox* card_enabled_check;
    QLineEdit* card_badge_edit;
    QLineEdit* card_headline_edit;
    QLineEdit* card_subtitle_edit;
    QLineEdit* card_footer_edit;
    QComboBox* card_preset_combo;
    QLineEdit* card_primary_color_edit;
    QLineEdit* card_secondary_color_edit;
    QLineEdit* card_background_color_edit;
    QComboBox* card_image_position_combo;
    QLineEdit* card_image_edit;
    QLabel* card_preview;
    MailView* card_html_preview;
    QLabel* card_html_preview_problem;
    MailView* member_notice_html_preview;
    QLabel* member_notice_html_preview_problem;
    MailView* internal_html_preview;
    QLabel* internal_html_preview_problem;
};

// The controls of the members page.
struct MembersControls {
    explicit MembersControls(const QWidget* page)
        : member_search_edit(control<QLineEdit>(page, QStringLiteral("Suchen"))),
          members_table(control<QTableView>(page, QStringLiteral("Mitglieder"))),
          stat_total(stat_tile(page, QStringLiteral("Mitglieder gesamt"))),
          stat_active(stat_tile(page, QStringLiteral("Aktiv"))),
          stat_today(stat_tile(page, QStringLiteral("Heute Geburtstag"))) {}

    QLineEdit* member_search_edit;
    QTableView* members_table;
    QFrame* stat_total;
    QFrame* stat_active;
    QFrame* stat_today;
};

// The controls of the log page.
struct LogControls {
    explicit LogControls(const QWidget* page)
        : check_button(control<QPushButton>(page, QStringLiteral("Heute prüfen"))),
          dry_run_button(control<QPushButton>(page, QStringLiteral("Testlauf"))),
          refresh_logs_button(control<QPushButton>(page, QStringLiteral("Aktualisieren"))),
          log_table(control<QTableWidget>(page, QStringLiteral("Protokoll"))),
          filter_combo(control<QComboBox>(page, QStringLiteral("Protokoll filtern"))) {}

    QPushButton* check_button;
    QPushButton* dry_run_button;
    QPushButton* refresh_logs_button;
    QTableWidget* log_table;
    QComboBox* filter_combo;
};

inline OptionsControls options_ui(const MainWindow& window) {
    return OptionsControls(window.options_page());
}
inline EditorControls editor_ui(const MainWindow& window) {
    return EditorControls(window.editor_page());
}
inline MembersControls members_ui(const MainWindow& window) {
    return MembersControls(window.members_page());
}
inline LogControls log_ui(const MainWindow& window) {
    return LogControls(window.log_page());
}

// The entry of the tray menu with that text, or null.
inline QAction* menu_entry(const MainWindow& window, const QString& text) {
    const auto actions = window.tray().menu()->actions();
    for (QAction* action : actions) {
        if (action->text() == text) {
            return action;
        }
    }
    return nullptr;
}

// The main window that the interface's start made, or null.
inline MainWindow* find_main_window() {
    const auto widgets = QApplication::topLevelWidgets();
    for (QWidget* widget : widgets) {
        if (auto* window = qobject_cast<MainWindow*>(widget)) {
            return window;
        }
    }
    return nullptr;
}

} // namespace lindora::test

// Like QTEST_MAIN, with the application configured as the program configures its own.
#define LINDORA_GUI_TEST_MAIN(TestClass)                                                           \
    int main(int argc, char** argv) {                                                              \
        QTemporaryDir config_dir;                                                                  \
        lindora::test::use_desktop_sized_offscreen_screen(config_dir.path());                      \
        QApplication app(argc, argv);                                                              \
        lindora::configure_application(app);                                                       \
        QTEST_SET_MAIN_SOURCE_PATH                                                                 \
        TestClass test;                                                                            \
        return QTest::qExec(&test, argc, argv);                                                    \
    }
