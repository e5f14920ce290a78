// The three kinds of mail, built from a fresh database's texts and sent to the real test
// server, scored by SpamAssassin with its stock rules and local tests only: a greeting card
// that a stock filter puts in the spam folder reaches no one.

#include "lindora/db/connection.h"
#include "lindora/db/members.h"
#include "lindora/db/stores.h"
#include "lindora/service/service.h"
#include "tests/photo_fixture.h"
#include "tests/support/smtp_fixture.h"

#include <QFileInfo>
#include <QJsonArray>
#include <QProcess>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>

using namespace Qt::StringLiterals;
using namespace lindora;
using lindora::test::SmtpFixture;

namespace {

// The starting value of 1000 points means that no score was obtained. spam_score returns {} when
// the program does not start, runs out of time or writes no readable header, and 1000 lies above
// both limits used below (3.0 and 5.0), so such a failure fails the test, where 0 points would let
// it pass.
struct Score {
    double points = 1000;
    QString tests;
};

// `spamassassin -L -t` writes the message back with its X-Spam-Status header.
Score spam_score(const QByteArray& message) {
    // Its own home, so that no learning or state of the user's filter enters or is changed.
    const QTemporaryDir home;
    // The rest of the environment is kept, PATH included, so that the program is still found; only
    // HOME changes.
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(u"HOME"_s, home.path());
    QProcess process;
    process.setProcessEnvironment(env);
    process.start(u"spamassassin"_s, {u"-L"_s, u"-t"_s});
    if (!process.waitForStarted(30000))
        return {};
    process.write(message);
    // The filter reads its standard input to the end. Without this end of input it would keep
    // waiting for more message text until the two minutes below are over.
    process.closeWriteChannel();
    if (!process.waitForFinished(120000))
        return {};
    QString out = QString::fromUtf8(process.readAllStandardOutput());
    // The pattern takes a line feed followed by a blank or tab as a fold, so line ends are made
    // uniform first.
    out.replace(u"\r\n"_s, u"\n"_s);
    // The header is folded over several lines.
    const QRegularExpression status(u"^X-Spam-Status: (?:Yes|No), score=(-?[0-9.]+)"
                                    u"((?:.|\\n[ \\t])*)"_s,
                                    QRegularExpression::MultilineOption);
    // "X-Spam-Status: No, score=2.3 required=5.0\n\ttests=A,B" gives "2.3" as capture 1 and the
    // rest, across the fold, as capture 2. A line that starts without a blank or tab is the next
    // header and ends the match.
    const QRegularExpressionMatch match = status.match(out);
    if (!match.hasMatch())
        return {};
    // Joins the folded lines with single blanks, in the example to "required=5.0 tests=A,B", so
    // that the rule names fit on one line of test output.
    QString tests = match.captured(2).simplified();
    return {match.captured(1).toDouble(), tests};
}

// The leaf parts of a message view, depth first.
void collect_leaves(const QJsonObject& part, QList<QJsonObject>& out) {
    // A missing "parts" value becomes an empty array, so a part without that key and one with an
    // empty list both count as leaves.
    const QJsonArray parts = part.value(u"parts"_s).toArray();
    if (parts.isEmpty()) {
        out.append(part);
        return;
    }
    for (const QJsonValue& child : parts)
        collect_leaves(child.toObject(), out);
}

} // namespace

class SpamScoreTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void the_three_kinds_of_mail_pass_a_stock_filter() {
        // Checked first, because a missing program would otherwise show up as 1000 points and look
        // like a badly written mail.
        QVERIFY2(!QStandardPaths::findExecutable(u"spamassassin"_s).isEmpty(),
                 "spamassassin is missing (scripts/packages.txt)");
        SmtpFixture server;
        QVERIFY2(server.start(), qPrintable(server.error()));
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        const QString path = dir.filePath(u"birthdays.sqlite"_s);
        {
            // The block closes this connection before the service opens the same file by its path.
            ClosingConnection conn = lindora::connect(path);
            init_db(conn);
            const SmtpSettings smtp = server.settings();
            SettingsRepository settings(conn);
            settings.set(u"smtp_host"_s, smtp.host);
            settings.set(u"smtp_port"_s, QString::number(smtp.port));
            settings.set(u"smtp_security"_s, u"none"_s);
            settings.set(u"sender_email"_s, smtp.sender_email);
            settings.set(u"mail_mode"_s, u"both"_s);
            settings.set(u"internal_recipients"_s, u"vorstand@example.org"_s);
            settings.set(u"notify_other_members"_s, u"1"_s);
            MemberRepository members(conn);
            Member anna;
            anna.name = u"Anna Berg"_s;
            anna.email = u"anna@example.org"_s;
            anna.birthday_day = 5;
            anna.birthday_month = 3;
            anna.birthday_year = 1985;
            members.save(anna);
            // Bert's birthday is not on the checked day. He is the second member that the info
            // mail about Anna needs.
            Member bert;
            bert.name = u"Bert Kurz"_s;
            bert.email = u"bert@example.org"_s;
            bert.birthday_day = 9;
            bert.birthday_month = 11;
            members.save(bert);
        }
        // A fixed day, Anna's birthday, keeps the result the same whenever the test runs.
        const RunResult result = LindoraService(path).run(QDate(2025, 3, 5));
        // Stops the test on a wrong count, so that the indices 0 to 2 below are known to have a
        // mail each.
        QCOMPARE(result.sent, 3);

