// A link planted as the run lock or the outcome journal is refused and its target left as it
// was: symbolic links on Linux; symbolic links and junctions on Windows (run under Wine).

#include "lindora/base/errors.h"
#include "lindora/service/outcome_journal.h"
#include "lindora/service/run_lock.h"
#include "tests/support/host_process.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>
#include <functional>
#include <memory>
#include <optional>

#ifdef _WIN32
#include <windows.h>
#include <winioctl.h>
#endif

using namespace Qt::StringLiterals;
using namespace lindora;

namespace {

const QByteArray VICTIM = "wertvolle Daten eines anderen Programms\n";

QByteArray contents(const QString& path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("(fehlt)");
}

#ifdef _WIN32
std::wstring native(const QString& path) {
    return QDir::toNativeSeparators(path).toStdWString();
}

// A junction (mount point) at link to the folder target; the error code when it fails.
DWORD make_junction(const QString& link, const QString& target) {
    if (!CreateDirectoryW(native(link).c_str(), nullptr))
        return GetLastError();
    const HANDLE handle =
        CreateFileW(native(link).c_str(), GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                    FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    if (handle == INVALID_HANDLE_VALUE)
        return GetLastError();
    const std::wstring substitute = L"\\??\\" + native(target);
    const std::wstring print = native(target);
    // The mount point layout of REPARSE_DATA_BUFFER, which the user-mode headers leave out.
    QByteArray buffer(8 + 8 + int((substitute.size() + print.size() + 2) * 2), '\0');
    auto* words = reinterpret_cast<USHORT*>(buffer.data());
    *reinterpret_cast<ULONG*>(buffer.data()) = IO_REPARSE_TAG_MOUNT_POINT;
    words[2] = USHORT(buffer.size() - 8);           // ReparseDataLength
    words[4] = 0;                                   // SubstituteNameOffset
    words[5] = USHORT(substitute.size() * 2);       // SubstituteNameLength
    words[6] = USHORT((substitute.size() + 1) * 2); // PrintNameOffset
    words[7] = USHORT(print.size() * 2);            // PrintNameLength
    auto* path = reinterpret_cast<wchar_t*>(buffer.data() + 16);
    std::copy(substitute.begin(), substitute.end(), path);
    std::copy(print.begin(), print.end(), path + substitute.size() + 1);
    DWORD returned = 0;
    const bool ok = DeviceIoControl(handle, FSCTL_SET_REPARSE_POINT, buffer.data(),
                                    DWORD(buffer.size()), nullptr, 0, &returned, nullptr);
    const DWORD error = ok ? 0 : GetLastError();
    CloseHandle(handle);
    return error;
}
#endif

// Under Wine (the host bridge is there): a link of the host's file system, made by its own
// ln, in a folder under Z:, which is the host's root. Wine shows it as a reparse point.
bool under_wine() {
#ifdef _WIN32
    return !qEnvironmentVariableIsEmpty("LINDORA_HOST_BRIDGE");
#else
    return false;
#endif
}

QString host_path(const QString& path) {
    return QDir::fromNativeSeparators(path).mid(2); // "Z:/tmp/..." -> "/tmp/..."
}

// Plants a link of the kind at link, to target (a file, or for a junction its folder); the
// error text when this system cannot make one.
QString plant(const QString& kind, const QString& link, const QString& target) {
    if (under_wine()) {
        // Wine 8 shows a host link to a file as the file itself, to every call a Windows
        // program can make (attributes, FindFirstFile, the reparse tag), unlike a link to a
        // folder, which it shows as a reparse point.
        if (kind != u"junction"_s)
            return u"Wine shows a link to a file as the file"_s;
        const QString pointed = kind == u"junction"_s ? QFileInfo(target).absolutePath() : target;
        const test::HostCommand command =
            test::host_command(u"/bin/ln"_s, {u"-s"_s, host_path(pointed), host_path(link)});
        QProcess ln;
        ln.start(command.program, command.arguments);
        if (!ln.waitForFinished(60000) || ln.exitCode() != 0)
            return u"ln: "_s + QString::fromLocal8Bit(ln.readAllStandardError());
        return QFileInfo::exists(link) ? QString() : u"no link seen at %1"_s.arg(link);
    }
#ifdef _WIN32
    if (kind == u"junction"_s) {
        const DWORD error = make_junction(link, QFileInfo(target).absolutePath());
        return error == 0 ? QString() : u"Fehler %1"_s.arg(error);
    }
    if (!CreateSymbolicLinkW(native(link).c_str(), native(target).c_str(),
                             SYMBOLIC_LINK_FLAG_ALLOW_UNPRIVILEGED_CREATE))
        return u"Fehler %1"_s.arg(GetLastError());
    // Some systems answer success and make nothing.
    return QFileInfo::exists(link) ? QString() : u"no link seen at %1"_s.arg(link);
#else
    Q_UNUSED(kind);
    return QFile::link(target, link) ? QString() : u"symlink failed"_s;
#endif
}

} // namespace

class PlantedLinksTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void a_planted_link_is_refused_data() {
        QTest::addColumn<QString>("file"); // "lock" or "journal"
        QTest::addColumn<QString>("kind"); // "symlink" or "junction"
        QTest::newRow("lock as a symbolic link") << u"lock"_s << u"symlink"_s;
        QTest::newRow("journal as a symbolic link") << u"journal"_s << u"symlink"_s;
#ifdef _WIN32
        QTest::newRow("lock as a junction") << u"lock"_s << u"junction"_s;
        QTest::newRow("journal as a junction") << u"journal"_s << u"junction"_s;
#endif
    }
    void a_planted_link_is_refused() {
        QFETCH(QString, file);
        QFETCH(QString, kind);
        const std::unique_ptr<QTemporaryDir> dir =
            under_wine() ? std::make_unique<QTemporaryDir>(u"Z:/tmp/lindora-planted-XXXXXX"_s)
                         : std::make_unique<QTemporaryDir>();
        QVERIFY(dir->isValid());
        const QString db = dir->filePath(u"birthdays.sqlite"_s);
        {
            QFile database(db);
            QVERIFY(database.open(QIODevice::WriteOnly));
        }
        QVERIFY(QDir().mkpath(dir->filePath(u"fremd"_s)));
        const QString victim = dir->filePath(u"fremd/daten.txt"_s);
        {
            QFile target(victim);
            QVERIFY(target.open(QIODevice::WriteOnly));
            target.write(VICTIM);
        }
        const QString planted = file == u"lock"_s
                                    ? run_lock_path(db)
                                    : OutcomeJournal::journal_path(canonical_database_path(db));
        if (const QString failure = plant(kind, planted, victim); !failure.isEmpty())
            QSKIP(qPrintable(u"This system cannot make a %1 here: %2"_s.arg(kind, failure)));

        QString message;
        try {
            if (file == u"lock"_s)
                RunLock lock(db, 0);
            else
                OutcomeJournal journal(canonical_database_path(db));
        } catch (const Error& error) {
            message = error.message();
        }
        qInfo("%s", qPrintable(message));
        QVERIFY2(!message.isEmpty(), "the planted link was used");
        QVERIFY2(message.contains(QDir::toNativeSeparators(planted)), qPrintable(message));
        QCOMPARE(contents(victim), VICTIM);
        QCOMPARE(QDir(dir->filePath(u"fremd"_s)).entryList(QDir::Files | QDir::Hidden),
                 QStringList{u"daten.txt"_s});
    }
};

QTEST_GUILESS_MAIN(PlantedLinksTest)
#include "test_planted_links.moc"
