// Without an application object the mailer must fail with a clear message instead of
// waiting for an event loop that never runs. No QTest main here: it would create one.

#include "lindora/base/errors.h"
#include "lindora/mailer/smtp.h"

#include <QCoreApplication>
#include <cstdio>

using namespace Qt::StringLiterals;

namespace {

QString send_error(const lindora::SmtpSettings& settings) {
    lindora::SmtpMailer mailer(settings, 2);
    lindora::OutgoingMail mail;
    mail.recipient = u"max@example.org"_s;
    mail.subject = u"Test"_s;
    mail.body = u"Text"_s;
    try {
        mailer.send(mail);
    } catch (const std::exception& error) {
        return lindora::error_message(error);
    }
    return QString();
}

bool expect(const QString& actual, const QString& expected) {
    if (actual == expected)
        return true;
    std::fprintf(stderr, "FAIL: \"%s\" instead of \"%s\"\n", actual.toUtf8().constData(),
                 expected.toUtf8().constData());
    return false;
}

} // namespace

int main() {
    if (QCoreApplication::instance())
        return 1;
    lindora::SmtpSettings settings;
    settings.sender_email = u"verein@example.org"_s;
    settings.port = 9; // discard: nothing may be sent anyway
    bool ok = expect(send_error(settings), u"SMTP-Host fehlt."_s);
    settings.host = u"127.0.0.1"_s;
    ok = expect(send_error(settings),
                u"Der SMTP-Versand braucht ein Anwendungsobjekt (QCoreApplication)."_s) &&
         ok;
    std::puts(ok ? "2 passed, 0 failed" : "failed");
    return ok ? 0 : 1;
}
