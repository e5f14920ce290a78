#pragma once

#include <QWidget>

class QLabel;
class QTextBrowser;

namespace lindora {

struct OutgoingMail;

// One mail as it goes out: recipient and subject above, the HTML body (or the plain text
// where there is none) with its inline pictures below. Shows nothing but the mail's own
// parts; links and remote pictures are not followed.
class MailPreview : public QWidget {
    Q_OBJECT

public:
    explicit MailPreview(QWidget* parent = nullptr);

    // No mail: the hint that one is to be chosen.
    void show_mail(const OutgoingMail* mail);

    QLabel* header() const { return header_; }
    QTextBrowser* body() const { return body_; }

private:
    QLabel* header_ = nullptr;
    QTextBrowser* body_ = nullptr;
};

} // namespace lindora
