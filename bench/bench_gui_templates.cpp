// Typing in the greeting-card editor: one keystroke in the card's message with the picture on,
// from the text change until the preview's document is laid out, for a small PNG and for a
// 4000 × 3000 JPEG (a phone photo). Baseline in the same run: QTextBrowser::setHtml of a fixed
// card without a picture, laid out the same way. A keystroke should stay within one frame
// (16 ms) also with the large photo.

#include "lindora/base/clock.h"
#include "lindora/gui/app.h"
#include "lindora/gui/card_editor_page.h"
#include "lindora/gui/dialogs.h"
#include "lindora/gui/main_window.h"
#include "lindora/service/card.h"

#include <QAbstractTextDocumentLayout>
#include <QApplication>
#include <QCheckBox>
#include <QElapsedTimer>
#include <QImage>
#include <QLineEdit>
#include <QPainter>
#include <QStackedWidget>
#include <QTemporaryDir>
#include <QTextBrowser>
#include <QTextCursor>
#include <QTextDocument>
#include <QTextEdit>
#include <algorithm>
#include <cstdio>
#include <functional>
#include <tuple>
#include <utility>
#include <vector>
#ifdef Q_OS_UNIX
#include <time.h>
#endif

using namespace Qt::StringLiterals;

namespace {

// The control of kind T that screen readers call name, as a user finds it.
template <typename T> T* named(const QWidget* root, const QString& name) {
    const auto candidates = root->findChildren<T*>();
    for (T* candidate : candidates) {
        if (candidate->accessibleName() == name) {
            return candidate;
        }
    }
    return nullptr;
}

constexpr int SAMPLES = 300;

struct Figures {
    double median_ms = 0;
    double p95_ms = 0;
    // The same for the thread's processor time, which a busy machine disturbs far less.
    double cpu_median_ms = 0;
    double cpu_p95_ms = 0;
};

double thread_cpu_ms() {
#ifdef Q_OS_UNIX
    timespec now{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return double(now.tv_sec) * 1e3 + double(now.tv_nsec) / 1e6;
#else
    return 0;
#endif
}

std::pair<double, double> median_and_p95(std::vector<double> times) {
    std::sort(times.begin(), times.end());
    const auto at = [&times](double share) {
        return times[std::min(times.size() - 1, size_t(share * double(times.size())))];
    };
    return {at(0.5), at(0.95)};
}

Figures measure(int samples, const std::function<void()>& step) {
    for (int i = 0; i < 10; ++i) {
        step();
    }
    std::vector<double> wall;
    std::vector<double> cpu;
    wall.reserve(samples);
    cpu.reserve(samples);
    QElapsedTimer clock;
    for (int i = 0; i < samples; ++i) {
        const double cpu_start = thread_cpu_ms();
        clock.start();
        step();
        wall.push_back(double(clock.nsecsElapsed()) / 1e6);
        cpu.push_back(thread_cpu_ms() - cpu_start);
        // Paint and whatever else the event loop has, outside the measured span, as between
        // two real keystrokes.
        QCoreApplication::processEvents();
    }
    Figures figures;
    std::tie(figures.median_ms, figures.p95_ms) = median_and_p95(wall);
    std::tie(figures.cpu_median_ms, figures.cpu_p95_ms) = median_and_p95(cpu);
    return figures;
}

// A picture with some detail, so that the encoders have real work.
bool write_picture(const QString& path, int width, int height, const char* format) {
    QImage image(width, height, QImage::Format_RGB32);
    QPainter painter(&image);
    QLinearGradient gradient(0, 0, width, height);
    gradient.setColorAt(0, QColor(u"#287461"_s));
    gradient.setColorAt(1, QColor(u"#d9912b"_s));
    painter.fillRect(image.rect(), gradient);
    painter.setPen(QPen(Qt::white, std::max(1, width / 400)));
    for (int x = 0; x < width; x += std::max(8, width / 60)) {
        painter.drawLine(x, 0, width - x, height);
    }
    painter.end();
    return image.save(path, format, 90);
}

void print(const char* what, const Figures& figures, const Figures* baseline = nullptr) {
    std::printf("%-42s median %7.2f ms  p95 %7.2f ms   cpu median %6.2f  p95 %6.2f ms", what,
                figures.median_ms, figures.p95_ms, figures.cpu_median_ms, figures.cpu_p95_ms);
    if (baseline != nullptr) {
        std::printf("   (%.1fx / %.1fx baseline)", figures.median_ms / baseline->median_ms,
                    figures.p95_ms / baseline->p95_ms);
    }
    std::printf("\n");
}

} // namespace

int main(int argc, char** argv) {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) {
        qputenv("QT_QPA_PLATFORM", "offscreen");
    }
    QTemporaryDir data;
    qputenv("LINDORA_DATA_DIR", QFile::encodeName(data.path()));
    QApplication app(argc, argv);
    lindora::configure_application(app);

    const QString small_png = data.filePath(u"klein.png"_s);
    const QString large_jpeg = data.filePath(u"Handyfoto 4000x3000.jpg"_s);
    if (!write_picture(small_png, 480, 320, "PNG") ||
        !write_picture(large_jpeg, 4000, 3000, "JPEG")) {
        std::fprintf(stderr, "cannot write the test pictures\n");
        return 1;
    }

