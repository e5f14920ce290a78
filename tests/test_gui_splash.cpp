// The start-up splash: every press on the card dismisses it, once, and the fade-out starts
// where the fade-in stood.

#include "lindora/gui/constants.h"
#include "lindora/gui/splash.h"
#include "test_gui_support.h"

#include <QFrame>
#include <QLabel>
#include <QPropertyAnimation>
#include <QPushButton>
#include <QSignalSpy>
#include <QTimer>

using namespace Qt::StringLiterals;
using namespace lindora;
using namespace lindora::test;

namespace {

// Returns the first label with the role, or nullptr. The lines of the splash are told apart by
// this property and not by object names.
QLabel* label_with_role(const StartupSplash& splash, const QString& role) {
    const auto labels = splash.findChildren<QLabel*>();
    for (QLabel* label : labels) {
        if (label->property("role").toString() == role) {
            return label;
        }
    }
    return nullptr;
}

// The widget a row presses on; the splash itself stands for its transparent margin.
QWidget* press_target(StartupSplash& splash, const QString& name) {
    if (name == u"margin") {
        return &splash;
    }
    if (name == u"card") {
        return splash.card;
    }
    // Cuts the five characters of the prefix off, so "role:splashHint" looks for the role
    // "splashHint". Any other name falls through to the search by object name, which gives nullptr
    // when nothing matches.
    if (name.startsWith(u"role:")) {
        return label_with_role(splash, name.mid(5));
    }
    return splash.findChild<QWidget*>(name);
}

} // namespace

// Each test builds its own splash and follows it from show_with_fade() through the dismissal to
// the dismissed signal, which comes only after the fade-out. State that changes at once is checked
// directly after the press, while the signal is awaited with the event loop running. The tests
// read the timer and the animations of the splash directly.
class SplashTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void press_dismisses_at_once_data();
    void press_dismisses_at_once();
    void ok_button_dismisses();
    void dismissed_once_however_often_pressed();
    void press_during_fade_in_fades_out_from_reached_opacity();
    void closes_by_itself_without_input();
    void does_not_come_back_once_dismissed();
    void info_box_credits_author_and_licence();
};

// A default QPoint is null, and QTest then presses the centre of the widget. The other rows name a
// spot in the widget's own coordinates.
void SplashTest::press_dismisses_at_once_data() {
    QTest::addColumn<QString>("target");
    QTest::addColumn<QPoint>("position");
    QTest::newRow("title") << u"role:splashTitle"_s << QPoint();
    QTest::newRow("subtitle") << u"role:splashSub"_s << QPoint();
    QTest::newRow("info box") << u"splashInfo"_s << QPoint(4, 4);
    QTest::newRow("author line") << u"role:splashMeta"_s << QPoint();
    QTest::newRow("licence line") << u"role:splashText"_s << QPoint();
    QTest::newRow("accent bar") << u"splashAccent"_s << QPoint();
    QTest::newRow("hint") << u"role:splashHint"_s << QPoint();
    QTest::newRow("empty part of the card") << u"card"_s << QPoint(20, 180);
    QTest::newRow("margin around the card") << u"margin"_s << QPoint(3, 3);
}

void SplashTest::press_dismisses_at_once() {
    QFETCH(QString, target);
    QFETCH(QPoint, position);
    StartupSplash splash;
    splash.show_with_fade();
    QVERIFY(QTest::qWaitForWindowExposed(&splash));
    QSignalSpy dismissed(&splash, &StartupSplash::dismissed);

    QWidget* widget = press_target(splash, target);
    QVERIFY(widget);
    // A press without a release: the splash has to react to the press alone.
    QTest::mousePress(widget, Qt::LeftButton, {}, position);

    // Checked before the event loop runs again, so these three changes have to happen within the
    // press itself. The auto-close timer is stopped, so it cannot start a second dismissal during
    // the fade-out.
    QVERIFY(splash._closing);
    QVERIFY(!splash.ok_button->isEnabled());
    QVERIFY(!splash._auto_close_timer->isActive());
    QTRY_COMPARE(dismissed.count(), 1);
    QVERIFY(!splash.isVisible());
}

void SplashTest::ok_button_dismisses() {
    StartupSplash splash;
    splash.show_with_fade();
    QVERIFY(QTest::qWaitForWindowExposed(&splash));
    QSignalSpy dismissed(&splash, &StartupSplash::dismissed);
    QCOMPARE(splash.ok_button->objectName(), u"splashOkButton"_s);
    QCOMPARE(splash.ok_button->text(), u"OK"_s);

    // A full click, with press and release, because a QPushButton reports clicked only on the
    // release.
    QTest::mouseClick(splash.ok_button, Qt::LeftButton);

    QVERIFY(splash._closing);
    QTRY_COMPARE(dismissed.count(), 1);
}

