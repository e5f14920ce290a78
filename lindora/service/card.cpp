#include "lindora/service/card.h"

#include "lindora/errors.h"
#include "lindora/service/mail_html.h"
#include "lindora/service/templates.h"

#include <QFile>
#include <QFileInfo>
#include <QImageReader>
#include <QMimeDatabase>
#include <QUrl>
#include <algorithm>

using namespace Qt::StringLiterals;

namespace lindora {

namespace {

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
// picture only when it has an image media type.
bool card_shows_picture(const AppSettings& settings) {
    return _card_image_exists(settings) &&
           !_card_image_media_type(settings.card.image_path).isEmpty();
}

QString preview_source(const QString& path) {
    if (!QFileInfo(path).isAbsolute())
        throw ValueError(u"Der Pfad des Kartenbilds muss absolut sein: %1"_s.arg(path));
    return QUrl::fromLocalFile(path).toString(QUrl::FullyEncoded);
}

QString render_card(const AppSettings& settings, const QString& subject_template,
                    const QString& body_template, const Member& member, const QDate& check_date,
                    const std::optional<QDate>& event_date, bool preview_form) {
    const CardSettings& card = settings.card;
    const auto fill = [&](const QString& text) {
        return _render_template(text, member, check_date, event_date);
    };

    const QString title = html_escape(fill(subject_template));
    const QString badge =
        card.badge.isEmpty() ? u"Geburtstagsgruß"_s : html_escape(fill(card.badge));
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

    QString picture;
    if (card_shows_picture(settings)) {
        const QString source =
            preview_form ? preview_source(card.image_path) : u"cid:"_s + CARD_IMAGE_CID;
        picture = picture_row(source, _display_image_width(card.image_path));
    }
    const QString& position = card.image_position;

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

QString _card_preview_image_source(const AppSettings& settings) {
    return card_shows_picture(settings) ? preview_source(settings.card.image_path) : QString();
}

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
    const QSize size = reader.size();
    if (size.isValid() && size.width() > 0)
        return std::min(size.width(), MAX_CARD_IMAGE_WIDTH);
    return MAX_CARD_IMAGE_WIDTH;
}

QList<InlineImage> _inline_images(const AppSettings& settings, const QString& send_type) {
    if (send_type != u"direct" || !_card_image_exists(settings))
        return {};
    const QString& path = settings.card.image_path;
    const QString type = _card_image_media_type(path);
    if (type.isEmpty())
        return {};

    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        throw Error(
            u"Kartenbild „%1“ kann nicht gelesen werden: %2"_s.arg(path, file.errorString()));
    InlineImage image;
    image.data = file.readAll();
    if (file.error() != QFileDevice::NoError)
        throw Error(
            u"Kartenbild „%1“ kann nicht gelesen werden: %2"_s.arg(path, file.errorString()));
    image.cid = CARD_IMAGE_CID;
    const qsizetype slash = type.indexOf(u'/');
    image.maintype = type.left(slash);
    image.subtype = type.mid(slash + 1);
    image.filename = QFileInfo(path).fileName();
    return {image};
}

} // namespace lindora
