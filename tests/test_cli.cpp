/*
 * Checks the command line of the program: which options win, what is printed where, which exit
 * status results and what is left on disk. Most tests go through run_program(), which starts the
 * built binary with a data folder inside a temporary directory and returns its status and both
 * output streams. Date parsing and the start of the interface are tested inside this process by
 * calling the library. The latter needs that no application object exists, so the test main
 * creates none and process tests hold a short-lived AppScope.
 */
#include "lindora/cli/cli.h"
#include "lindora/db/connection.h"
#include "lindora/db/members.h"
#include "lindora/db/stores.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QRegularExpression>
#include <QScopeGuard>
#include <QTemporaryDir>
#include <QTest>
#include <SQLiteCpp/Statement.h>
#include <memory>

using namespace Qt::StringLiterals;

// Lets std::optional<QDate> be a column type in reads_iso_dates_data() and be fetched with QFETCH.
Q_DECLARE_METATYPE(std::optional<QDate>)

namespace {

// What one program run left behind. A default-made Outcome stands for a program that did not start
// or did not end in time.
struct Outcome {
    // -1: not started or timed out; -2: crashed. Neither equals a status the tests expect, so both
    // make a test fail.
    int exit_code = -1;
    QString out;
    QString err;
};

// A QProcess needs an application object; the dispatch tests below need none to exist, so
// each process test has its own.
class AppScope {
public:
    // QCoreApplication keeps a reference to argc and the argv pointer for its whole life, so both
    // are static. The name is an array because argv needs writable char pointers, which a string
    // literal does not give.
    AppScope() {
        static int argc = 1;
        static char name[] = "test_cli";
        static char* argv[] = {name, nullptr};
        app_ = std::make_unique<QCoreApplication>(argc, argv);
    }

private:
    // Goes away with the scope, after which QCoreApplication::instance() is null again, as the
    // interface test requires.
    std::unique_ptr<QCoreApplication> app_;
};

// LINDORA_BINARY_DIR comes from the build as a string literal, so the tests run the binary of
// their own build tree.
QString program() {
    return QStringLiteral(LINDORA_BINARY_DIR) + u"/bin/lindora"_s;
}

// Runs the program to its end and collects its output. The data folder is passed through the
// environment of the child alone; this process keeps its own.
Outcome run_program(const QStringList& arguments, const QString& data_dir) {
    // Declared before the process, so that it is destroyed after it.
    const AppScope app;
    QProcess process;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(u"LINDORA_DATA_DIR"_s, data_dir);
    // A run that tried to start the interface must not find a display.
    env.insert(u"QT_QPA_PLATFORM"_s, u"offscreen"_s);
    process.setProcessEnvironment(env);
    process.start(program(), arguments);
    if (!process.waitForStarted(60000)) {
        return {};
    }
    // Closes the child's standard input, so a program that read from it would see the end of input
    // instead of waiting.
    process.closeWriteChannel();
    // Returns false on a time-out. The child is then killed and waited for, so that no running
    // process reaches the destructor of QProcess.
    if (!process.waitForFinished(120000)) {
        process.kill();
        process.waitForFinished();
        return {};
    }
    Outcome outcome;
    // exitCode() has a meaning only after a normal exit, hence the separate value for a crash.
    outcome.exit_code = process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -2;
    // The program is expected to write UTF-8; the umlauts in the expected texts depend on it.
    outcome.out = QString::fromUtf8(process.readAllStandardOutput());
    outcome.err = QString::fromUtf8(process.readAllStandardError());
    return outcome;
}

// Options and descriptions that the help has to contain. They are searched as whole strings, so
// help output that wrapped a description over two lines would fail.
const QStringList& help_texts() {
    static const QStringList texts = {
        u"--check-now"_s,
        u"Fällige Geburtstagsmails jetzt versenden."_s,
        u"--scheduled"_s,
        u"Mit --check-now: automatischer Lauf (Aufgabenplanung, systemd-Timer); heute "
        u"fehlgeschlagene Mails warten auf ihre nächste Wiederholung. Ohne diese Option "
        u"versucht der Lauf alle fälligen Mails sofort."_s,
        u"--dry-run"_s,
        u"Nur prüfen und protokollieren, ohne zu senden."_s,
        u"--force"_s,
        u"Idempotenzprüfung ignorieren."_s,
        u"--date DATE"_s,
        u"Prüfdatum im Format JJJJ-MM-TT."_s,
        u"--send-test EMAIL"_s,
        u"Testmail an EMAIL senden."_s,
        u"--minimized"_s,
        u"GUI minimiert im Tray starten."_s,
        u"--import DATEI"_s,
        u"Mitglieder aus DATEI importieren (CSV, vCard, Excel-Arbeitsmappe (.xlsx) oder "
        u"OpenDocument-Tabelle (.ods), Dubletten werden übersprungen)."_s,
        u"--export DATEI"_s,
        u"Alle Mitglieder in DATEI exportieren (Format nach Endung: .csv, .vcf, .ics, .xlsx)."_s,
        u"--quit"_s,
        u"Laufende GUI nach ihrem aktuellen Lauf beenden."_s,
        u"--refresh-integration"_s,
        u"Eingerichtete tägliche Prüfung und Autostart auf dieses Programm umstellen."_s,
        u"--plan"_s,
        u"Geplante Mails ab dem Prüfdatum zeigen (Datum, Typ, Empfänger, Betreff; „sent“ für "
        u"schon versendete), ohne zu senden oder etwas zu speichern."_s,
        u"--days N"_s,
        u"Mit --plan: Anzahl der Tage ab dem Prüfdatum (1 bis 31, Standard 1)."_s,
        u"-h, --help"_s,
    };
    return texts;
}

// Anchored at both ends: the output has to be exactly this one line with its newline. \z is used
// because \Z would also match before a final newline.
const QRegularExpression& result_line() {
    static const QRegularExpression re(u"\\Adue=\\d+ sent=\\d+ skipped=\\d+ failed=\\d+ "
                                       u"dry_run=(True|False) paused=(True|False)\\n\\z"_s);
    return re;
}

} // namespace

