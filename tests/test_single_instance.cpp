// The single-instance socket lives only where no other account can put a name first: the
// user's own runtime folder, or a private folder inside the data folder. Runs as any user;
// the cases with a second account need root (to act as "nobody").

#include "lindora/gui/single_instance.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QScopeGuard>
#include <QTemporaryDir>
#include <QTest>
#include <sys/stat.h>
#include <unistd.h>

using namespace Qt::StringLiterals;
using namespace lindora;

namespace {

constexpr uid_t OTHER_UID = 65534;

mode_t mode_of(const QString& path) {
    struct stat info {};
    return ::lstat(QFile::encodeName(path).constData(), &info) == 0 ? info.st_mode & 07777 : 0;
}

// Points XDG_RUNTIME_DIR elsewhere for one case.
class RuntimeFolder {
public:
    explicit RuntimeFolder(const QString& path) : old_(qgetenv("XDG_RUNTIME_DIR")) {
        if (path.isNull())
            qunsetenv("XDG_RUNTIME_DIR");
        else
            qputenv("XDG_RUNTIME_DIR", QFile::encodeName(path));
    }
    ~RuntimeFolder() { qputenv("XDG_RUNTIME_DIR", old_); }

private:
    QByteArray old_;
};

} // namespace

class SingleInstanceTest : public QObject {
    Q_OBJECT

private:
    std::unique_ptr<QTemporaryDir> dir_;
    QString data_;

private Q_SLOTS:
    void init() {
        dir_ = std::make_unique<QTemporaryDir>();
        QVERIFY(dir_->isValid());
        data_ = QFileInfo(dir_->filePath(u"daten"_s)).absoluteFilePath();
        QVERIFY(QDir().mkpath(data_));
    }

    void cleanup() { dir_.reset(); }

    void private_runtime_folder_holds_the_socket() {
        const QString runtime = dir_->filePath(u"laufzeit"_s);
        QVERIFY(QDir().mkpath(runtime));
        QVERIFY(::chmod(QFile::encodeName(runtime).constData(), 0700) == 0);
        const RuntimeFolder use(runtime);
        const QString name = single_instance_name(data_);
        QCOMPARE(QFileInfo(name).absolutePath(), runtime);
        QVERIFY(!QFileInfo::exists(data_ + u"/.lindora-ipc"_s));
    }

    void unusable_runtime_folder_falls_back_to_the_data_folder_data() {
        QTest::addColumn<QString>("kind");
        QTest::newRow("not set") << u"unset"_s;
        QTest::newRow("missing") << u"missing"_s;
        QTest::newRow("open to everyone, like the temporary folder") << u"shared"_s;
        QTest::newRow("group may enter") << u"group"_s;
        QTest::newRow("symbolic link to a private folder") << u"link"_s;
        QTest::newRow("owned by another user") << u"foreign"_s;
    }

    void unusable_runtime_folder_falls_back_to_the_data_folder() {
        QFETCH(QString, kind);
        const QString runtime = dir_->filePath(u"laufzeit"_s);
        if (kind != u"missing"_s && kind != u"unset"_s) {
            if (kind == u"link"_s) {
                const QString target = dir_->filePath(u"ziel"_s);
                QVERIFY(QDir().mkpath(target));
                QVERIFY(::chmod(QFile::encodeName(target).constData(), 0700) == 0);
                QVERIFY(QFile::link(target, runtime));
            } else {
                QVERIFY(QDir().mkpath(runtime));
                const mode_t mode = kind == u"shared"_s ? 01777 : kind == u"group"_s ? 0750 : 0700;
                QVERIFY(::chmod(QFile::encodeName(runtime).constData(), mode) == 0);
                if (kind == u"foreign"_s) {
                    if (::getuid() != 0)
                        QSKIP("needs root to hand the folder to another user");
                    QVERIFY(::chown(QFile::encodeName(runtime).constData(), OTHER_UID, OTHER_UID) ==
                            0);
                }
            }
        }
        const RuntimeFolder use(kind == u"unset"_s ? QString() : runtime);
        const QString name = single_instance_name(data_);
        const QString folder = data_ + u"/.lindora-ipc"_s;
        QCOMPARE(QFileInfo(name).absolutePath(), folder);
        QCOMPARE(mode_of(folder), mode_t(0700));
        QVERIFY(!name.startsWith(runtime));
    }