void SplashTest::dismissed_once_however_often_pressed() {
    StartupSplash splash;
    splash.show_with_fade();
    QVERIFY(QTest::qWaitForWindowExposed(&splash));
    QSignalSpy dismissed(&splash, &StartupSplash::dismissed);

    QTest::mousePress(label_with_role(splash, u"splashTitle"_s), Qt::LeftButton);
    // Kept to be compared after the further presses: the same pointer then shows that none of them
    // replaced the running fade-out.
    const QPropertyAnimation* fade_out = splash._fade_out;
    QVERIFY(fade_out);
    // During the fade-out: more presses, the disabled button, direct calls.
    QTest::mousePress(splash.card, Qt::LeftButton, {}, QPoint(20, 180));
    QTest::mousePress(&splash, Qt::LeftButton, {}, QPoint(3, 3));
    QTest::mouseClick(splash.ok_button, Qt::LeftButton);
    splash.dismiss();
    QCOMPARE(splash._fade_out, fade_out);

    QTRY_COMPARE(dismissed.count(), 1);
    // After it is gone as well.
    splash.dismiss();
    QTest::mousePress(splash.card, Qt::LeftButton, {}, QPoint(20, 180));
    QTest::qWait(500); // longer than a fade-out, so that a second one would have ended
    // Still one signal, so neither the call nor the press on the hidden card has emitted another.
    QCOMPARE(dismissed.count(), 1);
}

void SplashTest::press_during_fade_in_fades_out_from_reached_opacity() {
    StartupSplash splash;
    splash.show_with_fade();
    QVERIFY(splash._fade_in);
    // Hold the fade-in part-way, so the press surely falls into it.
    splash._fade_in->pause();
    // Moves the paused animation to 90 ms. The bounds below rule out both ends of the fade, since
    // a fade-out that began at full opacity could otherwise not be told from one that began at the
    // reached value.
    splash._fade_in->setCurrentTime(90);
    const qreal reached = splash.windowOpacity();
    QVERIFY2(reached > 0.1 && reached < 0.95, QByteArray::number(reached));

    QList<qreal> opacities;
    QTest::mousePress(splash.card, Qt::LeftButton, {}, QPoint(20, 180));
    QVERIFY(splash._fade_out);
    // The fade-out exists only after the press, so its values can be recorded only from here on.
    QObject::connect(splash._fade_out, &QPropertyAnimation::valueChanged, &splash,
                     [&opacities](const QVariant& value) { opacities.append(value.toReal()); });
    // Starting at 1.0 would make a half-visible splash flash up. The fade-in has to be stopped as
    // well, or two animations would set the same opacity.
    QCOMPARE(splash._fade_out->startValue().toReal(), reached);
    QCOMPARE(splash._fade_in->state(), QAbstractAnimation::Stopped);

    QSignalSpy dismissed(&splash, &StartupSplash::dismissed);
    QTRY_COMPARE(dismissed.count(), 1);
    QVERIFY(!opacities.isEmpty());
    qreal previous = reached;
    for (const qreal opacity : std::as_const(opacities)) {
        // The small tolerance allows for floating-point rounding; equal neighbouring values are
        // accepted.
        QVERIFY2(opacity <= previous + 1e-9, "the opacity went up during the fade-out");
        previous = opacity;
    }
    QCOMPARE(opacities.last(), 0.0);
}

void SplashTest::closes_by_itself_without_input() {
    StartupSplash splash;
    QSignalSpy dismissed(&splash, &StartupSplash::dismissed);
    splash.show_with_fade();
    QVERIFY(splash._auto_close_timer->isSingleShot());
    // The limit is only an upper bound for the fade-in, the waiting time and the fade-out
    // together; the check ends as soon as the signal has come.
    QTRY_COMPARE_WITH_TIMEOUT(dismissed.count(), 1, 15000);
    QVERIFY(!splash.isVisible());
}

void SplashTest::does_not_come_back_once_dismissed() {
    StartupSplash splash;
    QSignalSpy dismissed(&splash, &StartupSplash::dismissed);
    // Dismissed before it was ever shown, the splash still emits its signal, so code waiting for
    // that signal carries on. A later show_with_fade() then neither shows the splash nor starts
    // its timer.
    splash.dismiss();
    QTRY_COMPARE(dismissed.count(), 1);
    splash.show_with_fade();
    QVERIFY(!splash.isVisible());
    QVERIFY(!splash._auto_close_timer->isActive());
}

void SplashTest::info_box_credits_author_and_licence() {
    StartupSplash splash;
    const auto* info = splash.findChild<QFrame*>(u"splashInfo"_s);
    QVERIFY(info);
    // Several labels may share the role "splashMeta"; the check below expects the author in the
    // first of them.
    QStringList meta;
    QString licence;
    const auto labels = info->findChildren<QLabel*>();
    for (const QLabel* label : labels) {
        if (label->property("role") == u"splashMeta"_s) {
            meta.append(label->text());
        } else if (label->property("role") == u"splashText"_s) {
            licence = label->text();
        }
    }
    QVERIFY2(!meta.isEmpty() && meta.first().contains(u"Lindora-Team"_s),
             qPrintable(meta.join(u'|')));
    QVERIFY(licence.contains(u"MIT"_s));
}

LINDORA_GUI_TEST_MAIN(SplashTest)
#include "test_gui_splash.moc"
