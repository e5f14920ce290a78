/*
 * Builds the HTML card for a member, as preview or as mail, and prepares its picture as an inline
 * attachment. Both renderers go through render_card, which fills the templates and puts the
 * picture row into one of three slots; the preview links the local file, while the mail refers to
 * it by CARD_IMAGE_CID. The attachment carries that same id, so the conditions for showing and for
 * attaching the picture have to stay equal. _card_image_for_mail keeps a suitable file unchanged
 * and otherwise re-encodes it to fit the limits on width and bytes. CardImageCache saves repeating
 * that work for as long as the file stays the same.
 */
#include "lindora/service/card.h"

#include "lindora/base/errors.h"
#include "lindora/model/mail_kind.h"
#include "lindora/service/mail_html.h"
#include "lindora/service/templates.h"

#include <QBuffer>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QImageReader>
#include <QImageWriter>
#include <QMimeDatabase>
#include <QUrl>
#include <algorithm>
#include <cmath>

using namespace Qt::StringLiterals;

namespace lindora {

namespace {

// An empty result means "not an image", so callers can test isEmpty() instead of comparing type
// names.
QString image_type_of(const QMimeType& type) {
    const QString name = type.name();
    return name.startsWith(u"image/"_s) ? name : QString();
}

QString picture_row(const QString& source, int width) {
    HtmlLines row(6);
    row.open(u"<tr>"_s);
    row.open(u"<td style=\"padding:0 30px 24px 30px;text-align:center;\">"_s);
    row.line(u"<img src=\""_s + html_escape(source) + u"\" alt=\"Geburtstagskarte\" width=\""_s +
             QString::number(width) +
             u"\" style=\"display:block;width:auto;max-width:100%;height:auto;"
             u"border-radius:18px;border:1px solid #eadfcf;margin:0 auto;\">"_s);
    row.close(u"</td>"_s);
    row.close(u"</tr>"_s);
    return row.text();
}

// A picture that the mail could not attach would show as a broken image, so the card shows a
// picture only when it has an image media type and may go into a mail.
bool card_shows_picture(const AppSettings& settings) {
    // _inline_images tests the same three conditions. If only one of the two places changes, the
    // mail refers to a missing attachment or carries one that the card doesn't refer to.
    return _card_image_exists(settings) &&
           !_card_image_media_type(settings.card.image_path).isEmpty() &&
           _card_image_refusal(settings.card.image_path).isEmpty();
}

const QString SVG_TYPE = u"image/svg+xml"_s;

// Types that the common mail programs show inline as they are.
bool mail_ready_type(const QString& type) {
    return type == u"image/jpeg" || type == u"image/png" || type == u"image/gif" ||
           type == u"image/webp";
}

// Width and height as the picture is shown: a camera's quarter turn swaps them.
QSize upright_size(const QImageReader& reader) {
    // size() gives the dimensions as stored, before any rotation. The Rotate90 bit is also set in
    // the 270 degree and the mirrored quarter turns, so this one test covers them all: a photo
    // stored as 4000x3000 with such a turn is reported as 3000x4000.
    const QSize stored = reader.size();
    if (stored.isValid() && (reader.transformation() & QImageIOHandler::TransformationRotate90))
        return stored.transposed();
    return stored;
}

QByteArray read_picture(const QString& path) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        throw Error(
            u"Kartenbild „%1“ kann nicht gelesen werden: %2"_s.arg(path, file.errorString()));
    // readAll() returns whatever it got before an error, so only the check of error() afterwards
    // tells a complete file from one cut short.
    QByteArray data = file.readAll();
    if (file.error() != QFileDevice::NoError)
        throw Error(
            u"Kartenbild „%1“ kann nicht gelesen werden: %2"_s.arg(path, file.errorString()));
    return data;
}

// Looks at the pixels because an alpha channel alone says little: a picture with the channel but
// no transparent pixel can still become a JPEG, which has no alpha.
bool has_transparent_pixels(const QImage& image) {
    if (!image.hasAlphaChannel())
        return false;
    // Gives every pixel the 32-bit QRgb layout that the cast of the scan line below relies on.
    const QImage argb = image.convertToFormat(QImage::Format_ARGB32);
    for (int y = 0; y < argb.height(); ++y) {
        const auto* line = reinterpret_cast<const QRgb*>(argb.constScanLine(y));
        for (int x = 0; x < argb.width(); ++x) {
            if (qAlpha(line[x]) < 255)
                return true;
        }
    }
    return false;
}

// Encodes into memory; a quality of -1 leaves the choice to the format's default. Throws Error
// when the writer fails, so a returned array holds a completely written picture.
QByteArray encoded(const QImage& image, const char* format, int quality) {
    QByteArray out;
    QBuffer buffer(&out);
    buffer.open(QIODevice::WriteOnly);
    QImageWriter writer(&buffer, format);
    writer.setQuality(quality);
    // Smaller JPEG files for the same picture: optimal Huffman tables.
    writer.setOptimizedWrite(true);
    if (!writer.write(image))
        throw Error(u"Das Kartenbild kann nicht für die Mail geschrieben werden: %1"_s.arg(
            writer.errorString()));
    return out;
}

// Decodes the picture upright at the given width at most. A JPEG is decoded at the smaller
// size straight away, so a 12 MP photo never sits in memory at its full size.
QImage decoded(const QString& path, QByteArray& data, int width) {
    QBuffer buffer(&data);
    buffer.open(QIODevice::ReadOnly);
    QImageReader reader(&buffer);
    reader.setAutoTransform(true);
    // The limit applies to the width as shown, but setScaledSize works on the stored orientation,
    // before the turn. So the factor comes from the shown width and is applied to the stored
    // sides. With a limit of 1000, a photo stored as 4000x3000 and shown as 3000x4000 gets the
    // factor 1/3, is decoded at 1333x1000 and comes out upright at 1000x1333.
    const QSize shown = upright_size(reader);
    if (shown.isValid() && shown.width() > width) {
        const double factor = double(width) / shown.width();
        const QSize stored = reader.size();
        // The lower bound of 1 matters for extreme shapes: 10000x2 scaled to a width of 1000 would
        // round its height of 0.2 down to 0.
        reader.setScaledSize(QSize(std::max(1, int(std::lround(stored.width() * factor))),
                                   std::max(1, int(std::lround(stored.height() * factor)))));
    }
    QImage image = reader.read();
    if (image.isNull())
        throw Error(
            u"Kartenbild „%1“ kann nicht gelesen werden: %2"_s.arg(path, reader.errorString()));
    // Catches a picture whose header gave no size, so that no scaled size could be set before
    // decoding.
    if (image.width() > width)
        image = image.scaledToWidth(width, Qt::SmoothTransformation);
    return image;
}

// Only the preview needs this form, so a relative path raises ValueError there and not while
// rendering a mail. The full encoding turns characters such as spaces into percent codes, which
// keeps the URL valid inside the src attribute.
QString preview_source(const QString& path) {
    if (!QFileInfo(path).isAbsolute())
        throw ValueError(u"Der Pfad des Kartenbilds muss absolut sein: %1"_s.arg(path));
    return QUrl::fromLocalFile(path).toString(QUrl::FullyEncoded);
}

// Shared by the preview and the mail; preview_form changes nothing but the source of the picture.
QString render_card(const AppSettings& settings, const QString& subject_template,
                    const QString& body_template, const Member& member, const QDate& check_date,
                    const std::optional<QDate>& event_date, bool preview_form) {
    const CardSettings& card = settings.card;
    // Placeholders are filled first and the result is escaped afterwards, so markup characters in
    // a member's data are shown as text. Escaping the template before filling it would let them
    // through.
    const auto fill = [&](const QString& text) {
        return _render_template(text, member, check_date, event_date);
    };

    const QString title = html_escape(fill(subject_template));
    const QString badge =
        card.badge.isEmpty() ? u"Geburtstagsgruß"_s : html_escape(fill(card.badge));
    // title is already escaped, so as a fallback it is used as it is; a second pass would show the
    // escape codes to the reader.
    const QString headline = card.headline.isEmpty() ? title : html_escape(fill(card.headline));
    const QString subtitle = html_escape(fill(card.subtitle));
    const QString paragraphs = _paragraphs_to_html(fill(body_template));
    const QString footer = html_escape(fill(card.footer));

    // Colours arrive normalised; escaping leaves those unchanged and keeps any other text
    // from breaking out of the style attribute.
    const QString background = html_escape(card.background_color);
    const QString primary = html_escape(card.primary_color);
    const QString header = _contrast_text(card.primary_color);
    const QString secondary = html_escape(card.secondary_color);

    // Stays empty when the card shows no picture, so adding it at a slot changes nothing. The
    // position is compared with three different values below, so the row appears once at most.
    QString picture;
    if (card_shows_picture(settings)) {
        const QString source =
            preview_form ? preview_source(card.image_path) : u"cid:"_s + CARD_IMAGE_CID;
        picture = picture_row(source, _display_image_width(card.image_path));
    }
    const QString& position = card.image_position;

    // The five elements opened here (body, table, row, cell, inner table) stay open across the
    // rows that follow. The last five close calls of tail end them in reverse order, so a change
    // to the nesting has to be made at both ends.
    HtmlLines html(1);
    html.open(u"<body style=\"margin:0;padding:0;background:"_s + background +
              u";font-family:Segoe UI,Arial,sans-serif;color:#26312d;\">"_s);
    html.open(_layout_table_tag(u"background:"_s + background + u";padding:28px 12px;"_s));
    html.open(u"<tr>"_s);
    html.open(u"<td align=\"center\">"_s);
    html.open(_layout_table_tag(u"width:640px;max-width:100%;background:#fffdf8;"
                                u"border:1px solid #e4d8c8;border-radius:24px;overflow:hidden;"_s,
                                u"640"_s));
    QString out = html.text();

    if (position == u"top")
        out += picture;

    HtmlLines header_row(6);
    header_row.open(u"<tr>"_s);
    header_row.open(
        u"<td style=\"padding:30px 34px 20px 34px;text-align:center;background:#fffdf8;\">"_s);
    header_row.line(u"<div style=\"display:inline-block;background:"_s + primary + u";color:"_s +
                    header +
                    u";border-radius:999px;padding:8px 14px;font-size:12px;font-weight:800;"
                    u"letter-spacing:.08em;text-transform:uppercase;\">"_s +
                    badge + u"</div>"_s);
    header_row.line(u"<h1 style=\"margin:16px 0 8px 0;font-size:30px;line-height:1.15;"
                    u"color:#1f2b27;font-weight:800;\">"_s +
                    headline + u"</h1>"_s);
    header_row.line(u"<p style=\"margin:0 auto;color:#7a6250;font-size:16px;line-height:1.55;"
                    u"max-width:500px;\">"_s +
                    subtitle + u"</p>"_s);
    header_row.close(u"</td>"_s);
    header_row.close(u"</tr>"_s);
    out += header_row.text();

    if (position == u"below_header")
        out += picture;

    HtmlLines content_row(6);
    content_row.open(u"<tr>"_s);
    content_row.open(u"<td style=\"padding:0 34px 30px 34px;\">"_s);
    content_row.open(
        _layout_table_tag(u"background:#ffffff;border:1px solid #eadfcf;border-radius:18px;"_s));
    content_row.open(u"<tr>"_s);
    content_row.line(
        u"<td style=\"padding:28px 30px;font-size:16px;line-height:1.7;color:#2d352f;\">"_s +
        paragraphs + u"</td>"_s);
    content_row.close(u"</tr>"_s);
    content_row.close(u"</table>"_s);
    content_row.line(u"<div style=\"margin:24px auto 0 auto;height:4px;width:92px;background:"_s +
                     secondary + u";border-radius:999px;\"></div>"_s);
    content_row.close(u"</td>"_s);
    content_row.close(u"</tr>"_s);
    out += content_row.text();

    if (position == u"above_footer")
        out += picture;

    // Adds the footer row, whose cell is written even when the footer text is empty, and then
    // closes the frame around all rows.
    HtmlLines tail(6);
    tail.open(u"<tr>"_s);
    tail.open(u"<td style=\"padding:17px 30px 23px 30px;background:#fbf7ef;color:#8a7b6d;"
              u"text-align:center;font-size:12px;line-height:1.5;"
              u"border-top:1px solid #eadfcf;\">"_s);
    if (!footer.isEmpty())
        tail.line(footer);
    tail.close(u"</td>"_s);
    tail.close(u"</tr>"_s);
    tail.close(u"</table>"_s);
    tail.close(u"</td>"_s);
    tail.close(u"</tr>"_s);
    tail.close(u"</table>"_s);
    tail.close(u"</body>"_s);
    out += tail.text();

    return _html_document(title, out);
}

} // namespace

