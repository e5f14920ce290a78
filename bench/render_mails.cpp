// Renders the three mails for the sample member with the preview's renderer, for comparison
// with a browser (scripts/render-compare.sh).
//
//   render_mails <folder> <width>     writes per mail <kind>.mail.html (the mail's HTML),
//                                     <kind>.browser.html (the same with the picture's file
//                                     name instead of its content id), <kind>.lindora.png and
//                                     <kind>.lindora-boxes.txt (element boxes: tag index x y w h)
//   render_mails --compare <a.png> <b.png> <out.png>
//                                     writes a, b and their difference side by side and prints
//                                     the difference measures

#include "lindora/db/members.h"
#include "lindora/db/schema.h"
#include "lindora/preview/mail_preview_view.h"
#include "lindora/service/card.h"
#include "lindora/service/mail_html.h"
#include "lindora/settings/settings.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QImage>
#include <QLinearGradient>
#include <QPainter>
#include <QTextStream>
#include <cstdio>
#include <cstdlib>

using namespace Qt::StringLiterals;

namespace {

// Returns the program's exit code: 0 once the sheet is saved, 1 when either picture can't be read
// or the sheet can't be written. The captions are fixed, so the first path must be the preview's
// picture and the second the browser's; swapped paths give the same measures under wrong captions.
int compare(const QString& left_path, const QString& right_path, const QString& out_path) {
    // A file that can't be loaded gives a null image, which stays null through the conversion, so
    // the check below catches it. The common format gives both pictures plain RGB pixels.
    const QImage left = QImage(left_path).convertToFormat(QImage::Format_RGB32);
    const QImage right = QImage(right_path).convertToFormat(QImage::Format_RGB32);
    if (left.isNull() || right.isNull()) {
        std::fprintf(stderr, "cannot read the images\n");
        return 1;
    }
    // The larger of each dimension is used, so nothing is cropped: 600x900 against 600x950 is
    // compared over 600x950.
    const int width = std::max(left.width(), right.width());
    const int height = std::max(left.height(), right.height());
    QImage difference(width, height, QImage::Format_RGB32);
    double sum = 0;
    qint64 differing = 0;
    // Reading outside an image yields white, so surplus rows or columns of the larger picture
    // count as different only where they aren't white themselves.
    const auto pixel = [](const QImage& image, int x, int y) {
        return x < image.width() && y < image.height() ? image.pixel(x, y) : qRgb(255, 255, 255);
    };
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            const QRgb a = pixel(left, x, y);
            const QRgb b = pixel(right, x, y);
            // The mean of the three channel differences, in whole steps from 0 to 255. White
            // against (255, 200, 190) gives (0 + 55 + 65) / 3 = 40, which counts as differing and
            // is drawn as grey 215; equal pixels are drawn white.
            const int d = (std::abs(qRed(a) - qRed(b)) + std::abs(qGreen(a) - qGreen(b)) +
                           std::abs(qBlue(a) - qBlue(b))) /
                          3;
            sum += d;
            // 32 of 255 is about 12.5 %, the bound that the printed text rounds to 12 %. A
            // difference of exactly 32 does not count.
            differing += d > 32 ? 1 : 0;
            difference.setPixel(x, y, qRgb(255 - d, 255 - d, 255 - d));
        }
    }
    // The conversion comes before the multiplication, so the product is formed in floating point
    // and can't overflow an int.
    const double pixels = double(width) * height;
    std::printf("mean difference %.2f %% of full scale; pixels differing by more than 12 %%: "
                "%.2f %%; sizes %dx%d and %dx%d\n",
                100.0 * sum / pixels / 255.0, 100.0 * double(differing) / pixels, left.width(),
                left.height(), right.width(), right.height());
    constexpr int GAP = 16;
    // Three columns with two gaps, below a strip of 28 pixels for the captions. At a width of 600
    // the sheet is 1832 wide and the columns start at 0, 616 and 1232.
    QImage sheet(3 * width + 2 * GAP, height + 28, QImage::Format_RGB32);
    sheet.fill(qRgb(90, 90, 90));
    QPainter painter(&sheet);
    painter.setPen(Qt::white);
    const QStringList captions = {u"Vorschau (litehtml)"_s, u"Browser (Chromium)"_s,
                                  u"Unterschied"_s};
    const QList<QImage> parts = {left, right, difference};
    for (int i = 0; i < 3; ++i) {
        // The point given to drawText is the text's baseline, so 18 keeps the caption inside the
        // strip above the pictures.
        painter.drawText(QPointF(i * (width + GAP) + 6, 18), captions[i]);
        painter.drawImage(QPointF(i * (width + GAP), 28), parts[i]);
    }
    painter.end();
    return sheet.save(out_path) ? 0 : 1;
}

// True only if the file opened and all bytes were written. Without the Text flag the bytes reach
// the disk unchanged, line ends included.
bool write_text(const QString& path, const QByteArray& text) {
    QFile file(path);
    return file.open(QIODevice::WriteOnly | QIODevice::Truncate) && file.write(text) == text.size();
}

} // namespace

