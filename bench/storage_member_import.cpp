// The import of 10,000 members through the preview (read, map, check duplicates) and one
// transaction, against storing the same members, already made, in one transaction (what the
// import costs beyond the storing itself), and against Python's csv and sqlite3 storing the
// same file in one transaction.
// Memory: the peak resident size each step adds, measured with the kernel's peak counter
// reset before it (Linux /proc/self/clear_refs).

#include "lindora/db/connection.h"
#include "lindora/db/members.h"
#include "lindora/formats/member_import.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <SQLiteCpp/Transaction.h>
#include <cstdio>
#include <functional>

using namespace Qt::StringLiterals;
using namespace lindora;

namespace {

QString csv_text(int count, QChar separator) {
    static const QStringList first = {u"Anna"_s, u"Bernd"_s, u"Jürgen"_s, u"Zoë"_s,
                                      u"Ömer"_s, u"Carla"_s, u"Dieter"_s, u"Eva"_s};
    static const QStringList groups = {u"Chor"_s, u"Vorstand"_s, u"Jugend"_s, QString()};
    const QString sep(separator);
    QString text =
        QStringList{u"name"_s, u"email"_s, u"birthday"_s, u"group"_s, u"active"_s, u"note"_s}.join(
            sep) +
        u"\r\n"_s;
    for (int i = 0; i < count; ++i) {
        const QString birthday = u"%1.%2.%3"_s.arg(1 + i % 28, 2, 10, QChar(u'0'))
                                     .arg(1 + (i / 28) % 12, 2, 10, QChar(u'0'))
                                     .arg(1940 + i % 70);
        text += QStringList{u"%1 Mitglied %2"_s.arg(first[i % first.size()]).arg(i),
                            u"mitglied%1@example.org"_s.arg(i),
                            birthday,
                            groups[i % groups.size()],
                            i % 10 == 0 ? u"0"_s : u"1"_s,
                            i % 7 == 0 ? u"\"Notiz, mit Komma\""_s : QString()}
                    .join(sep) +
                u"\r\n"_s;
    }
    return text;
}

// A short write counts as a failure too and ends the program, so no step is measured on a cut-off
// file.
void write_bytes(const QString& path, const QByteArray& data) {
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly) || file.write(data) != data.size()) {
        std::fprintf(stderr, "cannot write %s\n", qPrintable(path));
        std::exit(2);
    }
}

// Takes the key with its colon, so that it can't match a longer name. From "VmRSS:   12345 kB" the
// rest is trimmed and split at the blank, giving 12345. The result is -1 if the file can't be
// opened or has no such line.
long status_kib(const char* key) {
    QFile file(u"/proc/self/status"_s);
    if (!file.open(QIODevice::ReadOnly)) {
        return -1;
    }
    for (const QByteArray& line : file.readAll().split('\n')) {
        if (line.startsWith(key)) {
            return line.mid(qsizetype(qstrlen(key))).trimmed().split(' ').first().toLong();
        }
    }
    return -1;
}

// The order of the fields matters: main fills one of these from a plain list, seconds first.
struct Figures {
    double seconds = 0;
    long peak_kib = 0; // peak resident size above the size before the step
};

Figures measure(const std::function<void()>& step) {
    QFile clear(u"/proc/self/clear_refs"_s);
    // If the counter can't be reset, the step still runs and is timed, but the peak may then stem
    // from an earlier step.
    if (clear.open(QIODevice::WriteOnly)) {
        clear.write("5"); // resets the peak counter to the current size
        clear.close();
    }
    const long before = status_kib("VmRSS:");
    QElapsedTimer timer;
    timer.start();
    step();
    Figures figures;
    // Taken before the status file is read again, so that this reading isn't part of the time.
    figures.seconds = timer.nsecsElapsed() / 1e9;
    figures.peak_kib = status_kib("VmHWM:") - before;
    return figures;
}

