// The cost of the copies in the sent folder: one run of 300 greeting cards over loopback with
// the copy on (Dovecot over implicit TLS, tests/support/dovecot_fixture) against the same run
// without it, each on a fresh database, alternating, three times. The copy may add the IMAP
// round trips of the run (connect, login, LIST, LOGOUT) and one APPEND per mail, nothing more.

#include "bench/smtp_sink.h"
#include "lindora/db/connection.h"
#include "lindora/db/stores.h"
#include "lindora/service/service.h"
#include "tests/support/dovecot_fixture.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QHostAddress>
#include <QTcpServer>
#include <QTemporaryDir>
#include <SQLiteCpp/Statement.h>
#include <SQLiteCpp/Transaction.h>
#include <algorithm>
#include <cstdio>

using namespace Qt::StringLiterals;
using namespace lindora;

namespace {

const QDate CHECK_DATE(2025, 3, 5);
constexpr int MAILS = 300;

// A fresh club of MAILS members, all with their birthday on CHECK_DATE.
QString make_club(const QTemporaryDir& dir, int round, bool copy, quint16 smtp_port,
                  quint16 imap_port) {
    const QString path = dir.filePath(u"club-%1-%2.sqlite"_s.arg(round).arg(copy));
    ClosingConnection conn = lindora::connect(path);
    init_db(conn);
    SettingsRepository settings(conn);
    settings.set(u"smtp_host"_s, u"127.0.0.1"_s);
    settings.set(u"smtp_port"_s, QString::number(smtp_port));
    settings.set(u"smtp_security"_s, u"none"_s);
    settings.set(u"sender_email"_s, u"verein@example.org"_s);
    settings.set(u"mail_mode"_s, u"direct"_s);
    settings.set(u"imap_copy"_s, copy ? u"1"_s : u"0"_s);
    settings.set(u"imap_host"_s, u"localhost"_s);
    settings.set(u"imap_port"_s, QString::number(imap_port));
    settings.set(u"imap_security"_s, u"ssl"_s);
    settings.set(u"imap_username"_s, u"lindora"_s);
    settings.set(u"imap_password"_s, u"geheim"_s);
    SQLite::Transaction transaction(conn);
    SQLite::Statement insert(conn, "INSERT INTO members (name, email, birthday_day, "
                                   "birthday_month, birthday_year, active, created_at, updated_at)"
                                   " VALUES (?, ?, 5, 3, 1980, 1, '2025-01-01T00:00:00',"
                                   " '2025-01-01T00:00:00')");
    for (int i = 0; i < MAILS; ++i) {
        insert.bind(1, u"Mitglied %1"_s.arg(i).toStdString());
        insert.bind(2, u"mitglied%1@example.org"_s.arg(i).toStdString());
        insert.exec();
        insert.reset();
    }
    transaction.commit();
    return path;
}

double median(QList<double> values) {
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

} // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    bench::SinkThread sink(false);
    const quint16 smtp_port = sink.start_listening();
    test::DovecotFixture dovecot;
    if (!dovecot.start()) {
        std::fprintf(stderr, "Dovecot: %s\n", qPrintable(dovecot.error()));
        return 1;
    }
    // A port where nothing listens: the copies are recorded and the filing fails at once,
    // which leaves the cost of recording them with the mails.
    quint16 closed_port = 0;
    {
        QTcpServer probe;
        probe.listen(QHostAddress(u"127.0.0.1"_s), 0);
        closed_port = probe.serverPort();
    }
    QTemporaryDir dir;
    QList<double> without;
    QList<double> with;
    QList<double> recorded_only;
    for (int round = 0; round < 3; ++round) {
        for (const int mode : {0, 1, 2}) {
            const bool copy = mode != 0;
            const QString path = make_club(dir, round * 3 + mode, copy, smtp_port,
                                           mode == 2 ? closed_port : dovecot.imaps_port());
            LindoraService service(path);
            QElapsedTimer timer;
            timer.start();
            const RunResult result = service.run(CHECK_DATE);
            const double seconds = double(timer.nsecsElapsed()) / 1e9;
            const int owed = mode == 2 ? MAILS : 0;
            if (result.sent != MAILS || result.copies_owed != owed) {
                std::fprintf(stderr, "round %d mode %d: sent %d, copies owed %d\n", round, mode,
                             result.sent, result.copies_owed);
                return 1;
            }
            (mode == 0 ? without : mode == 1 ? with : recorded_only).append(seconds);
        }
    }
    const qsizetype filed = dovecot.mails(u"Sent"_s).size();
    const double off = median(without);
    const double on = median(with);
    std::printf("bench_sent_copy: a run of %d cards over loopback, median of 3\n", MAILS);
    std::printf("  copy off: %.3f s (%.2f ms per mail)\n", off, off * 1000 / MAILS);
    std::printf("  copy on:  %.3f s (%.2f ms per mail), %lld copies filed in all\n", on,
                on * 1000 / MAILS, static_cast<long long>(filed));
    const double recording = median(recorded_only);
    std::printf("  copy on, mailbox unreachable (recording the copies, no APPEND): %.3f s "
                "(%.2f ms per mail)\n",
                recording, recording * 1000 / MAILS);
    std::printf("  ratio on/off: %.2f; the copy adds %.2f ms per mail, of which recording "
                "%.2f ms and filing (one APPEND each) %.2f ms\n",
                on / off, (on - off) * 1000 / MAILS, (recording - off) * 1000 / MAILS,
                (on - recording) * 1000 / MAILS);
    return filed == 3 * MAILS ? 0 : 1;
}