    // Someone else made the private folder inside the data folder: no socket at all, and the
    // interface starts without the guard.
    void foreign_folder_in_the_data_folder_is_refused() {
        if (::getuid() != 0)
            QSKIP("needs root to act as another user");
        const RuntimeFolder use(QString{});
        const QString folder = data_ + u"/.lindora-ipc"_s;
        QVERIFY(QDir().mkpath(folder));
        QVERIFY(::chmod(QFile::encodeName(folder).constData(), 0700) == 0);
        QVERIFY(::chown(QFile::encodeName(folder).constData(), OTHER_UID, OTHER_UID) == 0);
        QCOMPARE(single_instance_name(data_), QString());
        SingleInstance instance(data_);
        QCOMPARE(instance.start(false), SingleInstance::Start::First);
        QVERIFY(!instance.is_listening());
    }

    // Another account listens on the name in a shared folder that the runtime folder points
    // to (as the temporary folder was used before): a minimized start must not end there.
    void squatted_runtime_folder_does_not_end_the_start() {
        if (::getuid() != 0)
            QSKIP("needs root to act as another user");
        const QString shared = dir_->filePath(u"geteilt"_s);
        QVERIFY(QDir().mkpath(shared));
        QVERIFY(::chmod(QFile::encodeName(shared).constData(), 01777) == 0);
        QVERIFY(::chmod(QFile::encodeName(dir_->path()).constData(), 0755) == 0);
        const RuntimeFolder use(shared);
        const QString squatted = shared + u'/' + QFileInfo(single_instance_name(data_)).fileName();

        // The squatter answers every request, as a running interface would.
        QProcess squatter;
        squatter.start(u"/usr/bin/setpriv"_s,
                       {u"--reuid=65534"_s, u"--regid=65534"_s, u"--clear-groups"_s,
                        u"/usr/bin/python3"_s, u"-c"_s,
                        u"import socket,sys\n"
                        u"s=socket.socket(socket.AF_UNIX)\n"
                        u"s.bind(sys.argv[1]); s.listen(5)\n"
                        u"print('ready', flush=True)\n"
                        u"while True:\n"
                        u"    c,_=s.accept(); c.recv(64); c.sendall(b'ok\\n'); c.close()\n"_s,
                        squatted});
        const auto stop = qScopeGuard([&] {
            squatter.kill();
            squatter.waitForFinished();
        });
        QVERIFY(squatter.waitForReadyRead(10000));
        QVERIFY(QFileInfo::exists(squatted));

        SingleInstance instance(data_);
        QCOMPARE(instance.start(false), SingleInstance::Start::First);
        QVERIFY(instance.is_listening());
        QVERIFY(!instance.server_name().startsWith(shared));
        // A second start of the same user finds the first one.
        SingleInstance second(data_);
        QCOMPARE(second.start(false), SingleInstance::Start::HandedOver);
    }

    // A socket file in our own folder that another account owns is neither used nor removed.
    void foreign_socket_file_is_left_alone() {
        if (::getuid() != 0)
            QSKIP("needs root to act as another user");
        const RuntimeFolder use(QString{});
        const QString name = single_instance_name(data_);
        QVERIFY(!name.isEmpty());
        {
            SingleInstance first(data_);
            QCOMPARE(first.start(false), SingleInstance::Start::First);
            QVERIFY(first.is_listening());
        }
        // A socket left behind, then given to another account.
        QProcess::execute(u"/usr/bin/python3"_s,
                          {u"-c"_s,
                           u"import socket,sys; socket.socket(socket.AF_UNIX).bind(sys.argv[1])"_s,
                           name});
        QVERIFY(QFileInfo::exists(name));
        QVERIFY(::lchown(QFile::encodeName(name).constData(), OTHER_UID, OTHER_UID) == 0);
        SingleInstance instance(data_);
        QCOMPARE(instance.start(true), SingleInstance::Start::First);
        QVERIFY(!instance.is_listening());
        QVERIFY(QFileInfo::exists(name));
    }
};

QTEST_GUILESS_MAIN(SingleInstanceTest)
#include "test_single_instance.moc"