// Renders without an event date. When include_local_image is false, the picture is referred to by
// its content id, exactly as in the mail.
QString render_direct_card_preview(const AppSettings& settings, const QString& subject_template,
                                   const QString& body_template, const Member& member,
                                   const QDate& check_date, bool include_local_image) {
    return render_card(settings, subject_template, body_template, member, check_date, std::nullopt,
                       include_local_image);
}

QString _render_direct_card_html(const AppSettings& settings, const QString& subject_template,
                                 const QString& body_template, const Member& member,
                                 const QDate& check_date, const std::optional<QDate>& event_date) {
    return render_card(settings, subject_template, body_template, member, check_date, event_date,
                       false);
}

bool _card_image_exists(const AppSettings& settings) {
    const CardSettings& card = settings.card;
    return card.image_enabled && !card.image_path.isEmpty() && QFileInfo(card.image_path).isFile();
}

// Returns an empty string when the card shows no picture, and throws ValueError for a relative
// path through preview_source.
QString _card_preview_image_source(const AppSettings& settings) {
    return card_shows_picture(settings) ? preview_source(settings.card.image_path) : QString();
}

// The name decides first, without reading the file; the content is consulted only when the
// extension doesn't stand for an image. An empty result means that neither does, and the picture
// is then neither shown nor attached.
QString _card_image_media_type(const QString& path) {
    static const QMimeDatabase db;
    const QString by_name = image_type_of(db.mimeTypeForFile(path, QMimeDatabase::MatchExtension));
    if (!by_name.isEmpty())
        return by_name;
    // An unusual extension (the editor offers "all files"): trust the content instead.
    return image_type_of(db.mimeTypeForFile(path, QMimeDatabase::MatchContent));
}

