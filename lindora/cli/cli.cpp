#include "lindora/cli/cli.h"

#include "lindora/base/clock.h"
#include "lindora/base/errors.h"
#include "lindora/base/paths.h"
#include "lindora/base/translation.h"
#include "lindora/db/backup.h"
#include "lindora/db/connection.h"
#include "lindora/formats/member_export.h"
#include "lindora/formats/member_import.h"
#include "lindora/integration/autostart.h"
#include "lindora/integration/scheduler.h"
#include "lindora/service/graceful_stop.h"
#include "lindora/service/restore.h"
#include "lindora/service/service.h"

#include <QCommandLineOption>
#include <QCommandLineParser>
#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <array>
#include <cstdio>
#include <memory>

#ifdef _WIN32
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>
// shellapi.h needs the declarations of windows.h first.
#include <shellapi.h>
#endif

using namespace Qt::StringLiterals;

namespace lindora {

namespace {

GuiEntry& gui_entry() {
    static GuiEntry entry;
    return entry;
}

QuitEntry& quit_entry() {
    static QuitEntry entry;
    return entry;
}

struct OptionSpec {
    QString name;
    QString value_name; // empty: a switch
    QString help;
    // The shortest abbreviation taken for the option. An option added later must not make
    // an abbreviation ambiguous that stood for another one before (--da stays --date).
    qsizetype shortest_prefix = 1;
};

// ".csv", ".xlsx", ...: the export's file types, each suffix once.
QStringList export_suffixes() {
    QStringList suffixes;
    for (const ExportFileType& type : export_file_types()) {
        if (!suffixes.contains(u'.' + type.suffix)) {
            suffixes.append(u'.' + type.suffix);
        }
    }
    return suffixes;
}

const std::array<OptionSpec, 16>& option_specs() {
    static const std::array<OptionSpec, 16> specs = {{
        {u"help"_s, {}, u"Diese Hilfe anzeigen."_s},
        {u"check-now"_s, {}, u"Fällige Geburtstagsmails jetzt versenden."_s},
        // --s stays --send-test.
        {u"scheduled"_s,
         {},
         u"Mit --check-now: automatischer Lauf (Aufgabenplanung, systemd-Timer); heute "
         u"fehlgeschlagene Mails warten auf ihre nächste Wiederholung. Ohne diese Option "
         u"versucht der Lauf alle fälligen Mails sofort."_s,
         2},
        {u"dry-run"_s, {}, u"Nur prüfen und protokollieren, ohne zu senden."_s},
        {u"force"_s, {}, u"Idempotenzprüfung ignorieren."_s},
        {u"date"_s, u"DATE"_s, u"Prüfdatum im Format JJJJ-MM-TT."_s},
        {u"send-test"_s, u"EMAIL"_s, u"Testmail an EMAIL senden."_s},
        {u"minimized"_s, {}, u"GUI minimiert im Tray starten."_s},
        {u"import"_s, u"DATEI"_s,
         u"Mitglieder aus DATEI importieren (%1, Dubletten werden übersprungen)."_s.arg(
             import_formats_text())},
        {u"export"_s, u"DATEI"_s,
         u"Alle Mitglieder in DATEI exportieren (Format nach Endung: %1)."_s.arg(
             export_suffixes().join(u", "_s))},
        {u"quit"_s, {}, u"Laufende GUI nach ihrem aktuellen Lauf beenden."_s},
        {u"refresh-integration"_s,
         {},
         u"Eingerichtete tägliche Prüfung und Autostart auf dieses Programm umstellen."_s},
        {u"plan"_s,
         {},
         u"Geplante Mails ab dem Prüfdatum zeigen (Datum, Typ, Empfänger, Betreff; „sent“ für "
         u"schon versendete), ohne zu senden oder etwas zu speichern."_s},
        {u"days"_s, u"N"_s,
         u"Mit --plan: Anzahl der Tage ab dem Prüfdatum (1 bis 31, Standard 1)."_s, 3},
        {u"backup"_s, u"DATEI"_s,
         u"Die Datenbank als geprüfte Kopie nach DATEI sichern (auch während ein Lauf sendet)."_s},
        // --r and --re stay --refresh-integration.
        {u"restore"_s, u"DATEI"_s,
         u"Die Sicherung DATEI wiederherstellen; das Versandprotokoll der bisherigen Datenbank "
         u"wird übernommen, damit nichts doppelt versendet wird."_s,
         3},
    }};
    return specs;
}

class UsageError : public std::exception {
public:
    explicit UsageError(QString message) : message_(std::move(message)) {}
    const char* what() const noexcept override { return "usage error"; }
    const QString& message() const { return message_; }

private:
    QString message_;
};

struct CommandLine {
    bool help = false;
    bool check_now = false;
    bool scheduled = false;
    bool dry_run = false;
    bool force = false;
    bool minimized = false;
    bool quit = false;
    bool refresh_integration = false;
    bool plan = false;
    QString days;
    QString date;
    QString send_test;
    QString import_path;
    QString export_path;
    QString backup_path;
    QString restore_path;
};

void write_bytes(std::FILE* stream, const QString& text) {
    const QByteArray bytes = text.toUtf8();
    std::fwrite(bytes.constData(), 1, static_cast<size_t>(bytes.size()), stream);
    std::fflush(stream);
}

void write_out(const QString& text) {
    write_bytes(stdout, text);
}

void write_err(const QString& text) {
    write_bytes(stderr, text);
}

QString usage_line() {
    QString line = u"Aufruf: "_s + APP_NAME + u" [-h]"_s;
    for (const OptionSpec& spec : option_specs()) {
        if (spec.name == u"help"_s) {
            continue;
        }
        line += u" [--"_s + spec.name;
        if (!spec.value_name.isEmpty()) {
            line += u' ' + spec.value_name;
        }
        line += u']';
    }
    return line;
}

QString help_text() {
    QStringList labels;
    for (const OptionSpec& spec : option_specs()) {
        QString label = spec.name == u"help"_s ? u"-h, --help"_s : u"--"_s + spec.name;
        if (!spec.value_name.isEmpty()) {
            label += u' ' + spec.value_name;
        }
        labels.append(label);
    }
    qsizetype width = 0;
    for (const QString& label : labels) {
        width = std::max(width, label.size());
    }
    QString text = usage_line() + u"\n\nOptionen:\n"_s;
    for (size_t i = 0; i < option_specs().size(); ++i) {
        text += u"  "_s + labels[static_cast<qsizetype>(i)].leftJustified(width + 2) +
                option_specs()[i].help + u'\n';
    }
    return text;
}

// Qt's parser knows no abbreviations, so every long option is first spelt out in full,
// and given as "--name=value" so that a value is never mistaken for an option.
const OptionSpec& resolve_long_option(const QString& typed) {
    std::vector<const OptionSpec*> candidates;
    for (const OptionSpec& spec : option_specs()) {
        if (spec.name == typed) {
            return spec;
        }
        if (spec.name.startsWith(typed) && typed.size() >= spec.shortest_prefix) {
            candidates.push_back(&spec);
        }
    }
    if (candidates.empty()) {
        throw UsageError(u"Unbekannte Option: --"_s + typed);
    }
    if (candidates.size() > 1) {
        QStringList names;
        for (const OptionSpec* spec : candidates) {
            names.append(u"--"_s + spec->name);
        }
        throw UsageError(
            u"Mehrdeutige Option: --%1 (möglich: %2)"_s.arg(typed, names.join(u", "_s)));
    }
    return *candidates.front();
}

bool looks_like_option(const QString& argument) {
    return argument.size() > 1 && argument.startsWith(u'-');
}

QStringList _expand_arguments(const QStringList& arguments) {
    QStringList expanded;
    bool options_ended = false;
    for (qsizetype i = 0; i < arguments.size(); ++i) {
        const QString& argument = arguments[i];
        if (options_ended || !looks_like_option(argument)) {
            // The program takes no positional arguments.
            throw UsageError(u"Unerwartetes Argument: "_s + argument);
        }
        if (argument == u"--"_s) {
            options_ended = true;
            continue;
        }
        if (!argument.startsWith(u"--"_s)) {
            if (argument == u"-h"_s) {
                // Help answers at once, whatever follows.
                return {u"--help"_s};
            }
            throw UsageError(u"Unbekannte Option: "_s + argument);
        }
        const QString body = argument.mid(2);
        const qsizetype equals = body.indexOf(u'=');
        const QString typed = equals < 0 ? body : body.left(equals);
        const OptionSpec& spec = resolve_long_option(typed);
        if (spec.name == u"help"_s && equals < 0) {
            return {u"--help"_s};
        }
        if (spec.value_name.isEmpty()) {
            if (equals >= 0) {
                throw UsageError(u"Option --%1 erwartet keinen Wert."_s.arg(spec.name));
            }
            expanded.append(u"--"_s + spec.name);
            continue;
        }
        QString value;
        if (equals >= 0) {
            value = body.mid(equals + 1);
        } else if (i + 1 < arguments.size() && !looks_like_option(arguments[i + 1])) {
            value = arguments[++i];
        } else {
            throw UsageError(
                u"Option --%1 erwartet einen Wert (%2)."_s.arg(spec.name, spec.value_name));
        }
        expanded.append(u"--"_s + spec.name + u'=' + value);
    }
    return expanded;
}

CommandLine _parse_command_line(const QStringList& arguments) {
    const QStringList expanded = _expand_arguments(arguments);

    QCommandLineParser parser;
    parser.setSingleDashWordOptionMode(QCommandLineParser::ParseAsLongOptions);
    parser.setOptionsAfterPositionalArgumentsMode(QCommandLineParser::ParseAsOptions);
    for (const OptionSpec& spec : option_specs()) {
        parser.addOption(QCommandLineOption(spec.name, spec.help, spec.value_name));
    }
    // The parser expects the program's name first.
    if (!parser.parse(QStringList{APP_NAME} + expanded)) {
        throw UsageError(parser.errorText());
    }
    if (!parser.positionalArguments().isEmpty()) {
        throw UsageError(u"Unerwartetes Argument: "_s + parser.positionalArguments().constFirst());
    }

    CommandLine line;
    line.help = parser.isSet(u"help"_s);
    line.check_now = parser.isSet(u"check-now"_s);
    line.scheduled = parser.isSet(u"scheduled"_s);
    line.dry_run = parser.isSet(u"dry-run"_s);
    line.force = parser.isSet(u"force"_s);
    line.minimized = parser.isSet(u"minimized"_s);
    line.quit = parser.isSet(u"quit"_s);
    line.refresh_integration = parser.isSet(u"refresh-integration"_s);
    line.plan = parser.isSet(u"plan"_s);
    line.days = parser.value(u"days"_s);
    // A repeated option keeps its last value.
    line.date = parser.value(u"date"_s);
    line.send_test = parser.value(u"send-test"_s);
    line.import_path = parser.value(u"import"_s);
    line.export_path = parser.value(u"export"_s);
    line.backup_path = parser.value(u"backup"_s);
    line.restore_path = parser.value(u"restore"_s);
    return line;
}

// The run branches need an application object (image plugins for the card picture, sockets
// for SMTP). A plain QCoreApplication is enough for both and, unlike QGuiApplication, needs no
// display: the scheduled run must work on a machine where nobody is logged in graphically.
// It lives only for the run, so the interface can later create its own QApplication.
class RunApplication {
public:
    RunApplication() {
        if (QCoreApplication::instance() == nullptr) {
            static int argc = 1;
            static char name[] = "lindora";
            static char* argv[] = {name, nullptr};
            app_ = std::make_unique<QCoreApplication>(argc, argv);
            QCoreApplication::setApplicationName(APP_NAME);
            QCoreApplication::setApplicationVersion(QStringLiteral(LINDORA_VERSION));
            // Socket and TLS errors in the error line read German, as in the window.
            install_qt_german_translation();
        }
    }

private:
    std::unique_ptr<QCoreApplication> app_;
};

QString bool_text(bool value) {
    return value ? u"True"_s : u"False"_s;
}

// The check date of --date, today without it; no value (after the message) when unreadable.
std::optional<QDate> read_check_date(const CommandLine& line) {
    if (line.date.isEmpty()) {
        return current_date();
    }
    const std::optional<QDate> parsed = parse_iso_date(line.date);
    if (!parsed) {
        write_err(u"Ungültiges Prüfdatum \"%1\": erwartet wird ein ISO-8601-Datum wie "
                  u"JJJJ-MM-TT.\n"_s.arg(line.date));
    }
    return parsed;
}

int run_once(const CommandLine& line) {
    // Read before anything is created: a bad date must leave no data folder behind.
    const std::optional<QDate> parsed_date = read_check_date(line);
    if (!parsed_date) {
        return 1;
    }
    const QDate check_date = *parsed_date;
    const bool respect_pause = line.check_now && !line.dry_run && !line.force;

    RunApplication app;
    // A service manager, a shutdown or the end of a task asks with SIGTERM (Ctrl+C: SIGINT):
    // the mail in flight is finished and logged before the run ends.
    install_graceful_stop_signals();
    // Whatever ends the run, a stop request waiting for it may go on then.
    struct StopFinished {
        ~StopFinished() { graceful_stop_finished(); }
    } stop_finished;
    RunResult result;
    try {
        LindoraService service(database_path());
        // Only the task and the timer say --scheduled; a person at the keyboard wants every due
        // mail tried now.
        service.set_automatic(line.scheduled);
        result = service.run(check_date, line.dry_run, line.force, respect_pause);
    } catch (const std::exception& error) {
        write_err(error_message(error) + u'\n');
        return 1;
    } catch (...) {
        write_err(u"Unbekannter Fehler.\n"_s);
        return 1;
    }
    write_out(u"due=%1 sent=%2 skipped=%3 failed=%4 dry_run=%5 paused=%6\n"_s.arg(
        QString::number(result.due_members), QString::number(result.sent),
        QString::number(result.skipped), QString::number(result.failed), bool_text(result.dry_run),
        bool_text(result.paused)));
    // The result line counts; what it leaves out, one line per mail.
    QString unsent;
    bool waits_after_failure = false;
    for (const UnsentMail& mail : result.unsent) {
        unsent += unsent_mail_line(mail) + u'\n';
        waits_after_failure = waits_after_failure || mail.why == UnsentMail::Why::waiting ||
                              mail.why == UnsentMail::Why::left_alone;
    }
    write_err(unsent);
    if (graceful_stop_requested()) {
        write_err(u"Versandlauf abgebrochen.\n"_s);
        return 1;
    }
    // A mail that failed earlier today and still waits is a fault the task's history must show;
    // one held back by the provider's limit is not.
    return result.failed > 0 || waits_after_failure ? 1 : 0;
}

// --plan: the mails the runs of the days would send, one tab-separated line each. Tabs and
// line breaks inside a field would break the columns, so they print as blanks.
int print_plan(const CommandLine& line) {
    const std::optional<QDate> check_date = read_check_date(line);
    if (!check_date) {
        return 1;
    }
    int days = 1;
    if (!line.days.isEmpty()) {
        bool ok = false;
        days = line.days.toInt(&ok, 10);
        if (!ok || days < 1 || days > 31) {
            write_err(
                u"Ungültige Anzahl Tage \"%1\": erwartet wird eine Zahl von 1 bis 31.\n"_s.arg(
                    line.days));
            return 1;
        }
    }
    static const QRegularExpression breaks(u"[\t\r\n]"_s);
    const auto field = [](QString text) { return text.replace(breaks, u" "_s); };
    RunApplication app;
    QString text;
    try {
        LindoraService service(database_path());
        for (const PlannedSend& send : service.plan(*check_date, days)) {
            text += send.check_date.toString(Qt::ISODate) + u'\t' + send.send_type + u'\t' +
                    field(send.recipient) + u'\t' + field(send.subject);
            if (send.already_sent) {
                text += u"\tsent"_s;
            }
            text += u'\n';
        }
    } catch (const std::exception& error) {
        write_err(error_message(error) + u'\n');
        return 1;
    } catch (...) {
        write_err(u"Unbekannter Fehler.\n"_s);
        return 1;
    }
    write_out(text);
    return 0;
}

int send_test_mail(const QString& recipient) {
    RunApplication app;
    try {
        LindoraService service(database_path());
        service.send_test(recipient);
    } catch (const std::exception& error) {
        write_err(error_message(error) + u'\n');
        return 1;
    } catch (...) {
        write_err(u"Unbekannter Fehler.\n"_s);
        return 1;
    }
    write_out(u"Testmail an "_s + recipient + u" gesendet.\n"_s);
    return 0;
}

// --import: what the window's import does with its defaults, duplicates skipped. Each
// problem row on the error stream, the counts on standard output.
int import_file(const QString& path) {
    MemberImportResult result;
    try {
        const MemberImport source = MemberImport::from_file(path);
        // The rows whose bytes were no UTF-8 read otherwise than the rest: named, so that
        // the user can check them.
        for (const QString& notice : source.encoding_notices())
            write_err(u"Hinweis: "_s + notice + u'\n');
        ClosingConnection conn = connect(database_path());
        init_db(conn);
        result = apply_import(conn, source.preview(conn), DuplicatePolicy::Skip);
        conn.close();
    } catch (const std::exception& error) {
        write_err(error_message(error) + u'\n');
        return 1;
    }
    for (const QString& problem : result.problems) {
        write_err(problem + u'\n');
    }
    write_out(u"imported=%1 duplicates=%2 errors=%3\n"_s.arg(result.imported)
                  .arg(result.duplicates)
                  .arg(result.errors));
    return 0;
}

int export_file(const QString& path) {
    const std::optional<ExportFormat> format = export_format_for_path(path);
    if (!format) {
        QStringList suffixes = export_suffixes();
        const QString last = suffixes.takeLast();
        write_err(u"Unbekanntes Exportformat: „%1“. Die Datei muss auf %2 oder %3 enden.\n"_s.arg(
            path, suffixes.join(u", "_s), last));
        return 1;
    }
    int count = 0;
    try {
        ClosingConnection conn = connect(database_path());
        init_db(conn);
        count = export_members(conn, path, *format);
        conn.close();
    } catch (const std::exception& error) {
        write_err(error_message(error) + u'\n');
        return 1;
    }
    write_out(u"exported=%1\n"_s.arg(count));
    return 0;
}

// --backup: a checked copy, made as the automatic ones are; the journal beside it.
int backup_file(const QString& path) {
    try {
        const QString db = database_path();
        backup_to_file(db, path, true);
        write_out(u"Gesichert: %1 (%2 Bytes)\n"_s.arg(QDir::toNativeSeparators(path))
                      .arg(QFileInfo(path).size()));
    } catch (const std::exception& error) {
        write_err(error_message(error) + u'\n');
        return 1;
    }
    return 0;
}

// --restore: says first what it replaces, then does it; refused while a run holds the lock.
int restore_file(const QString& path) {
    try {
        const QString db = database_path();
        write_out(describe_restore(db, path) + u'\n');
        write_out(restore_summary(restore_backup(db, path), path) + u'\n');
    } catch (const std::exception& error) {
        write_err(error_message(error) + u'\n');
        return 1;
    }
    return 0;
}

// After an update or a move of the program (the installer calls this): the daily check and
// the start at login, where the user has set them up, start this copy from now on.
int refresh_integration() {
    RunApplication app;
    int status = 0;
    const auto step = [&status](const QString& what, const std::function<bool()>& repoint) {
        try {
            write_out(what + (repoint() ? u": umgestellt.\n"_s : u": nicht eingerichtet.\n"_s));
        } catch (const std::exception& error) {
            write_err(what + u": "_s + error_message(error) + u'\n');
            status = 1;
        }
    };
    step(u"Tägliche Prüfung"_s, repoint_daily_check);
    step(u"Autostart"_s, repoint_start_at_login);
    return status;
}

// Week dates: week 1 is the week with 4 January; a year has 53 weeks when 28 December is in
// week 53.
std::optional<QDate> week_date(int year, int week, int weekday) {
    const QDate january4(year, 1, 4);
    if (!january4.isValid() || week < 1 || weekday < 1 || weekday > 7) {
        return std::nullopt;
    }
    if (week > QDate(year, 12, 28).weekNumber()) {
        return std::nullopt;
    }
    const QDate monday1 = january4.addDays(1 - january4.dayOfWeek());
    const QDate date = monday1.addDays(qint64(week - 1) * 7 + (weekday - 1));
    return date.isValid() ? std::optional<QDate>(date) : std::nullopt;
}

} // namespace

void set_gui_entry(GuiEntry entry) {
    gui_entry() = std::move(entry);
}

void set_quit_entry(QuitEntry entry) {
    quit_entry() = std::move(entry);
}

std::optional<QDate> parse_iso_date(const QString& text) {
    static const QRegularExpression calendar(
        u"\\A([0-9]{4})(?:-([0-9]{2})-([0-9]{2})|([0-9]{2})([0-9]{2}))\\z"_s);
    static const QRegularExpression week(
        u"\\A([0-9]{4})(?:-W([0-9]{2})(?:-([0-9]))?|W([0-9]{2})([0-9])?)\\z"_s);
    if (const auto match = calendar.match(text); match.hasMatch()) {
        const bool extended = match.hasCaptured(2);
        const QDate date(match.captured(1).toInt(), match.captured(extended ? 2 : 4).toInt(),
                         match.captured(extended ? 3 : 5).toInt());
        // QDate has no year 0, matching ISO's calendar-date years 0001 to 9999 here.
        return date.isValid() ? std::optional<QDate>(date) : std::nullopt;
    }
    if (const auto match = week.match(text); match.hasMatch()) {
        const bool extended = match.hasCaptured(2);
        const QString day = match.captured(extended ? 3 : 5);
        return week_date(match.captured(1).toInt(), match.captured(extended ? 2 : 4).toInt(),
                         day.isEmpty() ? 1 : day.toInt());
    }
    return std::nullopt;
}

QStringList process_arguments() {
    QStringList arguments;
#ifdef _WIN32
    int count = 0;
    LPWSTR* list = ::CommandLineToArgvW(::GetCommandLineW(), &count);
    if (list != nullptr) {
        for (int i = 1; i < count; ++i) {
            arguments.append(QString::fromWCharArray(list[i]));
        }
        ::LocalFree(list);
    }
#else
    QFile file(u"/proc/self/cmdline"_s);
    if (file.open(QIODevice::ReadOnly)) {
        const QList<QByteArray> parts = file.readAll().split('\0');
        // The list ends with a NUL, which leaves one empty part at the end.
        for (qsizetype i = 1; i + 1 < parts.size(); ++i) {
            arguments.append(QFile::decodeName(parts[i]));
        }
    }
#endif
    return arguments;
}

int main(std::optional<QStringList> argv) {
    const QStringList arguments = argv ? *argv : process_arguments();
    CommandLine line;
    try {
        line = _parse_command_line(arguments);
    } catch (const UsageError& error) {
        write_err(usage_line() + u'\n' + APP_NAME + u": Fehler: "_s + error.message() + u'\n');
        return 2;
    }
    if (line.help) {
        write_out(help_text());
        return 0;
    }
    // Import and export are uses of their own; an import comes first, so that an export in
    // the same call writes what was imported.
    if (!line.import_path.isEmpty() || !line.export_path.isEmpty()) {
        int status = 0;
        if (!line.import_path.isEmpty()) {
            status = import_file(line.import_path);
        }
        if (status == 0 && !line.export_path.isEmpty()) {
            status = export_file(line.export_path);
        }
        return status;
    }
    if (!line.restore_path.isEmpty()) {
        return restore_file(line.restore_path);
    }
    if (!line.backup_path.isEmpty()) {
        return backup_file(line.backup_path);
    }
    if (line.plan) {
        keep_time_zone_for_run();
        return print_plan(line);
    }
    if (line.check_now || line.dry_run) {
        keep_time_zone_for_run();
        return run_once(line);
    }
    if (!line.send_test.isEmpty()) {
        return send_test_mail(line.send_test);
    }
    if (line.refresh_integration) {
        return refresh_integration();
    }
    if (line.quit) {
        if (!quit_entry()) {
            write_err(u"Die Oberfläche ist in diesem Programm nicht verfügbar.\n"_s);
            return 1;
        }
        return quit_entry()();
    }
    if (!gui_entry()) {
        write_err(u"Die Oberfläche ist in diesem Programm nicht verfügbar.\n"_s);
        return 1;
    }
    return gui_entry()(line.minimized);
}

} // namespace lindora
