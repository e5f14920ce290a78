// One keystroke in the greeting card's message, from the text change until the preview has
// painted: the card filled again, handed to the preview, laid out and painted (a synchronous
// repaint). The litehtml preview against the rich-text preview (QTextBrowser) in the same run,
// without a picture and with a 4000 x 3000 JPEG (a 12 MP phone photo). Both previews get the
// picture decoded once, at the size the card shows it. Goal: p95 under 16 ms with the photo.

#include "lindora/db/members.h"
#include "lindora/db/schema.h"
#include "lindora/preview/mail_preview_view.h"
#include "lindora/service/card.h"
#include "lindora/settings/settings.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QImageReader>
#include <QLinearGradient>
#include <QPainter>
#include <QTemporaryDir>
#include <QTextBrowser>
#include <QTextDocument>
#include <algorithm>
#include <cstdio>
#include <functional>
#include <vector>

using namespace Qt::StringLiterals;

namespace {

// With 200 samples, the p95 taken in measure is the sorted time at index 190, so nine slower steps
// lie above it.
constexpr int SAMPLES = 200;

// Wall-clock milliseconds per step.
struct Figures {
    double p50 = 0;
    double p95 = 0;
};

// Ten unmeasured steps come first, so that one-off costs such as loading fonts stay out of the
// figures. The index passed to step starts again at 0 for the measured run.
Figures measure(const std::function<void(int)>& step) {
    for (int i = 0; i < 10; ++i) {
        step(i);
    }
    std::vector<double> times;
    QElapsedTimer clock;
    for (int i = 0; i < SAMPLES; ++i) {
        clock.start();
        step(i);
        times.push_back(double(clock.nsecsElapsed()) / 1e6);
        // Events left over from a step are handled after its time is taken, so they count neither
        // towards this sample nor towards the next.
        QCoreApplication::processEvents();
    }
    std::sort(times.begin(), times.end());
    // Both figures are samples that really occurred, without interpolation: for 200 times, indexes
    // 100 and 190.
    return {times[times.size() / 2], times[std::min(times.size() - 1, times.size() * 95 / 100)]};
}

// The ratios divide by baseline, so a value below 1 means faster than the rich-text preview.
void print(const char* what, const Figures& figures, const Figures& baseline) {
    std::printf("%-44s p50 %7.2f ms  p95 %7.2f ms   (%.2fx / %.2fx rich text)\n", what, figures.p50,
                figures.p95, figures.p50 / baseline.p50, figures.p95 / baseline.p95);
}

} // namespace

int main(int argc, char** argv) {
    // Must happen before QApplication is constructed, because the platform plugin is chosen there.
    // A platform already set in the environment is kept.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) {
        qputenv("QT_QPA_PLATFORM", "offscreen");
    }
    QApplication app(argc, argv);
    QTemporaryDir dir;
    const QString photo = dir.filePath(u"Handyfoto.jpg"_s);
    {
        // The image lives only in this block, so its roughly 48 MB (4000 x 3000 pixels of 4 bytes)
        // are released before anything is measured.
        QImage image(4000, 3000, QImage::Format_RGB32);
        QPainter painter(&image);
        QLinearGradient gradient(0, 0, 4000, 3000);
        gradient.setColorAt(0, QColor(u"#287461"_s));
        gradient.setColorAt(1, QColor(u"#d9912b"_s));
        painter.fillRect(image.rect(), gradient);
        painter.setPen(QPen(Qt::white, 10));
        // Every line passes through the centre: from (x, 0) to (4000 - x, 3000) the midpoint is
        // (2000, 1500).
        for (int x = 0; x < 4000; x += 70) {
            painter.drawLine(x, 0, 4000 - x, 3000);
        }
        // Ends the painting before the image is encoded.
        painter.end();
        image.save(photo, "JPEG", 90);
    }
    const QDate today = QDate::currentDate();
    lindora::Member member;
    member.name = u"Max Mustermann"_s;
    member.email = u"max.mustermann@example.org"_s;
    member.birthday_day = today.day();
    member.birthday_month = today.month();
    member.birthday_year = today.year() - 42;
    member.group_name = u"Demo-Team"_s;
    const auto templates = lindora::default_template(u"direct"_s);

    for (const bool with_photo : {false, true}) {
        lindora::AppSettings settings;
        settings.card.image_enabled = with_photo;
        settings.card.image_path = photo;
        // Appends 1 to 40 letters, so consecutive steps never show the same text: step 39 adds 40
        // letters, step 40 adds one again.
        const auto body = [&](int i) { return templates->body + QString(i % 40 + 1, u'x'); };

        // The rich-text preview as the editor had it: preview form, picture as a resource.
        QTextBrowser browser;
        browser.resize(780, 700);
        browser.show();
        QPixmap pixmap;
        if (with_photo) {
            QImageReader reader(photo);
            // 560 x 420 keeps the photo's 4:3 shape. Reading happens here, ahead of measure, so
            // decoding is not part of a keystroke.
            reader.setScaledSize(QSize(560, 420));
            pixmap = QPixmap::fromImage(reader.read());
        }
        const QString source =
            with_photo ? lindora::_card_preview_image_source(settings) : QString();
        const Figures rich = measure([&](int i) {
            const QString html = lindora::render_direct_card_preview(settings, templates->subject,
                                                                     body(i), member, today, true);
            if (with_photo) {
                // Registered before setHtml, under the source address, so that the pixmap is
                // already there when the document looks for its image.
                browser.document()->addResource(QTextDocument::ImageResource, QUrl(source), pixmap);
            }
            browser.setHtml(html);
            // repaint paints at once, whereas update would only queue the painting, which would
            // then run in measure's processEvents, outside the timed span.
            browser.viewport()->repaint();
        });

        lindora::MailPreviewView view;
        view.resize(780, 700);
        view.show();
        QHash<QString, QImage> images;
        if (with_photo) {
            // The key is the complete cid: address, scheme included. Without a photo the hash
            // stays empty.
            images.insert(u"cid:"_s + lindora::CARD_IMAGE_CID,
                          lindora::decode_mail_picture(photo, 1200));
        }
        const Figures lite = measure([&](int i) {
            const QString html = lindora::_render_direct_card_html(settings, templates->subject,
                                                                   body(i), member, today);
            view.set_document(html, images);
            view.viewport()->repaint();
        });
        const char* label_rich =
            with_photo ? "rich-text preview, 12 MP photo" : "rich-text preview, no picture";
        const char* label_lite =
            with_photo ? "litehtml preview, 12 MP photo" : "litehtml preview, no picture";
        // The rich-text figures serve as their own baseline, so this row shows 1.00x. The next row
        // is compared with the same pass, with or without the photo alike.
        print(label_rich, rich, rich);
        print(label_lite, lite, rich);
    }
    return 0;
}
