// Calls of the Secret Service never hold the caller: without a service the message says what
// to install, without D-Bus error names; a service that does not answer (a keyring waiting for
// an unlock prompt that cannot show) ends at the time limit, and the caller can cancel. The
// caller's event loop keeps running meanwhile. Runs on a private session bus without a
// Secret Service (tests/support/with-keyring.sh --no-service); the test puts a silent one
// there itself.

#include "lindora/base/errors.h"
#include "lindora/security/security.h"

#include <QElapsedTimer>
#include <QEventLoop>
#include <QProcess>
#include <QScopeGuard>
#include <QTest>
#include <QTimer>
#include <atomic>

using namespace Qt::StringLiterals;
using namespace lindora;

namespace {

const QString SEALED = u"keyring:"_s + QString::fromLatin1(QByteArray(64, 'x').toBase64());

// Runs the task while the event loop turns; returns the longest pause between two ticks of a
// 10 ms timer and the task's message (empty on success).
struct Outcome {
    qint64 longest_pause_ms = 0;
    int ticks = 0;
    QString message;
    qint64 took_ms = 0;
};

Outcome run_task(SecretTask::Kind kind, const QString& value, int cancel_after_ms = -1) {
    Outcome outcome;
    QEventLoop loop;
    std::atomic<bool> done{false};
    QElapsedTimer clock;
    clock.start();
    SecretTask task(kind, value, [&] {
        done = true;
        QMetaObject::invokeMethod(&loop, &QEventLoop::quit, Qt::QueuedConnection);
    });
    QTimer tick;
    QElapsedTimer since;
    since.start();
    QObject::connect(&tick, &QTimer::timeout, [&] {
        outcome.longest_pause_ms = std::max(outcome.longest_pause_ms, since.restart());
        ++outcome.ticks;
        if (cancel_after_ms >= 0 && clock.elapsed() >= cancel_after_ms)
            task.cancel();
    });
    tick.start(10);
    if (!done)
        loop.exec();
    tick.stop();
    outcome.took_ms = clock.elapsed();
    try {
        task.result();
    } catch (const Error& error) {
        outcome.message = error.message();
    }
    return outcome;
}

// Takes the Secret Service's name on the bus and never answers a call.
class SilentService {
public:
    bool start() {
        process_.start(u"/usr/bin/python3"_s,
                       {u"-c"_s, u"import dbus, time\n"
                                 u"bus = dbus.SessionBus()\n"
                                 u"bus.request_name('org.freedesktop.secrets')\n"
                                 u"print('ready', flush=True)\n"
                                 u"time.sleep(600)\n"_s});
        return process_.waitForReadyRead(10000) && process_.readAll().startsWith("ready");
    }
    ~SilentService() {
        process_.kill();
        process_.waitForFinished();
    }

private:
    QProcess process_;
};

} // namespace

class KeyringCallsTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void no_service_is_explained_data() {
        QTest::addColumn<int>("kind");
        QTest::addColumn<QString>("value");
        QTest::newRow("store") << int(SecretTask::Kind::Protect) << u"geheim"_s;
        QTest::newRow("read") << int(SecretTask::Kind::Unprotect) << SEALED;
    }

    void no_service_is_explained() {
        QFETCH(int, kind);
        QFETCH(QString, value);
        const Outcome outcome = run_task(SecretTask::Kind(kind), value);
        qInfo("no service: %lld ms, longest pause of the event loop %lld ms", outcome.took_ms,
              outcome.longest_pause_ms);
        QVERIFY2(outcome.message.contains(u"kein Schlüsselbund-Dienst"_s),
                 qPrintable(outcome.message));
        QVERIFY2(outcome.message.contains(u"GNOME Keyring"_s) &&
                     outcome.message.contains(u"KeePassXC"_s),
                 qPrintable(outcome.message));
        QVERIFY2(!outcome.message.contains(u"GDBus.Error"_s) &&
                     !outcome.message.contains(u"org.freedesktop.DBus.Error"_s) &&
                     !outcome.message.contains(u"ServiceUnknown"_s),
                 qPrintable(outcome.message));
    }

    // A service that takes the call and never answers: the time limit ends it, or the caller
    // cancels first; the event loop turns all the while.
    void silent_service_is_bounded_data() {
        QTest::addColumn<int>("kind");
        QTest::addColumn<int>("cancel_after_ms");
        QTest::addColumn<QString>("message_part");
        QTest::newRow("store, time limit")
            << int(SecretTask::Kind::Protect) << -1 << u"nicht innerhalb von 2 Sekunden"_s;
        QTest::newRow("read, time limit")
            << int(SecretTask::Kind::Unprotect) << -1 << u"nicht innerhalb von 2 Sekunden"_s;
        QTest::newRow("store, cancelled")
            << int(SecretTask::Kind::Protect) << 300 << u"wurde abgebrochen"_s;
    }

    void silent_service_is_bounded() {
        QFETCH(int, kind);
        QFETCH(int, cancel_after_ms);
        QFETCH(QString, message_part);
        qputenv("LINDORA_KEYRING_TIMEOUT_MS", "2000");
        const auto restore = qScopeGuard([] { qunsetenv("LINDORA_KEYRING_TIMEOUT_MS"); });
        SilentService service;
        QVERIFY(service.start());
        const Outcome outcome = run_task(
            SecretTask::Kind(kind), kind == int(SecretTask::Kind::Protect) ? u"geheim"_s : SEALED,
            cancel_after_ms);
        qInfo("silent service: %lld ms, %d ticks, longest pause of the event loop %lld ms",
              outcome.took_ms, outcome.ticks, outcome.longest_pause_ms);
        QVERIFY2(outcome.message.contains(message_part), qPrintable(outcome.message));
        QVERIFY2(outcome.message.startsWith(u"Schlüsselbund (Secret Service): "_s),
                 qPrintable(outcome.message));
        // The loop ran while the call waited.
        QVERIFY(outcome.ticks > 0);
    }

    // Destroying a task whose call still waits cancels it instead of hanging.
    void dropping_a_waiting_task_cancels_it() {
        SilentService service;
        QVERIFY(service.start());
        QElapsedTimer clock;
        clock.start();
        {
            SecretTask task(SecretTask::Kind::Protect, u"geheim"_s);
            QVERIFY(!task.wait(200));
        }
        qInfo("dropped after %lld ms", clock.elapsed());
    }
};

QTEST_GUILESS_MAIN(KeyringCallsTest)
#include "test_keyring_calls.moc"