// The members of csv_text, as the import makes them.
QList<Member> made_members(int count) {
    static const QStringList first = {u"Anna"_s, u"Bernd"_s, u"Jürgen"_s, u"Zoë"_s,
                                      u"Ömer"_s, u"Carla"_s, u"Dieter"_s, u"Eva"_s};
    static const QStringList groups = {u"Chor"_s, u"Vorstand"_s, u"Jugend"_s, QString()};
    QList<Member> members;
    members.reserve(count);
    for (int i = 0; i < count; ++i) {
        // These formulas must stay in step with csv_text; otherwise the baseline stores other data
        // than the imports it is compared with.
        Member member;
        member.name = u"%1 Mitglied %2"_s.arg(first[i % first.size()]).arg(i);
        member.email = u"mitglied%1@example.org"_s.arg(i);
        member.birthday_day = 1 + i % 28;
        member.birthday_month = 1 + (i / 28) % 12;
        member.birthday_year = 1940 + i % 70;
        member.group_name = groups[i % groups.size()];
        member.active = i % 10 != 0;
        // Without the quotes of the CSV text, which belong to the file format and not to the
        // value.
        member.note = i % 7 == 0 ? u"Notiz, mit Komma"_s : QString();
        members.append(member);
    }
    return members;
}

int member_count(SQLite::Database& conn) {
    return conn.execAndGet("SELECT count(*) FROM members").getInt();
}