// Qt Test calls the slots in the order they are declared. A slot whose name ends in _data is not a
// test of its own but fills the rows for the slot named before the suffix.
class CliTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void quit_ends_the_running_interface();
    void quit_without_an_interface_succeeds_and_creates_nothing();
    void refresh_integration_with_nothing_set_up();
    void reads_iso_dates_data();
    void reads_iso_dates();
    void without_a_run_option_starts_the_interface_data();
    void without_a_run_option_starts_the_interface();
    void help_goes_to_standard_output_data();
    void help_goes_to_standard_output();
    void usage_errors_end_with_status_2_data();
    void usage_errors_end_with_status_2();
    void bad_check_date_touches_nothing_data();
    void bad_check_date_touches_nothing();
    void run_accepts_prefixes_and_joined_values_data();
    void run_accepts_prefixes_and_joined_values();
    void dry_run_reports_its_flag();
    void data_folder_naming_a_file_fails_every_run_data();
    void data_folder_naming_a_file_fails_every_run();
    void test_mail_ignores_date_and_reports_mail_errors();
    void import_skips_duplicates_and_reports_problem_rows();
    void import_names_the_lines_read_as_windows_1252();
    void export_chooses_the_format_by_extension_data();
    void export_chooses_the_format_by_extension();
    void plan_prints_the_mails_of_the_days();
    void reading_commands_leave_the_settings_alone_data();
    void reading_commands_leave_the_settings_alone();
    void plan_refuses_bad_day_counts_data();
    void plan_refuses_bad_day_counts();
    void unreadable_import_file_ends_with_status_1_data();
    void unreadable_import_file_ends_with_status_1();
};

// An empty optional means that the text has to be refused. The first group is accepted, the second
// is not.
void CliTest::reads_iso_dates_data() {
    QTest::addColumn<QString>("text");
    QTest::addColumn<std::optional<QDate>>("expected");
    using D = std::optional<QDate>;

    QTest::newRow("extended") << u"2023-02-28"_s << D(QDate(2023, 2, 28));
    QTest::newRow("basic") << u"20230228"_s << D(QDate(2023, 2, 28));
    QTest::newRow("leap day") << u"2024-02-29"_s << D(QDate(2024, 2, 29));
    QTest::newRow("year 1") << u"0001-01-01"_s << D(QDate(1, 1, 1));
    // ISO week 1 of 2023 begins on Monday, 2 January.
    QTest::newRow("week date extended") << u"2023-W01-1"_s << D(QDate(2023, 1, 2));
    // The basic form has no hyphens: year 2023, week 01, day 7, which is Sunday, 8 January.
    QTest::newRow("week date basic") << u"2023W017"_s << D(QDate(2023, 1, 8));
    // Without a weekday the Monday of the week is meant: 2 January plus eight weeks is 27
    // February.
    QTest::newRow("week extended: Monday") << u"2023-W09"_s << D(QDate(2023, 2, 27));
    QTest::newRow("week basic: Monday") << u"2023W09"_s << D(QDate(2023, 2, 27));
    // Week 1 is the week that holds 4 January. In 2009 that was a Sunday, so the week starts on 29
    // December 2008.
    QTest::newRow("week 1 starts in the old year") << u"2009-W01-1"_s << D(QDate(2008, 12, 29));
    // The reverse case: the last week of 2020 ends on 3 January 2021.
    QTest::newRow("week 53 of a long year") << u"2020-W53-7"_s << D(QDate(2021, 1, 3));
    QTest::newRow("week 53 of 2026") << u"2026W53"_s << D(QDate(2026, 12, 28));

    QTest::newRow("empty") << QString() << D();
    QTest::newRow("no such day") << u"2023-02-29"_s << D();
    QTest::newRow("month 13") << u"2023-13-01"_s << D();
    QTest::newRow("day 0") << u"2023-01-00"_s << D();
    QTest::newRow("year 0") << u"0000-01-01"_s << D();
    QTest::newRow("short month") << u"2023-2-28"_s << D();
    QTest::newRow("two-digit year") << u"23-02-28"_s << D();
    // Hyphens have to be there in both places or in neither. "week forms mixed" below checks the
    // same for week dates.
    QTest::newRow("mixed forms") << u"2023-0228"_s << D();
    QTest::newRow("German form") << u"28.02.2023"_s << D();
    QTest::newRow("leading blank") << u" 2023-02-28"_s << D();
    QTest::newRow("trailing blank") << u"2023-02-28 "_s << D();
    QTest::newRow("with a time") << u"2023-02-28T00:00"_s << D();
    QTest::newRow("week 0") << u"2023-W00-1"_s << D();
    // 2021 has 52 weeks, so week 53 is refused rather than carried over into 2022.
    QTest::newRow("week 53 of a short year") << u"2021-W53"_s << D();
    QTest::newRow("week 54") << u"2020-W54"_s << D();
    QTest::newRow("weekday 0") << u"2023-W01-0"_s << D();
    QTest::newRow("weekday 8") << u"2023-W01-8"_s << D();
    QTest::newRow("week forms mixed") << u"2023-W011"_s << D();
    QTest::newRow("lower-case w") << u"2023-w01-1"_s << D();
    // These are Unicode decimal digits, so a parser that relied on QChar::isDigit() would let them
    // through; just 0 to 9 count.
    QTest::newRow("other digits") << u"٢٠٢٣-٠٢-٢٨"_s << D();
    QTest::newRow("word") << u"morgen"_s << D();
}

