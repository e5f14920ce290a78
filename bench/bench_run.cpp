// Figures of the daily run.
//
// 1. A run with 1,000 active members, 5 birthdays on the check date and info mails to all
//    (about 5,000 mails) over loopback, plain and with STARTTLS and AUTH, against the limit:
//    a bare loop of SmtpMailer sending the same messages without database or rendering, to
//    the same server (a fast Qt sink in a thread of this process).
// 2. A dry run over 10,000 members with 1,000,000 send-log rows: time per planned mail; and
//    the whole program's time for a dry run with nothing due against the start of a bare Qt
//    core process.
// 3. The dry and the real run's cost per mail at 1,000 to 100,000 members.

#include "bench/smtp_sink.h"
#include "lindora/db/connection.h"
#include "lindora/db/stores.h"
#include "lindora/mailer/smtp.h"
#include "lindora/service/service.h"
#include "tests/test_service_support.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QProcess>
#include <QTemporaryDir>
#include <SQLiteCpp/Statement.h>
#include <SQLiteCpp/Transaction.h>
#include <cstdio>
#include <memory>
#include <sys/resource.h>

using namespace Qt::StringLiterals;
using namespace lindora;

namespace {

const QDate CHECK_DATE(2025, 3, 5);

// Members with birthdays spread over the year away from CHECK_DATE, and `due` of them on it.
void fill_members(SQLite::Database& db, int count, int due) {
    SQLite::Transaction transaction(db);
    SQLite::Statement insert(db, "INSERT INTO members (name, email, birthday_day, "
                                 "birthday_month, birthday_year, active, created_at, updated_at)"
                                 " VALUES (?, ?, ?, ?, 1980, 1, '2025-01-01T00:00:00',"
                                 " '2025-01-01T00:00:00')");
    for (int i = 0; i < count; ++i) {
        const bool is_due = i < due;
        insert.bind(1, u"Mitglied %1"_s.arg(i).toStdString());
        insert.bind(2, u"mitglied%1@example.org"_s.arg(i).toStdString());
        insert.bind(3, is_due ? 5 : 1 + i % 28);
        insert.bind(4, is_due ? 3 : (i % 2 == 0 ? 6 : 9));
        insert.exec();
        insert.reset();
    }
    transaction.commit();
}

void set_settings(SQLite::Database& db, quint16 port) {
    SettingsRepository settings(db);
    settings.set(u"smtp_host"_s, u"127.0.0.1"_s);
    settings.set(u"smtp_port"_s, QString::number(port));
    settings.set(u"smtp_security"_s, u"none"_s);
    settings.set(u"sender_email"_s, u"verein@example.org"_s);
    settings.set(u"mail_mode"_s, u"direct"_s);
    settings.set(u"notify_other_members"_s, u"1"_s);
    settings.set(u"member_notice_scope"_s, u"all"_s);
}

QString make_database(const QTemporaryDir& dir, const QString& name, int members, int due,
                      quint16 port, bool tls = false) {
    const QString path = dir.filePath(name);
    ClosingConnection conn = lindora::connect(path);
    init_db(conn);
    fill_members(conn, members, due);
    set_settings(conn, port);
    if (tls) {
        // The name in the test certificate, and a login as every provider asks for.
        SettingsRepository settings(conn);
        settings.set(u"smtp_host"_s, u"localhost"_s);
        settings.set(u"smtp_security"_s, u"starttls"_s);
        settings.set(u"smtp_username"_s, u"lindora"_s);
        settings.set(u"smtp_password"_s, u"geheim"_s);
    }
    return path;
}

// CPU time of the whole process (all threads, the sink's included) in seconds.
double process_cpu_seconds() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return double(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
           double(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

// Hands every mail on to a real SmtpMailer and keeps a copy.
class RecordingMailer : public MailSender {
public:
    RecordingMailer(const SmtpSettings& smtp, QList<OutgoingMail>& sink)
        : mailer_(smtp), sink_(sink) {}
    void send(const OutgoingMail& mail) override {
        sink_.append(mail);
        mailer_.send(mail);
    }

private:
    SmtpMailer mailer_;
    QList<OutgoingMail>& sink_;
};

// Measures the time spent inside send, to tell the run's own cost from the mail server's.
class TimingMailer : public MailSender {
public:
    TimingMailer(const SmtpSettings& smtp, qint64& nanoseconds)
        : mailer_(smtp), nanoseconds_(nanoseconds) {}
    void send(const OutgoingMail& mail) override {
        QElapsedTimer timer;
        timer.start();
        mailer_.send(mail);
        nanoseconds_ += timer.nsecsElapsed();
    }

private:
    SmtpMailer mailer_;
    qint64& nanoseconds_;
};

// Against the Qt sink (aiosmtpd false) the run's own cost shows; against aiosmtpd, a server
// whose cost per mail is about that of a real one on the same machine, with fewer mails.
void bench_loopback_run(const QTemporaryDir& dir, bool tls, bool aiosmtpd) {
    const char* const mode = aiosmtpd ? (tls ? "aiosmtpd, starttls with login" : "aiosmtpd, plain")
                                      : (tls ? "qt sink, starttls with login" : "qt sink, plain");
    const int due = aiosmtpd ? 1 : 5;
    std::unique_ptr<bench::SinkThread> sink;
    test::SmtpFixture server;
    quint16 port = 0;
    if (aiosmtpd) {
        test::SmtpServerOptions options;
        options.sink = true;
        options.pipelining = true;
        if (tls) {
            options.tls = test::SmtpServerOptions::Tls::StartTls;
            options.auth = true;
        }
        if (!server.start(options)) {
            std::printf("SMTP server did not start: %s\n", qPrintable(server.error()));
            return;
        }
        port = server.port();
    } else {
        test::SmtpFixture::trust_test_ca();
        sink = std::make_unique<bench::SinkThread>(tls);
        port = sink->start_listening();
    }
    const auto connections = [&] { return sink ? sink->connections() : server.connections(); };
    const QString prefix = QString::fromLatin1(mode).replace(u' ', u'-').remove(u',') + u'-';
    // Collect the run's mails once, to send the very same messages in the bare loop.
    QList<OutgoingMail> mails;
    SmtpSettings smtp;
    {
        const QString path = make_database(dir, prefix + u"collect.sqlite"_s, 1000, due, port, tls);
        LindoraService service(path, [&](const SmtpSettings& settings) {
            smtp = settings;
            return std::make_unique<RecordingMailer>(settings, mails);
        });
        service.run(CHECK_DATE);
    }

    // Other work on the machine disturbs single timings, so both are taken in alternation
    // and the best of each counts.
    const int rounds = aiosmtpd ? 2 : 3;
    double bare_best = 0;
    double run_best = 0;
    double bare_cpu_best = 1e9;
    double run_cpu_best = 1e9;
    RunResult result;
    for (int round = 0; round < rounds; ++round) {
        QElapsedTimer timer;
        double cpu = process_cpu_seconds();
        timer.start();
        SmtpMailer bare(smtp);
        for (const OutgoingMail& mail : mails)
            bare.send(mail);
        const double bare_rate = double(mails.size()) * 1e9 / double(timer.nsecsElapsed());
        bare_cpu_best =
            std::min(bare_cpu_best, (process_cpu_seconds() - cpu) * 1e6 / double(mails.size()));

        const QString path =
            make_database(dir, prefix + u"run-%1.sqlite"_s.arg(round), 1000, due, port, tls);
        cpu = process_cpu_seconds();
        timer.restart();
        result = LindoraService(path).run(CHECK_DATE);
        // By the mails that went out, as for the bare loop: an info mail for the day's
        // several birthdays counts once per birthday in the result.
        const double run_rate = double(mails.size()) * 1e9 / double(timer.nsecsElapsed());
        run_cpu_best =
            std::min(run_cpu_best, (process_cpu_seconds() - cpu) * 1e6 / double(mails.size()));
        std::printf("  %s, round %d: bare SmtpMailer loop %.1f mails/s, whole run %.1f mails/s\n",
                    mode, round + 1, bare_rate, run_rate);
        bare_best = std::max(bare_best, bare_rate);
        run_best = std::max(run_best, run_rate);
    }
    // Where the run's time goes beyond the mail server.
    {
        qint64 in_send = 0;
        const QString path = make_database(dir, prefix + u"timed.sqlite"_s, 1000, due, port, tls);
        QElapsedTimer timer;
        timer.start();
        LindoraService(path, [&](const SmtpSettings& settings) {
            return std::make_unique<TimingMailer>(settings, in_send);
        }).run(CHECK_DATE);
        const qint64 total = timer.nsecsElapsed();
        std::printf("  timed run: %.2f s in all, %.2f s inside send, %.1f us per mail outside\n",
                    double(total) / 1e9, double(in_send) / 1e9,
                    double(total - in_send) / 1e3 / double(mails.size()));
    }
    {
        const QString path = make_database(dir, prefix + u"dry.sqlite"_s, 1000, due, port, tls);
        QElapsedTimer timer;
        timer.start();
        const RunResult dry = LindoraService(path).run(CHECK_DATE, true);
        std::printf("  dry run of the same: %.1f us per planned mail\n",
                    double(timer.nsecsElapsed()) / 1e3 / std::max(1, dry.sent));
    }
    std::printf("loopback run, %s: %d members, %d due, %d mails sent, %d failed per run, %d "
                "connections in all\n",
                mode, 1000, result.due_members, result.sent, result.failed, connections());
    std::printf("  best bare SmtpMailer loop: %.1f mails/s (%lld mails)\n", bare_best,
                qint64(mails.size()));
    std::printf("  best whole run:            %.1f mails/s\n", run_best);
    std::printf("  run / bare loop: %.3f (target at least 0.95)\n", run_best / bare_best);
    std::printf("  CPU per mail (whole process, server included): bare loop %.1f us, run %.1f us\n",
                bare_cpu_best, run_cpu_best);
}

void fill_send_log(SQLite::Database& db, int rows, int members) {
    SQLite::Transaction transaction(db);
    SQLite::Statement insert(db, "INSERT INTO send_log (member_id, member_name, recipient_email,"
                                 " send_type, event_date, status, error, dry_run, sent_at)"
                                 " VALUES (?, 'Mitglied', ?, ?, ?, ?, '', ?, ?)");
    static const char* const types[] = {"direct", "member_notice", "internal", "internal_advance"};
    for (int i = 0; i < rows; ++i) {
        const QDate day = QDate(2015, 1, 1).addDays(i % 3650);
        insert.bind(1, 1 + i % members);
        insert.bind(2, u"mitglied%1@example.org"_s.arg((i * 7) % members).toStdString());
        insert.bind(3, types[i % 4]);
        insert.bind(4, day.toString(Qt::ISODate).toStdString());
        insert.bind(5, i % 10 == 0 ? "failed" : "sent");
        insert.bind(6, i % 13 == 0 ? 1 : 0);
        insert.bind(7, QString(day.toString(Qt::ISODate) + u"T08:00:00"_s).toStdString());
        insert.exec();
        insert.reset();
    }
    transaction.commit();
}

double process_seconds(const QString& program, const QStringList& arguments,
                       const QProcessEnvironment& env, int repeats) {
    double best = 1e9;
    for (int i = 0; i < repeats; ++i) {
        QProcess process;
        process.setProcessEnvironment(env);
        QElapsedTimer timer;
        timer.start();
        process.start(program, arguments);
        process.waitForFinished(120000);
        best = std::min(best, double(timer.nsecsElapsed()) / 1e9);
        if (process.exitCode() != 0)
            std::printf("  %s exited with %d: %s\n", qPrintable(program), process.exitCode(),
                        process.readAllStandardError().constData());
    }
    return best;
}

void bench_large_dry_run(const QTemporaryDir& dir) {
    const QString data_dir = dir.filePath(u"daten"_s);
    QDir().mkpath(data_dir);
    const QString path = data_dir + u"/birthdays.sqlite"_s;
    const int members = 10000;
    {
        ClosingConnection conn = lindora::connect(path);
        init_db(conn);
        fill_members(conn, members, 10);
        // A closed port: a dry run never connects.
        set_settings(conn, 9);
        fill_send_log(conn, 1000000, members);
    }

    QElapsedTimer timer;
    timer.start();
    const RunResult result = LindoraService(path).run(CHECK_DATE, true);
    const double seconds = double(timer.nsecsElapsed()) / 1e9;
    std::printf("dry run: %d members, 1000000 send-log rows, %d due, %d planned mails\n", members,
                result.due_members, result.sent);
    std::printf("  %.2f s in all, %.1f us per planned mail\n", seconds,
                seconds * 1e6 / std::max(1, result.sent));

    timer.restart();
    const RunResult idle = LindoraService(path).run(CHECK_DATE.addDays(-1), true);
    std::printf("  in-process dry run with nothing due (%d due): %.1f ms\n", idle.due_members,
                double(timer.nsecsElapsed()) / 1e6);

    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(u"LINDORA_DATA_DIR"_s, data_dir);
    const QString bin = QStringLiteral(LINDORA_BINARY_DIR "/bin/");
    const int repeats = 15;
    const double bare = process_seconds(bin + u"bench_run_qt_start"_s, {},
                                        QProcessEnvironment::systemEnvironment(), repeats);
    const double program =
        process_seconds(bin + u"lindora"_s, {u"--dry-run"_s, u"--date=2025-03-04"_s}, env, repeats);
    const double check_now = process_seconds(
        bin + u"lindora"_s, {u"--check-now"_s, u"--date=2025-03-04"_s}, env, repeats);
    const double help = process_seconds(bin + u"lindora"_s, {u"--help"_s}, env, repeats);
    std::printf("nothing due, whole process (best of %d):\n", repeats);
    std::printf("  bare QCoreApplication start: %.1f ms\n", bare * 1e3);
    std::printf("  lindora --help (load only):  %.1f ms (%.2f x the bare start)\n", help * 1e3,
                help / bare);
    std::printf("  lindora --dry-run:           %.1f ms (%.2f x the bare start)\n", program * 1e3,
                program / bare);
    std::printf("  lindora --check-now:         %.1f ms (%.2f x --help, target at most 1.5)\n",
                check_now * 1e3, check_now / help);
}

// The dry run's cost per planned mail as the club grows; about 100,000 planned mails at
// every size, so that only the number of members changes, and a million at the largest.
void bench_dry_run_scale(const QTemporaryDir& dir) {
    std::printf("dry run by number of members (info mails to all, 1000000 send-log rows):\n");
    for (const auto& [members, due] : {std::pair(1000, 100), std::pair(10000, 10),
                                       std::pair(100000, 1), std::pair(100000, 10)}) {
        const QString path = dir.filePath(u"scale-%1-%2.sqlite"_s.arg(members).arg(due));
        {
            ClosingConnection conn = lindora::connect(path);
            init_db(conn);
            fill_members(conn, members, due);
            set_settings(conn, 9);
            fill_send_log(conn, 1000000, members);
        }
        QElapsedTimer timer;
        timer.start();
        const double cpu = process_cpu_seconds();
        const RunResult result = LindoraService(path).run(CHECK_DATE, true);
        const double seconds = double(timer.nsecsElapsed()) / 1e9;
        std::printf("  %6d members, %3d due, %6d planned: %.2f s, %.1f us per planned mail"
                    " (CPU %.1f us)\n",
                    members, result.due_members, result.sent, seconds,
                    seconds * 1e6 / std::max(1, result.sent),
                    (process_cpu_seconds() - cpu) * 1e6 / std::max(1, result.sent));
    }
}

// The real run's cost per mail as the club grows: one birthday with info mails to all, so
// that the mails grow with the members, over loopback to the Qt sink, with 1,000,000
// send-log rows; the sink's own CPU is left out.
void bench_real_run_scale(const QTemporaryDir& dir) {
    std::printf("real run by number of members (one birthday, info mails to all, 1000000 "
                "send-log rows, qt sink):\n");
    bench::SinkThread sink(false);
    const quint16 port = sink.start_listening();
    for (const int members : {1000, 10000, 100000}) {
        const QString path = dir.filePath(u"real-scale-%1.sqlite"_s.arg(members));
        {
            ClosingConnection conn = lindora::connect(path);
            init_db(conn);
            fill_members(conn, members, 1);
            set_settings(conn, port);
            fill_send_log(conn, 1000000, members);
        }
        QElapsedTimer timer;
        timer.start();
        const double cpu = process_cpu_seconds();
        const double sink_cpu = sink.cpu_seconds();
        const RunResult result = LindoraService(path).run(CHECK_DATE);
        const double seconds = double(timer.nsecsElapsed()) / 1e9;
        const double run_cpu = process_cpu_seconds() - cpu - (sink.cpu_seconds() - sink_cpu);
        std::printf("  %6d members, %6d sent, %d failed: %.2f s, %.1f us per mail"
                    " (CPU outside the sink %.1f us)\n",
                    members, result.sent, result.failed, seconds,
                    seconds * 1e6 / std::max(1, result.sent),
                    run_cpu * 1e6 / std::max(1, result.sent));
    }
}

} // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    QTemporaryDir dir;
    // An argument picks one part: "loopback", "dry", "scale" or "real".
    const QString part = argc > 1 ? QString::fromLocal8Bit(argv[1]) : QString();
    if (part.isEmpty() || part == u"loopback"_s) {
        for (const bool aiosmtpd : {false, true}) {
            bench_loopback_run(dir, false, aiosmtpd);
            bench_loopback_run(dir, true, aiosmtpd);
        }
    }
    if (part.isEmpty() || part == u"dry"_s)
        bench_large_dry_run(dir);
    if (part.isEmpty() || part == u"scale"_s)
        bench_dry_run_scale(dir);
    if (part.isEmpty() || part == u"real"_s)
        bench_real_run_scale(dir);
    return 0;
}
