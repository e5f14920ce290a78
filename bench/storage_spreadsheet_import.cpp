// Import preview of 10,000 members from an .xlsx against the same rows as CSV: time and peak
// memory, each read in a process of its own so that its peak is its own. The goal is at most
// three times the CSV.

#include "lindora/db/connection.h"
#include "lindora/formats/csv.h"
#include "lindora/formats/member_import.h"
#include "lindora/formats/spreadsheet.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>
#include <algorithm>
#include <cstdio>

using namespace Qt::StringLiterals;
using namespace lindora;

namespace {

// The child compares new_count and imported with this number, so write_files has to generate
// exactly ROWS rows that the import accepts as new.
constexpr int ROWS = 10000;
constexpr int RUNS = 5;

// Peak resident memory of this process in KiB, from the VmHWM line of /proc/self/status: for
// "VmHWM:   20480 kB" the six-character label is cut off and the first word left is 20480. Without
// that file or line the result is 0.
long peak_kib() {
    QFile status(u"/proc/self/status"_s);
    if (!status.open(QIODevice::ReadOnly))
        return 0;
    for (const QByteArray& line : status.readAll().split('\n')) {
        if (line.startsWith("VmHWM:"))
            return line.mid(6).trimmed().split(' ').value(0).toLong();
    }
    return 0;
}

// The order is shared with the cells in write_files, where index 2 is the birthday.
const QStringList HEADERS = {u"Name"_s,   u"E-Mail"_s, u"Geburtstag"_s,
                             u"Gruppe"_s, u"Aktiv"_s,  u"Notiz"_s};

// The same rows for both files; in the workbook the birthdays are date cells.
void write_files(const QString& xlsx, const QString& csv) {
    static const QStringList first = {u"Anna"_s, u"Bernd"_s, u"Jürgen"_s, u"Zoë"_s,
                                      u"Ömer"_s, u"Carla"_s, u"Dieter"_s, u"Eva"_s};
    static const QStringList groups = {u"Chor"_s, u"Vorstand"_s, u"Jugend"_s, QString()};
    XlsxDocument document;
    document.sheet_name = u"Mitglieder"_s;
    document.headers = HEADERS;
    QString text = format_csv_record(HEADERS, u';');
    for (int i = 0; i < ROWS; ++i) {
        // The day stays within 1 to 28, so every combination is a real date in any month. Row 30
        // gives 1940 + 30, month 1 + 1, day 1 + 2: 03.02.1970.
        const QDate birthday(1940 + i % 70, 1 + (i / 28) % 12, 1 + i % 28);
        const QStringList cells = {u"%1 Mitglied %2"_s.arg(first[i % first.size()]).arg(i),
                                   u"mitglied%1@example.org"_s.arg(i),
                                   birthday.toString(u"dd.MM.yyyy"_s),
                                   groups[i % groups.size()],
                                   i % 10 == 0 ? u"nein"_s : u"ja"_s,
                                   i % 7 == 0 ? u"Notiz, mit Komma"_s : QString()};
        text += format_csv_record(cells, u';');
        QList<XlsxCell> row;
        for (const QString& cell : cells) {
            row.append({cell, {}});
        }
        // Replaces the text cell that the loop has just added by a date without text; the CSV line
        // above keeps the dd.MM.yyyy form.
        row[2] = {QString(), birthday};
        document.rows.append(row);
    }
    // The three bytes before the CSV text are the UTF-8 byte order mark.
    const QList<std::pair<QString, QByteArray>> files = {
        {xlsx, write_xlsx(document)}, {csv, QByteArray("\xef\xbb\xbf") + text.toUtf8()}};
    for (const auto& [path, data] : files) {
        QFile file(path);
        if (!file.open(QIODevice::WriteOnly) || file.write(data) != data.size()) {
            std::fprintf(stderr, "cannot write %s\n", qPrintable(path));
            std::exit(2);
        }
    }
}

// Child: reads the file into a preview, and with "import" stores it too (each run into a
// fresh database, as --import does), RUNS times; prints "peak_growth_kib best_seconds".
int child(const QString& path, const QString& folder, bool store) {
    long before = 0;
    double best = 1e9;
    for (int run = 0; run < RUNS; ++run) {
        // Run, mode and suffix in the name keep the children apart, as they all use the same
        // folder. A database that already held the members would no longer count them as new.
        ClosingConnection conn = connect(
            folder + u"/run%1-%2-%3.sqlite"_s.arg(run).arg(store).arg(QFileInfo(path).suffix()));
        init_db(conn);
        // Taken once, after the first database is set up, so start-up and schema memory stay out
        // of the growth. The kernel's peak never falls, so a later reading would already include
        // the earlier imports.
        if (run == 0) {
            before = peak_kib();
        }
        QElapsedTimer timer;
        timer.start();
        // Opening the database is not timed; reading the file and building the preview are.
        const ImportPreview preview = MemberImport::from_file(path).preview(conn);
        // apply_import runs inside this condition, and only in import mode, so storing counts
        // towards the time.
        if (store && apply_import(conn, preview).imported != ROWS) {
            std::fprintf(stderr, "%s: not every row stored\n", qPrintable(path));
            return 3;
        }
        best = std::min(best, timer.nsecsElapsed() / 1e9);
        if (preview.new_count != ROWS) {
            std::fprintf(stderr, "%s: %d new rows\n", qPrintable(path), preview.new_count);
            return 3;
        }
    }
    // The only output on stdout, since measure() splits it at the space; errors go to stderr. The
    // growth spans all runs, the time is that of the fastest.
    std::printf("%ld %.4f\n", peak_kib() - before, best);
    return 0;
}

} // namespace