// Calls the parser directly, without starting the program.
void CliTest::reads_iso_dates() {
    QFETCH(QString, text);
    QFETCH(std::optional<QDate>, expected);
    QCOMPARE(lindora::parse_iso_date(text), expected);
}

void CliTest::without_a_run_option_starts_the_interface_data() {
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<bool>("minimized");

    QTest::newRow("no options") << QStringList() << false;
    QTest::newRow("minimized") << QStringList{u"--minimized"_s} << true;
    QTest::newRow("minimized by prefix") << QStringList{u"--mini"_s} << true;
    // The date is checked only when something uses it. Without a run option a bad one does not
    // keep the interface from starting.
    QTest::newRow("date ignored, even when invalid")
        << QStringList{u"--date"_s, u"kaputt"_s} << false;
    QTest::newRow("force and date ignored")
        << QStringList{u"--force"_s, u"--date=kaputt"_s, u"--minimized"_s} << true;
    // An empty address does not ask for a test mail, so the call falls through to the interface.
    // The next row passes it as a separate argument.
    QTest::newRow("empty test address counts as none") << QStringList{u"--send-test="_s} << false;
    QTest::newRow("empty test address as next argument")
        << QStringList{u"--send-test"_s, QString(), u"--minimized"_s} << true;
}

void CliTest::without_a_run_option_starts_the_interface() {
    QFETCH(QStringList, arguments);
    QFETCH(bool, minimized);

    QTemporaryDir tmp;
    QVERIFY(tmp.isValid());
    const QString data_dir = tmp.filePath(u"daten"_s);
    // Set in this process, since no child is involved. The folder does not exist yet, and the last
    // check wants it to stay that way.
    qputenv("LINDORA_DATA_DIR", QFile::encodeName(data_dir));

    // Fails if an earlier test left an application object behind, which would make the app_existed
    // check meaningless.
    QVERIFY(QCoreApplication::instance() == nullptr);
    int calls = 0;
    // Starts as the opposite of the expected value, and app_existed starts as true, so that
    // neither check can pass unless the callback has set them.
    bool got_minimized = !minimized;
    bool app_existed = true;
    lindora::set_gui_entry([&](bool start_minimized) {
        ++calls;
        got_minimized = start_minimized;
        app_existed = QCoreApplication::instance() != nullptr;
        // An arbitrary status, so that the check below shows it being passed through from the
        // interface.
        return 7;
    });
    const int status = lindora::main(arguments);
    // Undone before the first check. A failing check returns at once and would leave behind an
    // entry that refers to dead local variables, and the environment variable as well.
    lindora::set_gui_entry({});
    qunsetenv("LINDORA_DATA_DIR");

    QCOMPARE(status, 7);
    QCOMPARE(calls, 1);
    QCOMPARE(got_minimized, minimized);
    // The interface creates its own QApplication.
    QVERIFY(!app_existed);
    QVERIFY(!QFileInfo::exists(data_dir));
}

void CliTest::help_goes_to_standard_output_data() {
    QTest::addColumn<QStringList>("arguments");
    QTest::newRow("-h") << QStringList{u"-h"_s};
    QTest::newRow("--help") << QStringList{u"--help"_s};
    QTest::newRow("prefix") << QStringList{u"--he"_s};
    // Help wins over a run option: the run does not start, and no data folder appears.
    QTest::newRow("after a run option") << QStringList{u"--check-now"_s, u"-h"_s};
}

void CliTest::help_goes_to_standard_output() {
    QFETCH(QStringList, arguments);
    QTemporaryDir tmp;
    QVERIFY(tmp.isValid());
    const QString data_dir = tmp.filePath(u"daten"_s);

    const Outcome outcome = run_program(arguments, data_dir);
    QCOMPARE(outcome.exit_code, 0);
    QVERIFY2(outcome.out.contains(u"Lindora"_s), qPrintable(outcome.out));
    // The text itself is the failure message, so a missing option is named at once.
    for (const QString& text : help_texts()) {
        QVERIFY2(outcome.out.contains(text), qPrintable(text));
    }
    QVERIFY(!outcome.out.contains(u"0.1.0"_s));
    QCOMPARE(outcome.err, QString());
    QVERIFY(!QFileInfo::exists(data_dir));
}

void CliTest::usage_errors_end_with_status_2_data() {
    QTest::addColumn<QStringList>("arguments");
    // Text that has to appear in the error message: the option at fault, a candidate for an
    // ambiguous prefix, or the stray argument.
    QTest::addColumn<QString>("named");

    QTest::newRow("unknown option") << QStringList{u"--bogus"_s} << u"--bogus"_s;
    QTest::newRow("unknown short option") << QStringList{u"-x"_s} << u"-x"_s;
    QTest::newRow("missing date value")
        << QStringList{u"--check-now"_s, u"--date"_s} << u"--date"_s;
    QTest::newRow("missing address") << QStringList{u"--send-test"_s} << u"--send-test"_s;
    // A known option is not taken as the value of the one before it, so --send-test is reported as
    // lacking its address.
    QTest::newRow("option where a value belongs")
        << QStringList{u"--send-test"_s, u"--check-now"_s} << u"--send-test"_s;
    // --d fits both --dry-run and --date. This row and the next check that the message names both.
    QTest::newRow("ambiguous prefix") << QStringList{u"--d"_s} << u"--dry-run"_s;
    QTest::newRow("ambiguous prefix with value") << QStringList{u"--d=2023-01-01"_s} << u"--date"_s;
    QTest::newRow("value for a switch") << QStringList{u"--force=1"_s} << u"--force"_s;
    QTest::newRow("stray argument") << QStringList{u"--check-now"_s, u"heute"_s} << u"heute"_s;
    // After -- everything is a plain argument, even text that looks like an option, and plain
    // arguments are refused.
    QTest::newRow("argument after --")
        << QStringList{u"--"_s, u"--check-now"_s} << u"--check-now"_s;
}

