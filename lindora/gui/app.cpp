#include "lindora/gui/app.h"

#include "lindora/base/errors.h"
#include "lindora/base/paths.h"
#include "lindora/db/backup.h"
#include "lindora/db/connection.h"
#include "lindora/gui/appearance.h"
#include "lindora/gui/constants.h"
#include "lindora/gui/dialogs.h"
#include "lindora/gui/failures.h"
#include "lindora/gui/main_window.h"
#include "lindora/gui/run_controller.h"
#include "lindora/gui/run_runner.h"
#include "lindora/gui/single_instance.h"
#include "lindora/gui/splash.h"
#include "lindora/gui/style.h"
#include "lindora/gui/widgets.h"
#include "lindora/service/graceful_stop.h"
#include "lindora/service/restore.h"
#include "lindora/settings/settings.h"

#include <QApplication>
#include <QCoreApplication>
#include <QDir>
#include <QEvent>
#include <QFile>
#include <QFileInfo>
#include <QFont>
#include <QIcon>
#include <QLibraryInfo>
#include <QPixmap>
#include <QTimer>
#include <QTranslator>
#include <cstdio>
#include <exception>
#include <optional>
#include <sqlite3.h>

using namespace Qt::StringLiterals;

namespace lindora {

namespace {

// Resident memory of this process in KiB, 0 where the system does not tell.
long resident_kib() {
    QFile status(u"/proc/self/status"_s);
    if (!status.open(QIODevice::ReadOnly | QIODevice::Text)) {
        return 0;
    }
    // /proc files report size 0, so read them whole rather than by atEnd().
    for (const QByteArray& line : status.readAll().split('\n')) {
        if (line.startsWith("VmRSS:")) {
            return line.mid(6).trimmed().split(' ').value(0).toLong();
        }
    }
    return 0;
}

// For the start-up benchmark only: once the event loop is first idle with the window built,
// print the resident memory and quit.
void exit_when_idle_for_benchmark() {
    if (!qEnvironmentVariableIsSet("LINDORA_BENCH_EXIT_WHEN_IDLE")) {
        return;
    }
    QTimer::singleShot(0, qApp, [] {
        std::printf("idle rss_kib=%ld\n", resident_kib());
        std::fflush(stdout);
        QCoreApplication::exit(0);
    });
}

// The data folder, or no value when it cannot be made; the start then fails with its message.
std::optional<QString> data_dir_if_usable() {
    try {
        return app_data_dir();
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

// Shows the note that the data folder's permissions were narrowed, once per process, as soon
// as the window is on screen (after the splash; started minimized, when it is first opened).
class PrivateFilesNotice : public QObject {
public:
    PrivateFilesNotice(QWidget* window, QString text)
        : QObject(window), window_(window), text_(std::move(text)) {
        if (window->isVisible()) {
            _tell();
        } else {
            window->installEventFilter(this);
        }
    }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (watched == window_ && event->type() == QEvent::Show) {
            window_->removeEventFilter(this);
            _tell();
        }
        return false;
    }

private:
    void _tell() {
        // After the show has finished, so that the box stands over the window.
        QTimer::singleShot(0, this, [this] {
            show_information(window_, u"Zugriffsrechte angepasst"_s, text_);
            deleteLater();
        });
    }

    QWidget* window_;
    QString text_;
};

void tell_private_files_notice(QWidget* window) {
    static bool told = false;
    const QString notice = private_files_notice();
    if (told || notice.isEmpty()) {
        return;
    }
    told = true;
    new PrivateFilesNotice(window, notice);
}

// The database file's path for a message; empty when the data folder cannot be told.
QString database_path_or_empty() {
    try {
        return database_path();
    } catch (const std::exception&) {
        return QString();
    }
}

// A write-ahead log with content at start means the last program did not end cleanly (or a
// run of the scheduled task is under way): then the whole file is checked once. Empty when
// sound.
QString damage_after_unclean_end() {
    const QString db = database_path_or_empty();
    if (db.isEmpty() || QFileInfo(db + u"-wal"_s).size() == 0 || !QFileInfo(db).isFile())
        return {};
    const QString findings = check_database_file(db);
    if (findings.isEmpty())
        return {};
    return u"Die Datenbank %1 ist beschädigt (%2)."_s.arg(QDir::toNativeSeparators(db), findings);
}

// A damaged database at start: the newest copy that is sound, when the user agrees. True when
// it is in place and the start may go on.
bool offer_restore(const QString& message) {
    const QString db = database_path_or_empty();
    if (db.isEmpty())
        return false;
    BackupInfo newest;
    for (const BackupInfo& backup : list_backups(backup_folder(db), db)) {
        if (!backup.damaged() && check_database_file(backup.path).isEmpty()) {
            newest = backup;
            break;
        }
    }
    if (newest.path.isEmpty())
        return false;
    if (!ask_question(nullptr, APP_DISPLAY_NAME,
                      message +
                          u"\n\nSoll die neueste gute Sicherung vom %1 wiederhergestellt werden? "
                          u"Die beschädigte Datei wird aufbewahrt; was sie vom Versandprotokoll "
                          u"noch lesen lässt, wird übernommen."_s.arg(
                              newest.made.toString(u"dd.MM.yyyy HH:mm"_s))))
        return false;
    try {
        const RestoreResult result = restore_backup(db, newest.path);
        show_information(nullptr, APP_DISPLAY_NAME, restore_summary(result, newest.path));
        return true;
    } catch (const std::exception& error) {
        show_critical(nullptr, APP_DISPLAY_NAME, error_message(error));
        return false;
    }
}

void report_start_failure(const QString& message) {
    show_critical(nullptr, APP_DISPLAY_NAME,
                  u"Lindora konnte nicht gestartet werden.\n\n"_s + message);
}

} // namespace

QStringList qt_translation_folders() {
    return {QCoreApplication::applicationDirPath() + u"/translations"_s,
            QLibraryInfo::path(QLibraryInfo::TranslationsPath)};
}

bool load_qt_translation(const QStringList& folders) {
    for (const QString& folder : folders) {
        auto translator = std::make_unique<QTranslator>(QCoreApplication::instance());
        if (translator->load(u"qtbase_de"_s, folder)) {
            QCoreApplication::installTranslator(translator.release());
            return true;
        }
    }
    return false;
}

void configure_application(QApplication& app) {
    // Message boxes and file dialogs say "Ja" and "Abbrechen" like the rest of the program.
    load_qt_translation(qt_translation_folders());
    QApplication::setApplicationName(APP_DISPLAY_NAME);
    // Settings that Qt keeps for the program go under the program's own key.
    QApplication::setOrganizationName(APP_NAME);
    QApplication::setStyle(u"Fusion"_s);
    QApplication::setFont(QFont(u"Segoe UI"_s, 9));
    if (const QPixmap icon = app_icon_pixmap(); !icon.isNull()) {
        QApplication::setWindowIcon(QIcon(icon));
    }
    app.setStyleSheet(APP_STYLE);
    // The application lives on in the tray while the window is hidden; closing a message box
    // or the last visible window must not end it either.
    QApplication::setQuitOnLastWindowClosed(false);
    QCoreApplication::setQuitLockEnabled(false);
    watch_end_of_session(app);
}

void watch_end_of_session(QGuiApplication& app) {
    // When Windows or the desktop session ends, the run under way stops after the mail in
    // flight is logged, instead of being killed with it half sent.
    QObject::connect(&app, &QGuiApplication::commitDataRequest, &app,
                     [] { stop_runs_for_end_of_session(); });
}

void stop_runs_for_end_of_session() {
    request_graceful_stop();
}

std::unique_ptr<MainWindow> start_interface(bool start_minimized) {
    std::unique_ptr<StartupSplash> splash;
    if (!start_minimized) {
        splash = std::make_unique<StartupSplash>();
        splash->show_with_fade();
        // Paint the splash before the window and its data are set up.
        QCoreApplication::processEvents();
    }

    std::unique_ptr<MainWindow> window;
    for (bool may_restore = true;; may_restore = false) {
        try {
            // After an unclean end the engine may not notice a damaged page until it reads it.
            if (may_restore) {
                if (const QString damage = damage_after_unclean_end(); !damage.isEmpty()) {
                    splash.reset();
                    if (offer_restore(damage))
                        continue;
                }
            }
            window = std::make_unique<MainWindow>(start_minimized);
            break;
        } catch (const SQLite::Exception& error) {
            // The engine's own text ("file is not a database") names no file and no remedy.
            splash.reset();
            const QString message = explain_database_error(database_path_or_empty(), error);
            const int code = error.getErrorCode() & 0xff;
            if (may_restore && (code == SQLITE_CORRUPT || code == SQLITE_NOTADB) &&
                offer_restore(message))
                continue;
            report_start_failure(message);
            return nullptr;
        } catch (const DatabaseError& error) {
            splash.reset();
            if (may_restore && offer_restore(error.message()))
                continue;
            report_start_failure(error.message());
            return nullptr;
        } catch (const std::exception& error) {
            // The splash stays on top and would hide the box.
            splash.reset();
            report_start_failure(error_message(error));
            return nullptr;
        } catch (...) {
            splash.reset();
            report_start_failure(u"Unbekannter Fehler."_s);
            return nullptr;
        }
    }

    if (splash) {
        MainWindow* shown = window.get();
        if (splash->is_dismissed()) {
            // A dialog during construction ran the event loop long enough for the splash to go.
            fade_window_in(shown);
        } else {
            window->setWindowOpacity(0.0);
            QObject::connect(splash.get(), &StartupSplash::dismissed, shown,
                             [shown] { fade_window_in(shown); });
        }
        window->keep_splash(std::move(splash));
    }
    // The stored choice of look, now that the window has read its settings.
    if (AppearanceFollower* follower = AppearanceFollower::instance()) {
        // As the options page shows it; a database that cannot be read follows the system.
        QString preference = APPEARANCE_SYSTEM;
        failure_of([&window, &preference] {
            preference = load_app_settings_without_password(window->settings).appearance;
        });
        follower->set_preference(preference);
    }
    tell_private_files_notice(window.get());
    return window;
}

int run_interface(bool start_minimized) {
    // One interface per data folder: a second start opens the first one's window and ends.
    std::unique_ptr<SingleInstance> instance;
    if (const std::optional<QString> data_dir = data_dir_if_usable()) {
        instance = std::make_unique<SingleInstance>(*data_dir);
        if (instance->start(!start_minimized) == SingleInstance::Start::HandedOver) {
            return 0;
        }
    }
    const std::unique_ptr<MainWindow> window = start_interface(start_minimized);
    if (!window) {
        return 1;
    }
    if (instance) {
        QObject::connect(instance.get(), &SingleInstance::show_requested, window.get(),
                         &MainWindow::show_normal);
        // A quit request (the uninstaller) waits for the run under way, then quits as the tray
        // does.
        MainWindow* shown = window.get();
        auto* quit_timer = new QTimer(shown);
        quit_timer->setInterval(200);
        QObject::connect(quit_timer, &QTimer::timeout, shown, [shown, quit_timer] {
            if (shown->runs().busy()) {
                return;
            }
            quit_timer->stop();
            shown->quit_app();
        });
        QObject::connect(instance.get(), &SingleInstance::quit_requested, quit_timer,
                         qOverload<>(&QTimer::start));
        if (instance->quit_was_requested()) {
            quit_timer->start();
        }
    }
    exit_when_idle_for_benchmark();
    return QApplication::exec();
}

int request_running_quit() {
    std::unique_ptr<QCoreApplication> app;
    if (QCoreApplication::instance() == nullptr) {
        static int argument_count = 1;
        static char program_name[] = "lindora";
        static char* arguments[] = {program_name, nullptr};
        app = std::make_unique<QCoreApplication>(argument_count, arguments);
    }
    // A run that is sending mail finishes first; two minutes cover a long list.
    constexpr int QUIT_WAIT_MS = 120000;
    if (request_quit(data_dir_location(), QUIT_WAIT_MS) == QuitOutcome::StillRunning) {
        const QByteArray text = u"Lindora läuft noch und hat sich nicht beendet.\n"_s.toUtf8();
        std::fwrite(text.constData(), 1, static_cast<size_t>(text.size()), stderr);
        std::fflush(stderr);
        return 1;
    }
    return 0;
}

int run_gui(bool start_minimized) {
    // The toolkit reads no options of its own from the command line: only the program name.
    static char program_name[] = "lindora";
    static char* arguments[] = {program_name, nullptr};
    int argument_count = 1;
    QApplication app(argument_count, arguments);
    configure_application(app);
    // The system's look from the first window on; the stored choice follows with the window.
    const AppearanceFollower appearance(app, u"system"_s);
    return run_interface(start_minimized);
}

} // namespace lindora