// Without arguments the program writes both files and then starts itself once per file and mode;
// those copies take the --child branch and return before any files are generated.
int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments();
    if (args.size() == 5 && args[1] == u"--child")
        return child(args[2], args[3], args[4] == u"import");

    QTemporaryDir dir;
    const QString xlsx = dir.filePath(u"mitglieder.xlsx"_s);
    const QString csv = dir.filePath(u"mitglieder.csv"_s);
    write_files(xlsx, csv);

    struct Figures {
        double peak_mib = 0;
        double seconds = 0;
    };
    // Waits for the child to end, so two measurements never compete for the processor. A child
    // that takes longer than 300000 ms (five minutes) or returns a nonzero code ends the
    // benchmark.
    const auto measure = [&](const QString& path, const QString& mode) {
        QProcess process;
        process.start(app.applicationFilePath(), {u"--child"_s, path, dir.path(), mode});
        if (!process.waitForFinished(300000) || process.exitCode() != 0) {
            std::fprintf(stderr, "%s failed: %s\n", qPrintable(path),
                         process.readAllStandardError().constData());
            std::exit(2);
        }
        // Turns "20480 0.1234" into 20.0 MiB and 0.1234 seconds.
        const QList<QByteArray> fields = process.readAllStandardOutput().trimmed().split(' ');
        return Figures{fields.value(0).toDouble() / 1024, fields.value(1).toDouble()};
    };
    std::printf("%d members, best of %d; .xlsx %lld KiB, CSV %lld KiB\n", ROWS, RUNS,
                QFile(xlsx).size() / 1024, QFile(csv).size() / 1024);
    std::printf("%-28s %10s %10s %10s %10s\n", "", "CSV s", ".xlsx s", "CSV MiB", ".xlsx MiB");
    for (const QString& mode : {u"preview"_s, u"import"_s}) {
        const Figures of_csv = measure(csv, mode);
        const Figures of_xlsx = measure(xlsx, mode);
        std::printf("%-28s %10.4f %10.4f %10.1f %10.1f\n",
                    mode == u"preview"_s ? "read into the preview" : "import (preview and store)",
                    of_csv.seconds, of_xlsx.seconds, of_csv.peak_mib, of_xlsx.peak_mib);
        // A CSV peak growth of 0, as when peak_kib() finds no figure, prints the memory ratio as
        // 0.00 instead of dividing by zero.
        std::printf("%-28s time %.2f, peak memory %.2f (goal: at most 3)\n",
                    "  ratio .xlsx/CSV:", of_xlsx.seconds / of_csv.seconds,
                    of_csv.peak_mib > 0 ? of_xlsx.peak_mib / of_csv.peak_mib : 0.0);
    }
    return 0;
}