void CliTest::usage_errors_end_with_status_2() {
    QFETCH(QStringList, arguments);
    QFETCH(QString, named);
    QTemporaryDir tmp;
    QVERIFY(tmp.isValid());
    const QString data_dir = tmp.filePath(u"daten"_s);

    const Outcome outcome = run_program(arguments, data_dir);
    QCOMPARE(outcome.exit_code, 2);
    // The usage line comes first on standard error; standard output stays empty for scripts that
    // read it.
    QVERIFY2(outcome.err.startsWith(u"Aufruf: Lindora "_s), qPrintable(outcome.err));
    QVERIFY2(outcome.err.contains(named), qPrintable(outcome.err));
    QCOMPARE(outcome.out, QString());
    QVERIFY(!QFileInfo::exists(data_dir));
}

// Unlike in the interface rows, the date is needed here, so a bad one ends the run before the data
// folder is created.
void CliTest::bad_check_date_touches_nothing_data() {
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<QString>("rejected");

    QTest::newRow("no such day") << QStringList{u"--check-now"_s, u"--date"_s, u"2023-02-30"_s}
                                 << u"2023-02-30"_s;
    QTest::newRow("word, joined") << QStringList{u"--dry-run"_s, u"--date=morgen"_s} << u"morgen"_s;
    QTest::newRow("German form, with force")
        << QStringList{u"--check-now"_s, u"--force"_s, u"--date"_s, u"28.02.2023"_s}
        << u"28.02.2023"_s;
    // --da also begins --days, yet it has to mean --date; --days is reached from --day on.
    QTest::newRow("week 53 of a short year, prefixes")
        << QStringList{u"--dr"_s, u"--da"_s, u"2021-W53"_s} << u"2021-W53"_s;
    // The umlaut has to survive the way in as an argument and the way out on standard error.
    QTest::newRow("umlauts") << QStringList{u"--dry-run"_s, u"--date=März"_s} << u"März"_s;
}

void CliTest::bad_check_date_touches_nothing() {
    QFETCH(QStringList, arguments);
    QFETCH(QString, rejected);
    QTemporaryDir tmp;
    QVERIFY(tmp.isValid());
    const QString data_dir = tmp.filePath(u"daten"_s);

    const Outcome outcome = run_program(arguments, data_dir);
    // A readable option with a bad value gives status 1; status 2 is kept for arguments that
    // cannot be parsed.
    QCOMPARE(outcome.exit_code, 1);
    QVERIFY2(outcome.err.contains(u'"' + rejected + u'"'), qPrintable(outcome.err));
    QCOMPARE(outcome.out, QString());
    QVERIFY(!QFileInfo::exists(data_dir));
}

void CliTest::run_accepts_prefixes_and_joined_values_data() {
    QTest::addColumn<QStringList>("arguments");

    QTest::newRow("check-now with basic date")
        << QStringList{u"--check-now"_s, u"--date"_s, u"20230228"_s};
    QTest::newRow("prefixes and joined value") << QStringList{u"--dry"_s, u"--da=2023-02-28"_s};
    // 2023-W09-2 is the Tuesday of week 9, 28 February 2023.
    QTest::newRow("options in any order")
        << QStringList{u"--da"_s, u"2023-W09-2"_s, u"--fo"_s, u"--ch"_s};
    // An empty value counts as no date, unlike a wrong one, which ends the run.
    QTest::newRow("empty date: today") << QStringList{u"--dry-run"_s, u"--date="_s};
    // In a fresh database a test mail would end with status 1 for lack of an SMTP host, so status
    // 0 shows that it was not tried.
    QTest::newRow("run wins over test mail and minimized")
        << QStringList{u"--minimized"_s, u"--send-test"_s, u"a@example.org"_s, u"--dry-run"_s};
    // --s still stands for --send-test, which a run ignores.
    QTest::newRow("the task's marker, abbreviated")
        << QStringList{u"--ch"_s, u"--sc"_s, u"--s=a@example.org"_s, u"--date=20230228"_s};
}

void CliTest::run_accepts_prefixes_and_joined_values() {
    QFETCH(QStringList, arguments);
    QTemporaryDir tmp;
    QVERIFY(tmp.isValid());
    const QString data_dir = tmp.filePath(u"daten"_s);

    const Outcome outcome = run_program(arguments, data_dir);
    // Uses QVERIFY2 so that a failure prints the program's error output, not just the two numbers.
    QVERIFY2(outcome.exit_code == 0, qPrintable(outcome.err));
    QVERIFY2(result_line().match(outcome.out).hasMatch(), qPrintable(outcome.out));
    QCOMPARE(outcome.err, QString());
    // A run creates the data folder and the database in it; the folder did not exist before.
    QVERIFY(QFileInfo(data_dir + u"/birthdays.sqlite"_s).isFile());
}

void CliTest::dry_run_reports_its_flag() {
    QTemporaryDir tmp;
    QVERIFY(tmp.isValid());
    // Here the temporary directory itself is the data folder, and the second run works on the
    // database that the dry run created. It has no members, so all counts are 0 and just the flag
    // differs.
    const Outcome dry = run_program({u"--check-now"_s, u"--dry-run"_s}, tmp.path());
    QCOMPARE(dry.exit_code, 0);
    QCOMPARE(dry.out, u"due=0 sent=0 skipped=0 failed=0 dry_run=True paused=False\n"_s);
    const Outcome real = run_program({u"--check-now"_s}, tmp.path());
    QCOMPARE(real.exit_code, 0);
    QCOMPARE(real.out, u"due=0 sent=0 skipped=0 failed=0 dry_run=False paused=False\n"_s);
}

