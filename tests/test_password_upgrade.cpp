// A password that an earlier release stored without protection (clear text or "base64:") is
// protected at the next start that can do so, and no clear copy stays in the database file or
// its write-ahead log. Runs on a private session bus with its own Secret Service
// (tests/support/with-keyring.sh), real SQLite files.

#include "lindora/db/connection.h"
#include "lindora/db/stores.h"
#include "lindora/security/security.h"
#include "lindora/service/service.h"
#include "lindora/settings/settings.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>

using namespace Qt::StringLiterals;
using namespace lindora;

namespace {

const QString PASSWORD = u"Klartext-Passwort-4711-äöü"_s;

// Every file of the database (the file, its log and index) holds none of the needles.
QStringList files_holding(const QString& folder, const QList<QByteArray>& needles) {
    QStringList found;
    for (const QString& name : QDir(folder).entryList(QDir::Files)) {
        QFile file(folder + u'/' + name);
        if (!file.open(QIODevice::ReadOnly))
            continue;
        const QByteArray bytes = file.readAll();
        for (const QByteArray& needle : needles) {
            if (bytes.contains(needle))
                found.append(name);
        }
    }
    return found;
}

} // namespace

class PasswordUpgradeTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void unprotected_password_is_protected_data() {
        QTest::addColumn<QString>("stored");
        QTest::addColumn<bool>("by_run");
        QTest::newRow("clear text, at the start of a run") << PASSWORD << true;
        QTest::newRow("base64, at the start of a run")
            << u"base64:"_s + QString::fromLatin1(PASSWORD.toUtf8().toBase64()) << true;
        QTest::newRow("clear text, called directly") << PASSWORD << false;
    }

    void unprotected_password_is_protected() {
        QFETCH(QString, stored);
        QFETCH(bool, by_run);
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        const QString path = dir.filePath(u"birthdays.sqlite"_s);
        {
            ClosingConnection conn = lindora::connect(path);
            init_db(conn);
            SettingsRepository repo(conn);
            // Some traffic on the page, as a real database has.
            for (int i = 0; i < 20; ++i)
                repo.set(u"smtp_host"_s, u"mail%1.example.org"_s.arg(i));
            repo.set(u"smtp_password"_s, stored);
        }
        // The window of another process keeps a connection open meanwhile.
        ClosingConnection window = lindora::connect(path);
        if (by_run) {
            LindoraService(path).run(QDate(2025, 3, 5));
        } else {
            ClosingConnection conn = lindora::connect(path);
            QVERIFY(upgrade_stored_password(conn));
            QVERIFY(!upgrade_stored_password(conn)); // once is enough
        }
        window.close();
        ClosingConnection conn = lindora::connect(path);
        const QString now = SettingsRepository(conn).get(u"smtp_password"_s);
        conn.close();
        QVERIFY2(now.startsWith(PREFIX_KEYRING), qPrintable(now));
        QCOMPARE(unprotect_secret(now), PASSWORD);
        const QStringList holding = files_holding(
            dir.path(), {PASSWORD.toUtf8(), PASSWORD.toUtf8().toBase64(), stored.toUtf8()});
        QVERIFY2(holding.isEmpty(), qPrintable(holding.join(u", "_s)));
    }
};

QTEST_GUILESS_MAIN(PasswordUpgradeTest)
#include "test_password_upgrade.moc"