int _display_image_width(const QString& path) {
    // size() reads only the header; the picture itself is never decoded here.
    QImageReader reader(path);
    // Uses the upright width, so a turned photo isn't given the width of its stored side. A
    // picture narrower than the limit keeps its own width instead of being enlarged; an unreadable
    // size falls back to the limit.
    const QSize size = upright_size(reader);
    if (size.isValid() && size.width() > 0)
        return std::min(size.width(), MAX_CARD_IMAGE_WIDTH);
    return MAX_CARD_IMAGE_WIDTH;
}

// Returns the message for the user, or an empty string when there is nothing to refuse. A file
// that can't be opened isn't refused here; reading it for the mail then raises the Error.
QString _card_image_refusal(const QString& path) {
    static const QMimeDatabase db;
    bool svg = db.mimeTypeForFile(path, QMimeDatabase::MatchExtension).inherits(SVG_TYPE);
    if (!svg) {
        // Under another name: an XML file whose beginning holds an svg element.
        QFile file(path);
        if (file.open(QIODevice::ReadOnly)) {
            // The first 4096 bytes are enough for the type detection and the search. Lowering the
            // case first also finds an element written as "<SVG".
            const QByteArray head = file.read(4096);
            const QMimeType type = db.mimeTypeForData(head);
            svg = type.inherits(SVG_TYPE) ||
                  ((type.inherits(u"application/xml"_s) || type.inherits(u"text/plain"_s)) &&
                   head.toLower().contains("<svg"));
        }
    }
    if (svg)
        return u"Das Kartenbild „%1“ ist eine SVG-Grafik und wird nicht mitgesendet: "
               u"SVG-Dateien können Skripte enthalten, und viele Mailprogramme zeigen sie nicht "
               u"an. Bitte ein PNG- oder JPEG-Bild wählen."_s.arg(path);
    return QString();
}

