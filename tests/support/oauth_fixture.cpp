/*
 * Runs the Python authorization server as a child process and talks to it over loopback HTTP.
 * start() launches it and waits for a READY line whose JSON names the port; the URL builders and
 * control() put that port into their addresses, so they need a successful start() first. stop()
 * ends the child and clears the port, and both start() and the destructor go through it. browse()
 * is the blocking client behind control() and needs no fixture itself.
 */
#include "tests/support/oauth_fixture.h"

#include "tests/support/host_process.h"
#include "tests/support/support.h"

#include <QDeadlineTimer>
#include <QEventLoop>
#include <QJsonDocument>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QTimer>

using namespace Qt::StringLiterals;

namespace lindora::test {

OAuthFixture::OAuthFixture() = default;

OAuthFixture::~OAuthFixture() {
    stop();
}

bool OAuthFixture::start(const Options& options) {
    stop();
    // Must exist before the arguments are built, since tokens_file() is empty without it.
    dir_ = std::make_unique<QTemporaryDir>();
    QStringList arguments{support_dir() + u"/oauth_server.py"_s,
                          u"--tokens"_s,
                          tokens_file(),
                          u"--client-id"_s,
                          options.client_id,
                          u"--user"_s,
                          options.user,
                          u"--scope"_s,
                          options.scope};
    if (!options.client_secret.isEmpty())
        arguments << u"--client-secret"_s << options.client_secret;
    process_ = std::make_unique<QProcess>();
    process_->setProcessChannelMode(QProcess::ForwardedErrorChannel);
    const HostCommand command = host_command(u"/usr/bin/python3"_s, arguments);
    process_->start(command.program, command.arguments);
    if (!process_->waitForStarted(30000))
        return false;
    // One deadline covers the whole wait, so other output before READY cannot extend it.
    const QDeadlineTimer deadline(60000);
    while (!deadline.hasExpired() && process_->state() == QProcess::Running) {
        if (!process_->canReadLine()) {
            process_->waitForReadyRead(int(std::max<qint64>(1, deadline.remainingTime())));
            continue;
        }
        const QByteArray line = process_->readLine().trimmed();
        if (line.startsWith("READY ")) {
            // In READY {"port": 8025} mid(6) leaves the JSON, so port_ becomes 8025. A missing
            // port reads as 0 and counts as a failed start.
            port_ = quint16(QJsonDocument::fromJson(line.mid(6)).object().value(u"port"_s).toInt());
            return port_ != 0;
        }
    }
    return false;
}

void OAuthFixture::stop() {
    if (process_) {
        // Closing the child's standard input asks it to end; it is killed only if it still runs
        // after 10 seconds.
        process_->closeWriteChannel();
        if (!process_->waitForFinished(10000)) {
            process_->kill();
            process_->waitForFinished(10000);
        }
        process_.reset();
    }
    port_ = 0;
}

QString OAuthFixture::authorize_url() const {
    return u"http://127.0.0.1:%1/authorize"_s.arg(port_);
}

QString OAuthFixture::token_url() const {
    return u"http://127.0.0.1:%1/token"_s.arg(port_);
}

QString OAuthFixture::tokens_file() const {
    return dir_ ? dir_->path() + u"/access_tokens.json"_s : QString();
}

QJsonObject OAuthFixture::control(const QString& action, const QString& query) {
    QUrl url(u"http://127.0.0.1:%1/control/%2"_s.arg(port_).arg(action));
    if (!query.isEmpty())
        url.setQuery(query);
    const BrowserPage page = browse(url);
    return QJsonDocument::fromJson(page.body.toUtf8()).object();
}

BrowserPage browse(const QUrl& url, int timeout_ms) {
    QNetworkAccessManager manager;
    QNetworkRequest request(url);
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute,
                         QNetworkRequest::NoLessSafeRedirectPolicy);
    // A stalled transfer is aborted, which also emits finished, so the loop below ends and
    // page.error is set.
    request.setTransferTimeout(timeout_ms);
    QNetworkReply* reply = manager.get(request);
    QEventLoop loop;
    QObject::connect(reply, &QNetworkReply::finished, &loop, &QEventLoop::quit);
    loop.exec();
    BrowserPage page;
    // Stays 0 when no HTTP answer came at all.
    page.status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    page.body = QString::fromUtf8(reply->readAll());
    if (reply->error() != QNetworkReply::NoError)
        page.error = reply->errorString();
    delete reply;
    return page;
}

} // namespace lindora::test
