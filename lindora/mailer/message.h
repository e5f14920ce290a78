#pragma once

#include <QByteArray>
#include <QList>
#include <QString>

#include <optional>

namespace lindora {

struct InlineImage {
    QString cid;
    QByteArray data;
    QString maintype;
    QString subtype;
    QString filename;
    bool operator==(const InlineImage&) const = default;
};

struct OutgoingMail {
    QString recipient;
    QString subject;
    QString body;
    std::optional<QString> html_body;
    QList<InlineImage> inline_images;
    bool operator==(const OutgoingMail&) const = default;
};

// Anything that can deliver one mail per call; the run service gets one from a factory.
class MailSender {
public:
    virtual ~MailSender() = default;
    virtual void send(const OutgoingMail& mail) = 0;
};

} // namespace lindora
