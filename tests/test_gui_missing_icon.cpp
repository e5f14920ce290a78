// Built into a folder without assets/: the start goes on without the icon file, with the copy
// of the icon that is built into the program.

#include "lindora/base/resources.h"
#include "lindora/gui/main_window.h"
#include "lindora/gui/splash.h"
#include "lindora/gui/widgets.h"
#include "test_gui_support.h"

#include <QFileInfo>
#include <QImage>
#include <QLabel>
#include <QPushButton>
#include <QSignalSpy>
#include <algorithm>

using namespace Qt::StringLiterals;
using namespace lindora;
using namespace lindora::test;

namespace {

bool any_label_has_pixmap(const QWidget* parent) {
    const auto labels = parent->findChildren<QLabel*>();
    return std::any_of(labels.begin(), labels.end(),
                       [](const QLabel* label) { return !label->pixmap().isNull(); });
}

} // namespace

class MissingIconTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void start_goes_on_without_icon();
};

void MissingIconTest::start_goes_on_without_icon() {
    QVERIFY2(!QFileInfo::exists(resource_path({u"assets"_s, u"lindora.png"_s})),
             "this test needs a folder without the icon");
    DataDir data;
    const std::unique_ptr<MainWindow> window = start_interface(false);
    QVERIFY(window);
    StartupSplash* splash = window->splash.get();
    QVERIFY(splash);
    QVERIFY(splash->isVisible());
    // The tray slot and the task bar are never blank: the built-in copy stands in.
    const QImage builtin(BUILTIN_ICON_PATH);
    QVERIFY(!builtin.isNull());
    QVERIFY(!window->app_icon.isNull());
    QCOMPARE(window->app_icon.pixmap(builtin.size()).toImage().convertToFormat(builtin.format()),
             builtin);
    QVERIFY(!window->tray().icon()->icon().isNull());
    QVERIFY(!QApplication::windowIcon().isNull());
    QVERIFY(!splash->windowIcon().isNull());
    QVERIFY(any_label_has_pixmap(splash));
    QVERIFY(any_label_has_pixmap(window.get()));

    QSignalSpy dismissed(splash, &StartupSplash::dismissed);
    QTest::mouseClick(splash->ok_button, Qt::LeftButton);
    QTRY_COMPARE(dismissed.count(), 1);
    QVERIFY(window->isVisible());
    QVERIFY(window->isMaximized());
}

LINDORA_GUI_TEST_MAIN(MissingIconTest)
#include "test_gui_missing_icon.moc"