void CliTest::data_folder_naming_a_file_fails_every_run_data() {
    QTest::addColumn<QStringList>("arguments");
    QTest::newRow("check-now") << QStringList{u"--check-now"_s};
    QTest::newRow("dry run") << QStringList{u"--dry-run"_s, u"--date"_s, u"2023-02-28"_s};
    QTest::newRow("test mail") << QStringList{u"--send-test"_s, u"a@example.org"_s};
}

// The data folder path names an existing plain file, so neither a folder nor a database can be
// made there.
void CliTest::data_folder_naming_a_file_fails_every_run() {
    QFETCH(QStringList, arguments);
    QTemporaryDir tmp;
    QVERIFY(tmp.isValid());
    const QString file_path = tmp.filePath(u"datei"_s);
    QFile file(file_path);
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.close();

    const Outcome outcome = run_program(arguments, file_path);
    QCOMPARE(outcome.exit_code, 1);
    // The message names the folder as the platform writes paths.
    QVERIFY2(outcome.err.contains(QDir::toNativeSeparators(file_path)), qPrintable(outcome.err));
    QCOMPARE(outcome.out, QString());
    // The file must not have been replaced by a folder.
    QVERIFY(QFileInfo(file_path).isFile());
}

// The message about the SMTP host shows two things at once: the bad date was not looked at, and
// the program went on to the test mail.
void CliTest::test_mail_ignores_date_and_reports_mail_errors() {
    QTemporaryDir tmp;
    QVERIFY(tmp.isValid());
    // A fresh database has no SMTP host, so the mail layer refuses the test mail.
    const Outcome outcome = run_program(
        {u"--date"_s, u"kaputt"_s, u"--force"_s, u"--send-test"_s, u"a@example.org"_s}, tmp.path());
    QCOMPARE(outcome.exit_code, 1);
    QCOMPARE(outcome.err, u"SMTP-Host fehlt.\n"_s);
    QCOMPARE(outcome.out, QString());
}

void CliTest::import_skips_duplicates_and_reports_problem_rows() {
    QTemporaryDir tmp;
    QVERIFY(tmp.isValid());
    const QString data_dir = tmp.filePath(u"daten"_s);
    const QString csv = tmp.filePath(u"export aus dem Vereinsprogramm.csv"_s);
    {
        // The inner scope closes the file and so flushes it before the program reads it.
        QFile file(csv);
        QVERIFY(file.open(QIODevice::WriteOnly));
        // Windows-1252 with semicolons, as a German Excel saves it.
        file.write("Vorname;Nachname;Geburtsdatum\r\nAnna;Beispiel;03.07.1985\r\n"
                   "Dieter;Gro\xdf;31.02.1990\r\nJ\xfcrgen;M\xfcller;29.02.\r\n");
    }
    const Outcome first = run_program({u"--import"_s, csv}, data_dir);
    QCOMPARE(first.exit_code, 0);
    // Three rows: Anna is fine, 31 February is refused, and Jürgen's 29.02. without a year is
    // accepted. One bad row does not stop the others or change the status.
    QCOMPARE(first.out, u"imported=2 duplicates=0 errors=1\n"_s);
    // The file is no UTF-8 from its third line on: that line is named, then the problem.
    QCOMPARE(first.err, u"Hinweis: Zeile 3 ist nicht UTF-8: als Windows-1252 gelesen\n"
                        u"Zeile 3 (Dieter Groß): „31.02.1990“ ist kein gültiges Datum.\n"_s);

    // The nightly import of the same file adds nothing.
    const Outcome again = run_program({u"--imp="_s + csv}, data_dir);
    // Nothing new is a success too, so a scheduled import does not look broken. The bad row is
    // reported again.
    QCOMPARE(again.exit_code, 0);
    QCOMPARE(again.out, u"imported=0 duplicates=2 errors=1\n"_s);

    // And the program's own export, read back, is all duplicates.
    const QString own = tmp.filePath(u"eigen.csv"_s);
    // Two members, because the refused row was not stored.
    QCOMPARE(run_program({u"--export"_s, own}, data_dir).out, u"exported=2\n"_s);
    // The export reads back without errors, so the birthday without a year survives the round
    // trip.
    const Outcome own_again = run_program({u"--import"_s, own}, data_dir);
    QCOMPARE(own_again.out, u"imported=0 duplicates=2 errors=0\n"_s);
    // No encoding note appears, so the program's own file is read as UTF-8.
    QCOMPARE(own_again.err, QString());
}

// A UTF-8 file with a stray Windows-1252 byte: only that line is read otherwise, and named.
void CliTest::import_names_the_lines_read_as_windows_1252() {
    QTemporaryDir tmp;
    QVERIFY(tmp.isValid());
    const QString csv = tmp.filePath(u"fast-utf8.csv"_s);
    {
        QFile file(csv);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write("Name;Geburtstag\nJ\xc3\xbcrgen M\xc3\xbcller;05.03.1985\n"
                   "Gr\xfc\xdf Gott;06.03.1985\nZo\xc3\xab;07.03.1985\n");
    }
    const QString data_dir = tmp.filePath(u"daten"_s);
    const Outcome outcome = run_program({u"--import"_s, csv}, data_dir);
    QCOMPARE(outcome.exit_code, 0);
    QCOMPARE(outcome.out, u"imported=3 duplicates=0 errors=0\n"_s);
    QCOMPARE(outcome.err, u"Hinweis: Zeile 3 ist nicht UTF-8: als Windows-1252 gelesen\n"_s);
    // Opened once the program has ended, to see which names were really stored.
    lindora::ClosingConnection conn = lindora::connect(data_dir + u"/birthdays.sqlite"_s);
    QStringList names;
    for (const lindora::Member& member : lindora::MemberRepository(conn).list())
        names.append(member.name);
    // Sorted here, so the check does not depend on the order in which the repository lists
    // members.
    names.sort();
    QCOMPARE(names, (QStringList{u"Grüß Gott"_s, u"Jürgen Müller"_s, u"Zoë"_s}));
}