// Expects a path that has passed the type and refusal checks, as in _inline_images. Throws Error
// when the file can't be read, decoded or encoded.
InlineImage _card_image_for_mail(const QString& path, const QString& media_type) {
    QByteArray data = read_picture(path);
    InlineImage image;
    image.cid = CARD_IMAGE_CID;
    image.filename = QFileInfo(path).fileName();
    const auto set_type = [&image](const QString& type) {
        // Splits at the slash: "image/jpeg" becomes maintype "image" and subtype "jpeg".
        const qsizetype slash = type.indexOf(u'/');
        image.maintype = type.left(slash);
        image.subtype = type.mid(slash + 1);
    };

    QSize shown;
    {
        // The inner scope ends the reader and the buffer, which point at data, before data is
        // moved or released below.
        QBuffer buffer(&data);
        buffer.open(QIODevice::ReadOnly);
        QImageReader reader(&buffer);
        shown = upright_size(reader);
    }
    // A picture already fit for the mail keeps its bytes; one whose size cannot be read is
    // sent as it is, too, since it cannot be rewritten.
    const bool narrow = !shown.isValid() || shown.width() <= MAX_CARD_IMAGE_MAIL_WIDTH;
    if (mail_ready_type(media_type) && narrow && data.size() <= MAX_CARD_IMAGE_BYTES) {
        image.data = std::move(data);
        set_type(media_type);
        return image;
    }

    QImage picture = decoded(path, data, MAX_CARD_IMAGE_MAIL_WIDTH);
    // The decoded picture owns its pixels, so the file's bytes can be released before the encoding
    // loop needs memory of its own.
    data = QByteArray();
    const bool transparent = has_transparent_pixels(picture);
    const QString base = QFileInfo(path).completeBaseName();
    // Lower quality first, then a narrower picture, until it fits; never narrower than it is
    // shown.
    for (;;) {
        if (transparent) {
            image.data = encoded(picture, "png", -1);
        } else {
            // Each narrower picture starts again at the highest quality. The break leaves only
            // this inner loop; the check below then ends the outer one. The conversion to RGB32
            // drops an alpha channel that holds no transparency.
            for (const int quality : {CARD_JPEG_QUALITY, 75, 65}) {
                image.data =
                    encoded(picture.convertToFormat(QImage::Format_RGB32), "jpeg", quality);
                if (image.data.size() <= MAX_CARD_IMAGE_BYTES)
                    break;
            }
        }
        // At the display width the result is accepted whatever its size, which guarantees that the
        // loop ends.
        if (image.data.size() <= MAX_CARD_IMAGE_BYTES || picture.width() <= MAX_CARD_IMAGE_WIDTH)
            break;
        // Each round takes off a quarter of the width, for example 1600, 1200, 900, but stops at
        // MAX_CARD_IMAGE_WIDTH.
        picture = picture.scaledToWidth(std::max(MAX_CARD_IMAGE_WIDTH, picture.width() * 3 / 4),
                                        Qt::SmoothTransformation);
    }
    set_type(transparent ? u"image/png"_s : u"image/jpeg"_s);
    // The extension has to follow the new format. Only the last suffix is replaced:
    // "Feier.Sommer.tiff" becomes "Feier.Sommer.jpg".
    image.filename = base + (transparent ? u".png"_s : u".jpg"_s);
    return image;
}