// Python's csv and sqlite3, one transaction, into a database made by init_db; the seconds
// that Python measured itself (its start-up left out), or a negative value without python3.
double python_import_seconds(const QTemporaryDir& dir, const QString& csv_path) {
    const QString db = dir.filePath(u"python.sqlite"_s);
    {
        // Creates the tables and closes the connection at the end of the block, before Python
        // opens the file.
        auto conn = lindora::connect(db);
        init_db(conn);
    }
    // With -c, sys.argv[1] is the CSV file and sys.argv[2] the database. The isolation level None
    // stops the sqlite3 module from opening transactions itself, so the explicit BEGIN and COMMIT
    // enclose all rows. The clock starts after the imports, and the elapsed time is the only thing
    // printed.
    static const char* const script = R"py(
import csv, sqlite3, sys, time
start = time.perf_counter()
con = sqlite3.connect(sys.argv[2], isolation_level=None)
rows = []
with open(sys.argv[1], newline='', encoding='utf-8') as f:
    for row in csv.DictReader(f):
        day, month, year = (int(x) for x in row['birthday'].split('.'))
        rows.append((row['name'], row['email'], day, month, year, int(row['active']),
                     row['note'], row['group']))
con.execute('BEGIN')
con.executemany("INSERT INTO members (name, email, birthday_day, birthday_month, "
                "birthday_year, active, note, group_name, created_at, updated_at) "
                "VALUES (?, ?, ?, ?, ?, ?, ?, ?, datetime('now'), datetime('now'))", rows)
con.execute('COMMIT')
con.close()
print(time.perf_counter() - start)
)py";
    QProcess python;
    python.start(u"python3"_s, {u"-c"_s, QString::fromUtf8(script), csv_path, db});
    // Also false if python3 can't be started or runs longer than two minutes; the caller then gets
    // -1 instead of a time.
    if (!python.waitForFinished(120000) || python.exitCode() != 0) {
        std::fprintf(stderr, "python3: %s\n", python.readAllStandardError().constData());
        return -1;
    }
    return python.readAllStandardOutput().trimmed().toDouble();
}

} // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    const int count = 10000;
    QTemporaryDir dir;
    const QString comma_path = dir.filePath(u"members.csv"_s);
    write_bytes(comma_path, csv_text(count, u',').toUtf8());
    const QString excel_path = dir.filePath(u"excel.csv"_s);
    // The first three bytes are the UTF-8 byte order mark. They are added after the conversion, in
    // front of the encoded text.
    write_bytes(excel_path, "\xef\xbb\xbf" + csv_text(count, u';').toUtf8());

    // Baseline: the same members, made in memory, stored in one transaction.
    auto base = lindora::connect(dir.filePath(u"base.sqlite"_s));
    init_db(base);
    // Made outside the measured step, so the baseline is charged for storing only and not for
    // building the list.
    const QList<Member> members = made_members(count);
    const Figures plain = measure([&] {
        // Opened on the connection the repository uses, so all saves belong to this one
        // transaction.
        SQLite::Transaction transaction(base);
        MemberRepository repository(base);
        for (const Member& member : members) {
            repository.save(member, false);
        }
        // Part of the measured step, since the commit is where the data is made permanent. Without
        // it the transaction's destructor would roll everything back and the count check below
        // would fail.
        transaction.commit();
    });

    auto conn = lindora::connect(dir.filePath(u"own.sqlite"_s));
    init_db(conn);
    // Declared outside the step because apply_import needs it in the next one. The memory it holds
    // is therefore already in the starting size of that step and not charged to it again.
    ImportPreview preview;
    const Figures previewed =
        measure([&] { preview = MemberImport::from_file(comma_path).preview(conn); });
    // Filled twice: the second import of the same file overwrites the first result, so the check
    // below looks at the duplicates of the second.
    MemberImportResult result;
    const Figures applied = measure([&] { result = apply_import(conn, preview); });
    // The same file again: every row a duplicate of a stored member.
    const Figures repeated = measure(
        [&] { result = apply_import(conn, MemberImport::from_file(comma_path).preview(conn)); });
    auto excel_conn = lindora::connect(dir.filePath(u"excel.sqlite"_s));
    init_db(excel_conn);
    const Figures excel = measure(
        [&] { apply_import(excel_conn, MemberImport::from_file(excel_path).preview(excel_conn)); });

    // The count of the twice-used database must still be the single one, and all rows of the
    // second pass must be reported as duplicates. Together this shows that the repeated import
    // stored nothing more.
    if (member_count(base) != count || member_count(conn) != count ||
        member_count(excel_conn) != count || result.duplicates != count) {
        std::fprintf(stderr, "row counts differ\n");
        return 2;
    }
    const auto line = [count](const char* label, const Figures& f) {
        std::printf("  %-58s %8.3f s  (%6.1f us per member)  peak +%6.1f MiB\n", label, f.seconds,
                    f.seconds * 1e6 / count, f.peak_kib / 1024.0);
    };
    std::printf("Member import, %d members (comma file)\n", count);
    line("storing the members, one transaction (baseline)", plain);
    line("preview: read, map, check duplicates against the database", previewed);
    line("apply_import, one transaction", applied);
    // The two steps run one after the other, so their times add up while the larger peak stands
    // for both: 0.2 s with 8,000 KiB and 0.3 s with 5,000 KiB give 0.5 s and 8,000 KiB.
    const Figures both{previewed.seconds + applied.seconds,
                       std::max(previewed.peak_kib, applied.peak_kib)};
    line("preview and apply together", both);
    std::printf("  ratio (preview + apply) / storing alone:                   %8.2f\n",
                both.seconds / plain.seconds);
    double python = 0;
    for (int i = 0; i < 3; ++i) {
        const double seconds = python_import_seconds(dir, comma_path);
        // The first run sets the value, as a minimum against the initial 0 would stay 0. A failed
        // run returns -1, which the minimum keeps, so a single failure leaves out the Python lines
        // below.
        python = i == 0 ? seconds : std::min(python, seconds);
    }
    if (python > 0) {
        std::printf("  %-58s %8.3f s  (%6.1f us per member)\n",
                    "Python csv + sqlite3, one transaction (best of 3)", python,
                    python * 1e6 / count);
        std::printf("  ratio (preview + apply) / Python:                          %8.2f\n",
                    both.seconds / python);
    }
    line("same file again: preview and apply, all duplicates", repeated);
    line("Excel file (UTF-8 BOM, semicolons): preview and apply", excel);
    return 0;
}