void CliTest::plan_prints_the_mails_of_the_days() {
    QTemporaryDir tmp;
    QVERIFY(tmp.isValid());
    QByteArray before;
    {
        // The database is filled directly rather than through the program. The scope closes the
        // connection before the file's bytes are read.
        lindora::ClosingConnection conn = lindora::connect(tmp.filePath(u"birthdays.sqlite"_s));
        lindora::init_db(conn);
        lindora::SettingsRepository settings(conn);
        // "both" gives two mails for a birthday: a reminder to the internal recipient and a card
        // to the member. Two birthdays on two days make the four lines expected below.
        settings.set(u"mail_mode"_s, u"both"_s);
        settings.set(u"internal_recipients"_s, u"chef@example.org"_s);
        lindora::Member anna;
        anna.name = u"Anna Berg"_s;
        anna.email = u"anna@example.org"_s;
        anna.birthday_day = 6;
        anna.birthday_month = 3;
        anna.birthday_year = 1990;
        anna = lindora::MemberRepository(conn).save(anna);
        lindora::Member bert = anna;
        // The copy carries Anna's id. Without the reset, save() would be given her id again
        // instead of a new member.
        bert.id.reset();
        bert.name = u"Bert Kurz"_s;
        bert.email = u"bert@example.org"_s;
        bert.birthday_day = 5;
        bert = lindora::MemberRepository(conn).save(bert);
        // The reminder of Bert's birthday went out before.
        lindora::LogRepository(conn).add(bert, u"chef@example.org"_s, u"internal"_s,
                                         u"2025-03-05"_s, u"sent"_s, QString(), false);
        // Moves what is still in the write-ahead log into the database file, so that the bytes
        // read next are complete.
        lindora::checkpoint(conn.db(), true);
    }
    QFile file(tmp.filePath(u"birthdays.sqlite"_s));
    QVERIFY(file.open(QIODevice::ReadOnly));
    before = file.readAll();
    file.close();

    // Two days from 5 March on: Bert's birthday on the 5th and Anna's on the 6th.
    const Outcome outcome =
        run_program({u"--plan"_s, u"--date"_s, u"2025-03-05"_s, u"--days"_s, u"2"_s}, tmp.path());
    QVERIFY2(outcome.exit_code == 0, qPrintable(outcome.err));
    QCOMPARE(outcome.err, QString());
    const QStringList lines = outcome.out.split(u'\n');
    // Four lines and the empty piece after the last newline. Checked before the lines are indexed.
    QCOMPARE(lines.size(), 5);
    QCOMPARE(lines[4], QString());
    const QStringList expected_start{
        u"2025-03-05\tinternal\tchef@example.org\t"_s, u"2025-03-05\tdirect\tbert@example.org\t"_s,
        u"2025-03-06\tinternal\tchef@example.org\t"_s, u"2025-03-06\tdirect\tanna@example.org\t"_s};
    for (int i = 0; i < 4; ++i) {
        // Compares the first three fields; the subject after them depends on the mail texts and is
        // checked for Bert's card alone.
        QVERIFY2(lines[i].startsWith(expected_start[i]), qPrintable(lines[i]));
        // Four fields, a fifth "sent" for the reminder that went out before.
        QCOMPARE(lines[i].count(u'\t'), i == 0 ? 4 : 3);
    }
    QVERIFY(lines[0].endsWith(u"\tsent"_s));
    QVERIFY2(lines[1].contains(u"Bert"_s), qPrintable(lines[1]));
    // The same with abbreviations; and nothing was written to the file.
    QCOMPARE(run_program({u"--pl"_s, u"--da=2025-03-05"_s, u"--day=2"_s}, tmp.path()).out,
             outcome.out);
    QVERIFY(file.open(QIODevice::ReadOnly));
    // Equal bytes mean that two plan calls left the database file untouched.
    QCOMPARE(file.readAll(), before);
}

void CliTest::reading_commands_leave_the_settings_alone_data() {
    QTest::addColumn<QStringList>("arguments");
    // Whether the file's bytes stay as they are (a dry run logs its mails).
    QTest::addColumn<bool>("file_unchanged");
    QTest::newRow("plan") << QStringList{u"--plan"_s, u"--date"_s, u"2025-03-05"_s} << true;
    // EXPORT is a placeholder. The temporary directory is not known while the rows are built, so
    // the test puts the path in.
    QTest::newRow("export") << QStringList{u"--export"_s, u"EXPORT"_s} << true;
    QTest::newRow("dry run") << QStringList{u"--dry-run"_s, u"--date"_s, u"2025-03-05"_s} << false;
}