int main(int argc, char** argv) {
    // Qt picks its platform plugin while QApplication is constructed, so this has to come first.
    // With "offscreen" no display is needed; a value already set by the caller is kept.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) {
        qputenv("QT_QPA_PLATFORM", "offscreen");
    }
    QApplication app(argc, argv);
    const QStringList args = app.arguments();
    // The list starts with the program's name, so the option and its three paths make five
    // entries.
    if (args.size() == 5 && args[1] == u"--compare"_s) {
        return compare(args[2], args[3], args[4]);
    }
    if (args.size() != 3) {
        std::fprintf(stderr, "usage: render_mails <folder> <width> | --compare a b out\n");
        return 2;
    }
    const QDir folder(args[1]);
    const int width = args[2].toInt();

    // A picture with some detail, 1600 x 1000 like a cropped photo.
    const QString picture_path = folder.filePath(u"picture.jpg"_s);
    {
        QImage picture(1600, 1000, QImage::Format_RGB32);
        QPainter painter(&picture);
        QLinearGradient gradient(0, 0, 1600, 1000);
        gradient.setColorAt(0, QColor(u"#287461"_s));
        gradient.setColorAt(1, QColor(u"#d9912b"_s));
        painter.fillRect(picture.rect(), gradient);
        painter.setPen(QPen(Qt::white, 6));
        for (int x = 0; x < 1600; x += 80) {
            // Each line runs from (x, 0) to (1600 - x, 1000), so all of them cross in the centre
            // at (800, 500), where scaling and smoothing differences show well.
            painter.drawLine(x, 0, 1600 - x, 1000);
        }
        painter.end();
        // Has to be on disk before decode_mail_picture reads it below, and it stays in the folder
        // for the browser pages, which refer to it by name.
        picture.save(picture_path, "JPEG", 90);
    }

    lindora::AppSettings settings;
    settings.card.image_enabled = true;
    settings.card.image_path = picture_path;
    // A fixed date instead of the current one, so that repeated runs render the same texts. The
    // member's birthday falls on this day, with the birth year 1983 and so an age of 42.
    const QDate today(2025, 5, 20);
    lindora::Member member;
    member.name = u"Max Mustermann"_s;
    member.email = u"max.mustermann@example.org"_s;
    member.birthday_day = today.day();
    member.birthday_month = today.month();
    member.birthday_year = today.year() - 42;
    member.group_name = u"Demo-Team"_s;
    member.active = true;

    // The key has to equal the picture's address in the mail's HTML, "cid:" and the content id,
    // for the renderer to find the image.
    const QHash<QString, QImage> images = {
        {u"cid:"_s + lindora::CARD_IMAGE_CID, lindora::decode_mail_picture(picture_path, 1200)}};
    // Each pair holds the prefix of the output files and the send type that selects the template.
    const QList<std::pair<QString, QString>> kinds = {
        {u"card"_s, u"direct"_s}, {u"info"_s, u"member_notice"_s}, {u"reminder"_s, u"internal"_s}};
    for (const auto& [name, send_type] : kinds) {
        const auto templates = lindora::default_template(send_type);
        const QString html = lindora::_render_html(settings, templates->subject, templates->body,
                                                   send_type, member, today);
        // Works on a copy, so the mail's HTML keeps its content id. The bare file name resolves
        // because the page is written to the same folder as the picture.
        QString browser = html;
        browser.replace(u"cid:"_s + lindora::CARD_IMAGE_CID, u"picture.jpg"_s);
        write_text(folder.filePath(name + u".mail.html"_s), html.toUtf8());
        write_text(folder.filePath(name + u".browser.html"_s), browser.toUtf8());

        const QImage image = lindora::MailPreviewView::render_to_image(html, images, width);
        image.save(folder.filePath(name + u".lindora.png"_s));

        // A second view on the same HTML and width, because the image rendered above carries no
        // element positions.
        lindora::MailPreviewView view;
        view.resize(width, 900);
        view.set_minimum_layout_width(1);
        view.set_document(html, images);
        // A frameless view so that its viewport is the given width.
        view.setFrameShape(QFrame::NoFrame);
        // A vertical scroll bar could take its width from the viewport, and a mail taller than 900
        // pixels would then be laid out narrower than asked.
        view.setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
        view.resize(width, 900);
        QByteArray boxes;
        for (const QString& tag : {u"div"_s, u"h1"_s, u"p"_s, u"img"_s, u"td"_s}) {
            // Counting restarts with each tag, so a box is identified by tag and index together:
            // "td 0" is the first cell, whatever other elements were listed before it.
            int index = 0;
            for (const QRect& box : view.element_rects(tag)) {
                boxes += QStringLiteral("%1 %2 %3 %4 %5 %6\n")
                             .arg(tag)
                             .arg(index++)
                             .arg(box.x())
                             .arg(box.y())
                             .arg(box.width())
                             .arg(box.height())
                             .toUtf8();
            }
        }
        write_text(folder.filePath(name + u".lindora-boxes.txt"_s), boxes);
        std::printf("%s: %dx%d\n", qPrintable(name), image.width(), image.height());
    }
    return 0;
}
