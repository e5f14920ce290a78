#pragma once

// Shared set-up of the interface tests: an application object configured like the program's,
// on an offscreen screen of desktop size, and a private data folder per test.

#include "lindora/gui/app.h"
#include "lindora/gui/dialogs.h"
#include "lindora/gui/main_window.h"

#include <QAction>
#include <QApplication>
#include <QColor>
#include <QDir>
#include <QFile>
#include <QHash>
#include <QImage>
#include <QList>
#include <QMenu>
#include <QTemporaryDir>
#include <QTest>
#include <QWidget>
#include <cstdlib>

namespace lindora::test {

// The offscreen screen is 800 × 600 by default, smaller than the window's minimum size; a
// desktop-sized screen makes maximizing and restoring meaningful.
inline void use_desktop_sized_offscreen_screen(const QString& config_dir) {
    const QByteArray platform = qgetenv("QT_QPA_PLATFORM");
    if (!platform.isEmpty() && platform != "offscreen") {
        return;
    }
#ifdef Q_OS_WIN
    // The platform's options are separated by ':', so a path with a drive letter cannot be
    // given; a file name relative to the working folder can.
    Q_UNUSED(config_dir);
    const QString config =
        QStringLiteral("offscreen-%1.json").arg(QCoreApplication::applicationPid());
#else
    const QString config = config_dir + u"/offscreen.json";
#endif
    QFile file(config);
    if (file.open(QIODevice::WriteOnly)) {
        file.write(R"({"screens": [{"name": "desk", "width": 1920, "height": 1080,
                      "logicalDpi": 96, "logicalBaseDpi": 96}]})");
    }
    qputenv("QT_QPA_PLATFORM", "offscreen:configfile=" + QFile::encodeName(config));
}

// A data folder of its own, set as LINDORA_DATA_DIR while the object lives.
class DataDir {
public:
    DataDir() { qputenv("LINDORA_DATA_DIR", QFile::encodeName(dir_.path())); }
    ~DataDir() { qunsetenv("LINDORA_DATA_DIR"); }
    DataDir(const DataDir&) = delete;
    DataDir& operator=(const DataDir&) = delete;
    QString path() const { return dir_.path(); }

private:
    QTemporaryDir dir_;
};

// Records every message box instead of showing it, answering with the first button offered.
class MessageRecorder {
public:
    MessageRecorder()
        : scope_(DialogHandler{[this](QWidget*, const MessageRequest& request) {
                                   requests.append(request);
                                   return QMessageBox::StandardButton(int(request.buttons) &
                                                                      -int(request.buttons));
                               },
                               {},
                               {},
                               {}}) {}
    QList<MessageRequest> requests;

private:
    ScopedDialogHandler scope_;
};

// Colour distance on the RGB cube; antialiased edges never match a style colour exactly.
inline int colour_distance(QColor a, QColor b) {
    return std::abs(a.red() - b.red()) + std::abs(a.green() - b.green()) +
           std::abs(a.blue() - b.blue());
}

// The pixel of image that differs most from background: the core of the text drawn on it.
inline QColor most_distinct_pixel(const QImage& image, QColor background) {
    QColor best = background;
    int best_distance = -1;
    for (int y = 0; y < image.height(); ++y) {
        for (int x = 0; x < image.width(); ++x) {
            const QColor pixel = image.pixelColor(x, y);
            if (const int distance = colour_distance(pixel, background); distance > best_distance) {
                best_distance = distance;
                best = pixel;
            }
        }
    }
    return best;
}

// The colour that covers most of image: the background beneath text and borders.
inline QColor dominant_colour(const QImage& image) {
    QHash<QRgb, int> counts;
    QRgb best = 0;
    int best_count = 0;
    for (int y = 0; y < image.height(); ++y) {
        for (int x = 0; x < image.width(); ++x) {
            const QRgb pixel = image.pixel(x, y);
            if (const int count = ++counts[pixel]; count > best_count) {
                best_count = count;
                best = pixel;
            }
        }
    }
    return QColor::fromRgb(best);
}

// The entry of the tray menu with that text, or null.
inline QAction* menu_entry(const MainWindow& window, const QString& text) {
    const auto actions = window.tray_menu->actions();
    for (QAction* action : actions) {
        if (action->text() == text) {
            return action;
        }
    }
    return nullptr;
}

// The main window that the interface's start made, or null.
inline MainWindow* find_main_window() {
    const auto widgets = QApplication::topLevelWidgets();
    for (QWidget* widget : widgets) {
        if (auto* window = qobject_cast<MainWindow*>(widget)) {
            return window;
        }
    }
    return nullptr;
}

} // namespace lindora::test

// Like QTEST_MAIN, with the application configured as the program configures its own.
#define LINDORA_GUI_TEST_MAIN(TestClass)                                                           \
    int main(int argc, char** argv) {                                                              \
        QTemporaryDir config_dir;                                                                  \
        lindora::test::use_desktop_sized_offscreen_screen(config_dir.path());                      \
        QApplication app(argc, argv);                                                              \
        lindora::configure_application(app);                                                       \
        QTEST_SET_MAIN_SOURCE_PATH                                                                 \
        TestClass test;                                                                            \
        return QTest::qExec(&test, argc, argv);                                                    \
    }