// Reminders alone with nobody to remind, as saved in this release: opening the file does not
// change the user's choice, nor anything else.
void CliTest::reading_commands_leave_the_settings_alone() {
    QFETCH(QStringList, arguments);
    QFETCH(bool, file_unchanged);
    QTemporaryDir tmp;
    QVERIFY(tmp.isValid());
    const QString path = tmp.filePath(u"birthdays.sqlite"_s);
    // Reads through a read-only connection of its own, so that looking at the settings cannot
    // change the file being compared.
    const auto settings_rows = [&path] {
        SQLite::Database db(path.toStdString(), SQLite::OPEN_READONLY);
        SQLite::Statement query(db, "SELECT key || '=' || value FROM settings ORDER BY key");
        QStringList rows;
        while (query.executeStep())
            rows.append(QString::fromStdString(query.getColumn(0).getString()));
        return rows;
    };
    {
        lindora::ClosingConnection conn = lindora::connect(path);
        lindora::init_db(conn);
        lindora::SettingsRepository settings(conn);
        settings.set(u"mail_mode"_s, u"internal"_s);
        settings.set(u"internal_recipients"_s, QString());
        settings.set(u"last_background_check"_s, u"2025-03-05"_s);
        lindora::Member anna;
        anna.name = u"Anna Berg"_s;
        anna.email = u"anna@example.org"_s;
        // Her birthday is the check date of the plan and dry-run rows, so those commands have a
        // birthday to look at.
        anna.birthday_day = 5;
        anna.birthday_month = 3;
        lindora::MemberRepository(conn).save(anna);
        lindora::checkpoint(conn.db(), true);
    }
    const QStringList rows_before = settings_rows();
    QFile file(path);
    QVERIFY(file.open(QIODevice::ReadOnly));
    const QByteArray before = file.readAll();
    file.close();

    // The replacement is case-sensitive, so the option --export stays as it is.
    arguments.replaceInStrings(u"EXPORT"_s, tmp.filePath(u"m.csv"_s));
    const Outcome outcome = run_program(arguments, tmp.path());
    QVERIFY2(outcome.exit_code == 0, qPrintable(outcome.err));
    QCOMPARE(settings_rows(), rows_before);
    // Guards the comparison above: two empty lists would be equal too.
    QVERIFY(rows_before.contains(u"mail_mode=internal"_s));
    QVERIFY(rows_before.contains(u"last_background_check=2025-03-05"_s));
    if (file_unchanged) {
        QVERIFY(file.open(QIODevice::ReadOnly));
        QCOMPARE(file.readAll(), before);
        // An unchanged main file alone proves little, since SQLite can keep new pages in the -wal
        // file beside it. That file has to be missing or empty.
        QVERIFY(!QFileInfo::exists(path + u"-wal"_s) || QFileInfo(path + u"-wal"_s).size() == 0);
    }
}

// The allowed range is 1 to 31, so 0 and 32 are the nearest values outside it.
void CliTest::plan_refuses_bad_day_counts_data() {
    QTest::addColumn<QString>("days");
    QTest::newRow("zero") << u"0"_s;
    QTest::newRow("above 31") << u"32"_s;
    QTest::newRow("negative") << u"-3"_s;
    QTest::newRow("word") << u"drei"_s;
}

void CliTest::plan_refuses_bad_day_counts() {
    QFETCH(QString, days);
    QTemporaryDir tmp;
    QVERIFY(tmp.isValid());
    const QString data_dir = tmp.filePath(u"daten"_s);
    // The value is joined with = so that -3 arrives as a value and is not taken for an option.
    const Outcome outcome = run_program({u"--plan"_s, u"--days="_s + days}, data_dir);
    QCOMPARE(outcome.exit_code, 1);
    QCOMPARE(outcome.out, QString());
    QVERIFY2(outcome.err.contains(u"1 bis 31"_s), qPrintable(outcome.err));
    // The count is checked before the data folder is created.
    QVERIFY(!QFileInfo::exists(data_dir));
}

void CliTest::export_chooses_the_format_by_extension_data() {
    QTest::addColumn<QString>("file");
    QTest::addColumn<QByteArray>("start");
    // The table starts with a UTF-8 byte order mark and uses semicolons, although the imported
    // file below uses commas.
    QTest::newRow("csv: for Excel") << u"m.csv"_s << QByteArray("\xef\xbb\xbfName;E-Mail;");
    QTest::newRow("vcf") << u"m.vcf"_s << QByteArray("BEGIN:VCARD\r\nVERSION:4.0\r\n");
    QTest::newRow("ics") << u"m.ics"_s << QByteArray("BEGIN:VCALENDAR\r\nVERSION:2.0\r\n");
}

void CliTest::export_chooses_the_format_by_extension() {
    QFETCH(QString, file);
    QFETCH(QByteArray, start);
    QTemporaryDir tmp;
    QVERIFY(tmp.isValid());
    const QString csv = tmp.filePath(u"in.csv"_s);
    {
        QFile in(csv);
        QVERIFY(in.open(QIODevice::WriteOnly));
        // A single member with just a name and a birthday, so an export also has to cope with a
        // missing address.
        in.write("Name,Geburtstag\nAnna,03.07.1985\n");
    }
    const QString path = tmp.filePath(file);
    // An import and an export in one call: the export has what was imported.
    const Outcome outcome = run_program({u"--import"_s, csv, u"--export"_s, path}, tmp.path());
    QCOMPARE(outcome.exit_code, 0);
    // The order of the two lines shows that the import ran first.
    QCOMPARE(outcome.out, u"imported=1 duplicates=0 errors=0\nexported=1\n"_s);
    QFile out(path);
    QVERIFY(out.open(QIODevice::ReadOnly));
    // Only the start is compared, since the rest depends on the stored member.
    QVERIFY(out.readAll().startsWith(start));
}

void CliTest::unreadable_import_file_ends_with_status_1_data() {
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<QString>("message");
    // The name is relative and the message has to repeat it as it was given.
    QTest::newRow("missing file") << QStringList{u"--import"_s, u"fehlt.csv"_s}
                                  << u"Die Datei „fehlt.csv“ kann nicht gelesen werden"_s;
    QTest::newRow("unknown export type")
        << QStringList{u"--export"_s, u"m.txt"_s} << u"Unbekanntes Exportformat: „m.txt“"_s;
}

