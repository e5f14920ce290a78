// A plain SMTP connection loads no TLS backend: on Windows loading Schannel's backend reads the
// whole certificate store, a cost a run over a plain connection must not pay. Its own
// process, since any TLS connection before it would have loaded the backend already.

#include "lindora/base/errors.h"
#include "lindora/mailer/smtp.h"
#include "tests/support/smtp_fixture.h"

#include <QFile>
#include <QSslSocket>
#include <QTest>

#ifdef _WIN32
#include <windows.h>
#endif

using namespace Qt::StringLiterals;
using namespace lindora;
using lindora::test::SmtpFixture;
using lindora::test::SmtpServerOptions;

namespace {

// Whether a TLS backend plugin of Qt is loaded into this process.
bool tls_backend_loaded() {
#ifdef _WIN32
    for (const wchar_t* name :
         {L"qschannelbackend.dll", L"qcertonlybackend.dll", L"qopensslbackend.dll"})
        if (GetModuleHandleW(name))
            return true;
    return false;
#else
    QFile maps(u"/proc/self/maps"_s);
    if (!maps.open(QIODevice::ReadOnly))
        return true;
    const QByteArray text = maps.readAll();
    return text.contains("/tls/lib") || text.contains("backend.so");
#endif
}

} // namespace

class TestSmtpPlain : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void plain_connection_loads_no_tls_backend() {
        QVERIFY(!tls_backend_loaded());
        SmtpFixture server;
        SmtpServerOptions options;
        options.keep_client_without_tls = true;
        QVERIFY2(server.start(options), qPrintable(server.error()));
        SmtpSettings settings = server.settings();
        settings.security = u"none"_s;
        SmtpMailer mailer(settings);
        OutgoingMail mail;
        mail.recipient = u"max@example.org"_s;
        mail.subject = u"Alles Gute"_s;
        mail.body = u"Text"_s;
        for (int i = 0; i < 2; ++i)
            mailer.send(mail);
        mailer.close();
        QCOMPARE(server.messages().size(), 2);
        QVERIFY(!tls_backend_loaded());
        // The check sees a backend once one is loaded.
        QVERIFY(QSslSocket::supportsSsl());
        QVERIFY(tls_backend_loaded());
    }
};

QTEST_MAIN(TestSmtpPlain)
#include "test_smtp_plain.moc"