        // In the order of planning: reminder, card, info mail.
        const QStringList kinds = {u"internal"_s, u"direct"_s, u"member_notice"_s};
        for (int i = 0; i < kinds.size(); ++i) {
            // The kind is known only by position: mail i at the server belongs to kinds[i], so a
            // changed sending order would apply the wrong limit.
            const Score score = spam_score(server.raw_message(i));
            qInfo("%s: score %.1f (%s)", qPrintable(kinds[i]), score.points,
                  qPrintable(score.tests));
            // The card goes to the member, whose filter nobody tunes for it.
            QVERIFY2(score.points < (kinds[i] == u"direct"_s ? 3.0 : 5.0),
                     qPrintable(kinds[i] + u": "_s + QString::number(score.points) + u' ' +
                                score.tests));
        }
    }

    // A camera's 12 MP photo as the card picture: the mail stays small, carries the picture
    // inline, and still passes.
    void card_with_a_photo_stays_small_and_passes() {
        QVERIFY2(!QStandardPaths::findExecutable(u"spamassassin"_s).isEmpty(),
                 "spamassassin is missing (scripts/packages.txt)");
        SmtpFixture server;
        QVERIFY2(server.start(), qPrintable(server.error()));
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        const QString photo = dir.filePath(u"Sommerfest.jpg"_s);
        QVERIFY(lindora::test::write_photo(photo, 4000, 3000));
        // Needed only for the log line, to compare the photo with the finished mail.
        const qint64 photo_size = QFileInfo(photo).size();
        const QString path = dir.filePath(u"birthdays.sqlite"_s);
        {
            ClosingConnection conn = lindora::connect(path);
            init_db(conn);
            const SmtpSettings smtp = server.settings();
            SettingsRepository settings(conn);
            settings.set(u"smtp_host"_s, smtp.host);
            settings.set(u"smtp_port"_s, QString::number(smtp.port));
            settings.set(u"smtp_security"_s, u"none"_s);
            settings.set(u"sender_email"_s, smtp.sender_email);
            settings.set(u"card_image_enabled"_s, u"1"_s);
            settings.set(u"card_image_path"_s, photo);
            Member anna;
            anna.name = u"Anna Berg"_s;
            anna.email = u"anna@example.org"_s;
            anna.birthday_day = 5;
            anna.birthday_month = 3;
            anna.birthday_year = 1985;
            MemberRepository(conn).save(anna);
        }
        // The mail mode and recipients stay as a fresh database has them; the single mail expected
        // here is Anna's card.
        QCOMPARE(LindoraService(path).run(QDate(2025, 3, 5)).sent, 1);

        const QByteArray raw = server.raw_message(0);
        const Score score = spam_score(raw);
        qInfo("card with a 12 MP photo (%lld bytes): mail %lld bytes, score %.1f (%s)", photo_size,
              qint64(raw.size()), score.points, qPrintable(score.tests));
        // The limit of 409600 bytes covers the whole message as transferred. Base64 adds a third,
        // so the picture itself has to stay below about 300 KB.
        QVERIFY2(raw.size() < 400 * 1024, qPrintable(QString::number(raw.size())));
        QVERIFY2(score.points < 3.0,
                 qPrintable(QString::number(score.points) + u' ' + score.tests));

        QList<QJsonObject> leaves;
        collect_leaves(
            server.messages().first().value(u"message"_s).toObject().value(u"tree"_s).toObject(),
            leaves);
        // Must come before the accesses to leaves[2]. The picture is the last leaf, after the two
        // other parts.
        QCOMPARE(leaves.size(), 3);
        QCOMPARE(leaves[2].value(u"content_type"_s).toString(), u"image/jpeg"_s);
        QCOMPARE(leaves[2].value(u"disposition"_s).toString(), u"inline"_s);
        // The header carries the identifier in angle brackets; a cid: reference in HTML is written
        // without them.
        QCOMPARE(leaves[2].value(u"content_id"_s).toString(), u"<geburtstagskarte>"_s);
        QCOMPARE(leaves[2].value(u"filename"_s).toString(), u"Sommerfest.jpg"_s);
    }
};

// Creates a QCoreApplication, which sending by SMTP needs, but no GUI application, so the tests
// run without a display.
QTEST_GUILESS_MAIN(SpamScoreTest)
#include "test_spam_score.moc"