    lindora::MainWindow window(false);
    lindora::CardEditorPage* editor = window.editor_page();
    auto* direct_subject_edit = named<QLineEdit>(editor, u"Betreff der Grußkarte"_s);
    auto* direct_body_edit = named<QTextEdit>(editor, u"Nachricht der Grußkarte"_s);
    auto* card_enabled_check = named<QCheckBox>(editor, u"Bild in der Grußkarte verwenden"_s);
    window.resize(1440, 900);
    window.show();
    window.show_page(window.pages->indexOf(window.editor_page()));
    QCoreApplication::processEvents();

    QString chosen;
    const lindora::ScopedDialogHandler dialogs(lindora::DialogHandler{
        {}, [&chosen](QWidget*, const lindora::FileRequest&) { return chosen; }, {}, {}});

    QTextBrowser* preview = named<QTextBrowser>(editor, u"Vorschau der Grußkarte"_s);
    const auto laid_out = [preview] {
        return preview->document()->documentLayout()->documentSize().height();
    };

    // Baseline: a second browser of the same size and look, the fixed card without a picture.
    QTextBrowser baseline_browser;
    baseline_browser.setStyleSheet(preview->styleSheet());
    baseline_browser.setVerticalScrollBarPolicy(preview->verticalScrollBarPolicy());
    baseline_browser.resize(preview->size());
    baseline_browser.show();
    lindora::AppSettings plain = editor->current_preview_settings();
    plain.card.image_enabled = false;
    lindora::Member sample;
    sample.name = u"Max Mustermann"_s;
    sample.birthday_day = lindora::current_date().day();
    sample.birthday_month = lindora::current_date().month();
    sample.birthday_year = lindora::current_date().year() - 42;
    sample.group_name = u"Demo-Team"_s;
    const QString fixed_card = lindora::render_direct_card_preview(
        plain, direct_subject_edit->text(), direct_body_edit->toPlainText(), sample,
        lindora::current_date(), true);
    double sink = 0;
    const Figures baseline = measure(SAMPLES, [&] {
        baseline_browser.setHtml(fixed_card);
        sink += baseline_browser.document()->documentLayout()->documentSize().height();
    });

    std::printf("Greeting-card editor: one keystroke in the message, until the preview is laid "
                "out (%d samples each, preview %dx%d)\n",
                SAMPLES, preview->width(), preview->height());
    print("baseline: setHtml, card without picture", baseline);

    // Typing a sentence at the end of the message and taking it back with Backspace, so that
    // the text stays of the same size through the run.
    const QString sentence = u"Wir wünschen dir alles Gute zum Geburtstag!"_s;
    const auto keystrokes = [&](const char* what) {
        const QString original = direct_body_edit->toPlainText();
        qsizetype step = 0;
        const Figures figures = measure(SAMPLES, [&] {
            QTextCursor cursor = direct_body_edit->textCursor();
            cursor.movePosition(QTextCursor::End);
            const qsizetype at = step % (2 * sentence.size());
            if (at < sentence.size()) {
                cursor.insertText(sentence.at(at));
            } else {
                cursor.deletePreviousChar();
            }
            ++step;
            sink += laid_out();
        });
        direct_body_edit->setPlainText(original);
        print(what, figures, &baseline);
    };

    keystrokes("keystroke, picture off");

    const auto with_picture = [&](const QString& path, const char* choose_label,
                                  const char* typing_label) {
        chosen = path;
        QElapsedTimer clock;
        clock.start();
        editor->choose_card_image();
        sink += laid_out();
        std::printf("%-42s %7.2f ms\n", choose_label, double(clock.nsecsElapsed()) / 1e6);
        if (!card_enabled_check->isChecked()) {
            std::fprintf(stderr, "the picture was not taken\n");
        }
        keystrokes(typing_label);
    };
    with_picture(small_png, "choosing the 480x320 PNG (decoded once)", "keystroke, 480x320 PNG");
    with_picture(large_jpeg, "choosing the 4000x3000 JPEG (decoded once)",
                 "keystroke, 4000x3000 JPEG");

    // For comparison: what each keystroke would cost if the preview read the photo itself.
    QTextBrowser reading_browser;
    reading_browser.setStyleSheet(preview->styleSheet());
    reading_browser.setVerticalScrollBarPolicy(preview->verticalScrollBarPolicy());
    reading_browser.resize(preview->size());
    reading_browser.show();
    const QString photo_card = lindora::render_direct_card_preview(
        editor->current_preview_settings(), direct_subject_edit->text(),
        direct_body_edit->toPlainText(), sample, lindora::current_date(), true);
    const Figures reading = measure(20, [&] {
        reading_browser.setHtml(photo_card);
        sink += reading_browser.document()->documentLayout()->documentSize().height();
    });
    print("(setHtml reading the JPEG each time)", reading, &baseline);

    std::printf("goal: p95 with the 4000x3000 JPEG below 16 ms\n");
    return sink > 0 ? 0 : 1;
}