// Returns one picture at most. An empty list is a normal outcome for other kinds of mail, a
// missing file, a type that isn't an image or a refused SVG; only a failure to read or convert the
// picture throws.
QList<InlineImage> _inline_images(const AppSettings& settings, const QString& send_type) {
    if (!is_kind(send_type, MailKind::direct) || !_card_image_exists(settings))
        return {};
    const QString& path = settings.card.image_path;
    const QString type = _card_image_media_type(path);
    if (type.isEmpty() || !_card_image_refusal(path).isEmpty())
        return {};
    return {_card_image_for_mail(path, type)};
}

QList<InlineImage> CardImageCache::inline_images(const AppSettings& settings,
                                                 const QString& send_type) {
    if (!is_kind(send_type, MailKind::direct) || !_card_image_exists(settings))
        return {};
    const QString& path = settings.card.image_path;
    const QFileInfo info(path);
    // Path, modification time and size together stand for the content, so a hit costs a file
    // lookup and no decoding. The kind of mail and the existence of the file are checked before
    // this, on every call.
    if (image_ && path == path_ && info.lastModified() == modified_ && info.size() == size_)
        return {*image_};
    // Clearing first means that an exception or an empty result below leaves no old picture
    // behind; the next call then tries again.
    clear();
    QList<InlineImage> images = _inline_images(settings, send_type);
    if (images.isEmpty())
        return images;
    path_ = path;
    modified_ = info.lastModified();
    size_ = info.size();
    image_ = images.first();
    return images;
}

// Without image_ the lookup can't hit, whatever the other fields hold; they are reset along with
// it so that no state of an earlier file remains.
void CardImageCache::clear() {
    path_.clear();
    modified_ = QDateTime();
    size_ = -1;
    image_.reset();
}

} // namespace lindora
