#pragma once

#include <QByteArray>
#include <QDateTime>
#include <QList>
#include <QString>
#include <QStringList>
#include <QStringView>
#include <functional>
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

// Called on the sending thread the moment the server has taken a mail, before the dialogue
// goes on; what it throws ends the send with that error.
using MailAcceptedCallback = std::function<void()>;

// Anything that can deliver one mail per call; the run service gets one from a factory and
// uses it for every mail of a run.
class MailSender {
public:
    virtual ~MailSender() = default;
    virtual void send(const OutgoingMail& mail) = 0;
    // As send, and calls on_accepted once the server has taken the mail, so that the caller
    // can record it before anything else can go wrong. This default knows no earlier moment
    // than the end of send.
    virtual void send_confirmed(const OutgoingMail& mail, const MailAcceptedCallback& on_accepted) {
        send(mail);
        if (on_accepted)
            on_accepted();
    }
    // Ends whatever the sender keeps open between mails; the run calls it when it is done,
    // also after a failure. Sending again afterwards is allowed.
    virtual void close() {}
    // The whole message of the last mail the server took, exactly as it went (before the
    // SMTP layer's dot-stuffing): what its copy in the sent folder holds. Empty where the
    // sender does not know it.
    virtual QByteArray last_message() const { return {}; }
};

// The whole message (headers and MIME body) as it goes after DATA, every line ending in CRLF,
// before the SMTP layer's dot-stuffing. Subjects and display names have CR, LF and other
// control characters folded to spaces; addresses are taken as they are (the mailer refuses
// control characters in them before it gets here). Throws ValueError for an inline image
// whose content id or media type cannot stand in a header.
QByteArray build_mime_message(const QString& sender_name, const QString& sender_email,
                              const OutgoingMail& mail);
// The same in two steps, for copies of one mail to several recipients: mime_content is what
// follows the To header (Subject to the end of the body) and does not depend on the recipient;
// build_mime_message then puts Date, Message-ID, From and To of this copy before it.
QByteArray mime_content(const OutgoingMail& mail);
QByteArray build_mime_message(const QString& sender_name, const QString& sender_email,
                              const OutgoingMail& mail, const QByteArray& content);

// The addresses that a To header text names, in order: "a@x.de, Max <b@y.de>" gives a@x.de
// and b@y.de. Commas inside quotes or angle brackets do not separate.
QStringList header_addresses(const QString& recipients);

// True when text holds a C0 control character (CR and LF included) or DEL.
bool has_control_character(QStringView text);

// Building blocks, exposed for tests.
// RFC 5322 date-time with the offset of the given time, e.g. "Fri, 7 Mar 2025 08:00:12 +0100".
QByteArray date_header_value(const QDateTime& time);
// "<32 hex digits@domain of the sender>"; "localhost" when the address has no usable domain.
QByteArray message_id_value(const QString& sender_email);
QString fold_header_text(const QString& text);
QByteArray encode_header_words(const QString& text);
QByteArray quoted_printable(const QString& text);

// Base64 in lines of 76 characters joined by CRLF, without a line break at the end.
QByteArray base64_lines(const QByteArray& data);

} // namespace lindora