void CliTest::unreadable_import_file_ends_with_status_1() {
    QFETCH(QStringList, arguments);
    QFETCH(QString, message);
    QTemporaryDir tmp;
    QVERIFY(tmp.isValid());
    const Outcome outcome = run_program(arguments, tmp.path());
    QCOMPARE(outcome.exit_code, 1);
    QCOMPARE(outcome.out, QString());
    // Just the beginning is compared, which leaves room for details after it.
    QVERIFY2(outcome.err.startsWith(message), qPrintable(outcome.err));
}

namespace {

// Environment for the tests that involve the interface or its integration: data, configuration and
// runtime folders all lie in the test's own directory, so a copy running on the desktop is not
// reached. The configuration folder is not created, which
// refresh_integration_with_nothing_set_up() relies on.
QProcessEnvironment program_environment(const QString& data_dir, const QString& config_dir) {
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(u"LINDORA_DATA_DIR"_s, data_dir);
    env.insert(u"XDG_CONFIG_HOME"_s, config_dir);
    env.insert(u"QT_QPA_PLATFORM"_s, u"offscreen"_s);
    // The single-instance socket lives in a runtime folder of this test's own.
    const QString runtime = QFileInfo(config_dir).path() + u"/run"_s;
    QDir().mkpath(runtime);
    // Qt expects the runtime folder to be accessible to its owner alone and warns on standard
    // error otherwise, where the quit test wants no output.
    QFile::setPermissions(runtime, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    env.insert(u"XDG_RUNTIME_DIR"_s, runtime);
    return env;
}

} // namespace

void CliTest::quit_ends_the_running_interface() {
    const AppScope app;
    QTemporaryDir tmp;
    QVERIFY(tmp.isValid());
    const QProcessEnvironment env =
        program_environment(tmp.filePath(u"daten"_s), tmp.filePath(u"config"_s));
    QProcess interface;
    interface.setProcessEnvironment(env);
    interface.start(program(), {u"--minimized"_s});
    QVERIFY(interface.waitForStarted(60000));
    // Ends the interface when a check below returns early. Declared after the process, so it runs
    // while that object still exists.
    const auto cleanup = qScopeGuard([&] {
        if (interface.state() != QProcess::NotRunning) {
            interface.kill();
            interface.waitForFinished();
        }
    });
    // Until the interface listens, --quit finds nobody and ends at once; asked again, it
    // waits for the interface to end.
    int quit_status = -1;
    // Asks again until the interface is gone. With the 100 ms wait at the end of the loop, 600
    // attempts give it about a minute to start listening, even if each --quit returns at once.
    for (int attempt = 0; attempt < 600 && interface.state() != QProcess::NotRunning; ++attempt) {
        QProcess quit;
        // The same environment as the interface, or the two would not meet at the same socket.
        quit.setProcessEnvironment(env);
        quit.start(program(), {u"--quit"_s});
        QVERIFY(quit.waitForFinished(180000));
        quit_status = quit.exitCode();
        QCOMPARE(quit.readAllStandardError(), QByteArray());
        // Both a pause between attempts and a chance for QProcess to notice the end, as no event
        // loop runs here.
        interface.waitForFinished(100);
    }
    // The state is asked first because waitForFinished() returns false for a process that has
    // already ended.
    QVERIFY(interface.state() == QProcess::NotRunning || interface.waitForFinished(60000));
    QCOMPARE(interface.exitStatus(), QProcess::NormalExit);
    QCOMPARE(interface.exitCode(), 0);
    // Status 0 alone would not prove much, since --quit also succeeds when nobody is running; the
    // checks on the interface itself carry the test.
    QCOMPARE(quit_status, 0);
}

void CliTest::quit_without_an_interface_succeeds_and_creates_nothing() {
    const AppScope app;
    QTemporaryDir tmp;
    QVERIFY(tmp.isValid());
    const QString data_dir = tmp.filePath(u"daten"_s);
    QProcess quit;
    quit.setProcessEnvironment(program_environment(data_dir, tmp.filePath(u"config"_s)));
    quit.start(program(), {u"--quit"_s});
    QVERIFY(quit.waitForFinished(120000));
    // Having nothing to quit is a success, so a caller need not find out first whether the
    // interface runs.
    QCOMPARE(quit.exitCode(), 0);
    QCOMPARE(quit.readAllStandardOutput(), QByteArray());
    QVERIFY(!QFileInfo::exists(data_dir));
}

void CliTest::refresh_integration_with_nothing_set_up() {
    const AppScope app;
    QTemporaryDir tmp;
    QVERIFY(tmp.isValid());
    QProcess refresh;
    refresh.setProcessEnvironment(
        program_environment(tmp.filePath(u"daten"_s), tmp.filePath(u"config"_s)));
    refresh.start(program(), {u"--refresh-integration"_s});
    QVERIFY(refresh.waitForFinished(120000));
    // Checked before the status, so that a failure shows the program's own message.
    QCOMPARE(QString::fromUtf8(refresh.readAllStandardError()), QString());
    QCOMPARE(refresh.exitCode(), 0);
    QCOMPARE(QString::fromUtf8(refresh.readAllStandardOutput()),
             u"Tägliche Prüfung: nicht eingerichtet.\nAutostart: nicht eingerichtet.\n"_s);
    // Nothing is created where nothing was set up.
    QVERIFY(!QFileInfo::exists(tmp.filePath(u"config"_s)));
    QVERIFY(!QFileInfo::exists(tmp.filePath(u"daten"_s)));
}

// Creates no application object, unlike the other Qt Test mains.
// without_a_run_option_starts_the_interface() depends on that.
QTEST_APPLESS_MAIN(CliTest)
#include "test_cli.moc"
