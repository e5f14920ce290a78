#pragma once

#include "lindora/mailer/message.h"
#include "lindora/model/member.h"
#include "lindora/model/settings.h"

#include <QDate>
#include <QDateTime>
#include <QList>
#include <QString>
#include <optional>

namespace lindora {

// Content id of the card picture in the mail; the HTML refers to it as "cid:geburtstagskarte".
inline const QString CARD_IMAGE_CID = QStringLiteral("geburtstagskarte");
// Largest display width of the card picture, in pixels.
inline constexpr int MAX_CARD_IMAGE_WIDTH = 560;
// Widest picture a mail carries: twice the display width, sharp on high-density screens.
inline constexpr int MAX_CARD_IMAGE_MAIL_WIDTH = 2 * MAX_CARD_IMAGE_WIDTH;
// Largest picture a mail carries, in bytes: with Base64 and the card, the mail stays well
// under 400 KB, which every provider takes and no filter frowns at.
inline constexpr qsizetype MAX_CARD_IMAGE_BYTES = 256 * 1024;
// JPEG quality of a picture written for the mail; lowered in steps when it would be too big.
inline constexpr int CARD_JPEG_QUALITY = 85;

// The greeting card for the editor's preview (include_local_image: the picture as a file URL)
// or in mail form (the picture as cid:); no event date. Throws TemplateError for a card text
// that cannot be filled, ValueError when the preview picture path is not absolute.
QString render_direct_card_preview(const AppSettings& settings, const QString& subject_template,
                                   const QString& body_template, const Member& member,
                                   const QDate& check_date, bool include_local_image = false);

// The greeting card in mail form, texts filled for the given event date.
QString _render_direct_card_html(const AppSettings& settings, const QString& subject_template,
                                 const QString& body_template, const Member& member,
                                 const QDate& check_date,
                                 const std::optional<QDate>& event_date = std::nullopt);

// Inline images of a mail: the card picture for a greeting card (MailKind::direct) when it can be
// attached, otherwise none; the picture as _card_image_for_mail makes it. Throws Error when the
// picture file exists but cannot be read.
QList<InlineImage> _inline_images(const AppSettings& settings, const QString& send_type);

// The card picture as mail programs expect it: a JPEG, PNG, GIF or WebP file no wider than
// MAX_CARD_IMAGE_MAIL_WIDTH and no bigger than MAX_CARD_IMAGE_BYTES goes as it is; any other
// picture is scaled down to that width (turned upright as its camera noted) and written as
// JPEG, or as PNG when it has transparent pixels. Throws Error when the file cannot be read
// or, where it must be rewritten, cannot be decoded.
InlineImage _card_image_for_mail(const QString& path, const QString& media_type);

// Why the picture cannot go into a mail, as a German message; empty when it can. An SVG
// picture is refused: it can carry scripts, and many mail programs do not show it.
QString _card_image_refusal(const QString& path);

// The card picture of one operation, prepared once for all its mails: decoding and scaling
// a photo is the costly part of a card, and every card of the run carries the same picture.
// Prepared again when the path or the file changes.
class CardImageCache {
public:
    // As _inline_images.
    QList<InlineImage> inline_images(const AppSettings& settings, const QString& send_type);
    void clear();

private:
    QString path_;
    QDateTime modified_;
    qint64 size_ = -1;
    std::optional<InlineImage> image_;
};

// Picture switched on, path not empty, and the path names an existing file.
bool _card_image_exists(const AppSettings& settings);

// The picture's source in the preview form (its file URL, not yet escaped for HTML), or empty
// when the card shows no picture. The editor's preview hands a decoded copy of the picture to
// its document under this address. Throws ValueError when the path is not absolute.
QString _card_preview_image_source(const AppSettings& settings);

// Media type of the picture ("image/png"): from the file name's extension, or from the file's
// content when the extension names no image type; empty when neither is an image type.
QString _card_image_media_type(const QString& path);

// Display width of the picture: its width from the file header (upright, as the camera noted
// its turn), at most MAX_CARD_IMAGE_WIDTH; MAX_CARD_IMAGE_WIDTH when the size cannot be read.
// Never decodes the picture.
int _display_image_width(const QString& path);

} // namespace lindora
