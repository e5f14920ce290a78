// "Über Lindora": version, the licence built into the program, the notices beside it.

#include "lindora/base/about.h"

#include <QFile>
#include <QTemporaryDir>
#include <QTest>

using namespace Qt::StringLiterals;
using namespace lindora;

// Checks the about texts against their sources: the version macro, the LICENSE file in the source
// tree and a notices file put into a temporary folder. Qt Test runs the private slots as tests;
// the slot ending in _data first fills a table, and the slot of the same name then runs once for
// each row, fetching its columns.
class TestAbout : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void info_carries_version_and_licence();
    void notices_come_from_the_file_beside_the_program_data();
    void notices_come_from_the_file_beside_the_program();
    void summary_names_version_and_licence();
};

void TestAbout::info_carries_version_and_licence() {
    const AboutInfo info = about_info();
    QCOMPARE(info.version, QStringLiteral(LINDORA_VERSION));
    QCOMPARE(info.license_name, u"MIT-Lizenz"_s);
    // The expected text comes from the source tree, so a changed LICENSE file must also reach the
    // text built into the program.
    QFile license(QStringLiteral(LINDORA_SOURCE_DIR) + u"/LICENSE"_s);
    QVERIFY(license.open(QIODevice::ReadOnly));
    QCOMPARE(info.license_text, QString::fromUtf8(license.readAll()));
    QVERIFY(info.license_text.startsWith(u"MIT License"_s));
    QVERIFY(!info.notices.isEmpty());
}

void TestAbout::notices_come_from_the_file_beside_the_program_data() {
    QTest::addColumn<QByteArray>("file");
    QTest::addColumn<QString>("expected");
    QTest::newRow("none: the distribution's libraries") << QByteArray() << QString();
    QTest::newRow("Windows text file")
        << QByteArray("Qt 6 \xe2\x80\x93 LGPL-3.0\r\nSQLite\r\n") << u"Qt 6 – LGPL-3.0\nSQLite\n"_s;
    // QByteArray("") is empty but not null, so this row creates a file without content, while
    // QByteArray() in the first row creates none.
    QTest::newRow("empty file: as none") << QByteArray("") << QString();
}

void TestAbout::notices_come_from_the_file_beside_the_program() {
    QFETCH(QByteArray, file);
    QFETCH(QString, expected);
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    if (!file.isNull()) {
        QFile notices(dir.filePath(u"THIRD-PARTY-NOTICES.txt"_s));
        QVERIFY(notices.open(QIODevice::WriteOnly));
        // The QFile closes at the end of this block, which flushes the text before the folder is
        // read below.
        notices.write(file);
    }
    const QString text = third_party_notices_text(dir.path());
    if (expected.isEmpty()) {
        QVERIFY2(text.contains(u"Qt 6 (GNU LGPL 3.0)"_s), qPrintable(text));
        QVERIFY(text.contains(u"/usr/share/doc/"_s));
    } else {
        QCOMPARE(text, expected);
    }
}

void TestAbout::summary_names_version_and_licence() {
    const QString summary = about_summary();
    QVERIFY(summary.startsWith(u"Lindora "_s + QStringLiteral(LINDORA_VERSION) + u"\n"_s));
    QVERIFY(summary.contains(u"MIT-Lizenz"_s));
    QVERIFY(summary.contains(u"GNU LGPL 3.0"_s));
}

QTEST_GUILESS_MAIN(TestAbout)
#include "test_about.moc"
