/*
 * Shows one mail in a label and a text browser. Each call of show_mail first empties the browser's
 * document, then registers the inline pictures there and sets the body that refers to them. The
 * constructor ends with a call without a mail, so the hint is there from the start.
 */
#include "lindora/gui/mail_preview.h"

#include "lindora/gui/widgets.h"
#include "lindora/mailer/message.h"

#include <QImage>
#include <QLabel>
#include <QTextBrowser>
#include <QTextDocument>
#include <QUrl>
#include <QVBoxLayout>

using namespace Qt::StringLiterals;

namespace lindora {

MailPreview::MailPreview(QWidget* parent) : QWidget(parent) {
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(6);
    header_ = make_label(QString(), u"muted"_s);
    // Keeps a subject such as "<b>Hallo</b>" literal instead of having it rendered as markup.
    header_->setTextFormat(Qt::PlainText);
    header_->setWordWrap(true);
    header_->setAccessibleName(u"Empfänger und Betreff"_s);
    layout->addWidget(header_);
    body_ = new QTextBrowser;
    // A click on a link would otherwise make the browser load the target in place of the mail.
    body_->setOpenLinks(false);
    body_->setOpenExternalLinks(false);
    body_->setAccessibleName(u"Mailvorschau"_s);
    layout->addWidget(body_, 1);
    show_mail(nullptr);
}

void MailPreview::show_mail(const OutgoingMail* mail) {
    QTextDocument* document = body_->document();
    // Pictures of the mail shown before must not stand in for this one's.
    document->clear();
    if (mail == nullptr) {
        header_->setText(
            u"Eine geplante Mail auswählen, um sie so zu sehen, wie sie versendet wird."_s);
        body_->clear();
        return;
    }
    header_->setText(u"An: "_s + mail->recipient + u"\nBetreff: "_s + mail->subject);
    // The card refers to its picture by content id, as the mail client will see it.
    for (const InlineImage& image : mail->inline_images) {
        // Registered before setHtml, so that laying out the body finds the picture: cid "logo"
        // answers src="cid:logo".
        document->addResource(QTextDocument::ImageResource, QUrl(u"cid:"_s + image.cid),
                              QImage::fromData(image.data));
    }
    if (mail->html_body) {
        body_->setHtml(*mail->html_body);
    } else {
        body_->setPlainText(mail->body);
    }
}

} // namespace lindora
