/*
 * Builds a fixed-size card and takes it from invisible to shown to gone, driven by two opacity
 * animations and one timer. Timer, button, mouse and keys all end in the same dismissal, and a
 * flag that is never reset lets only the first of them through. The end is asynchronous: the
 * fade-out has to finish before the dismissed signal goes out and the window closes. Both fades
 * and the timer therefore need a running event loop.
 */
#include "lindora/gui/splash.h"

#include "lindora/gui/constants.h"
#include "lindora/gui/widgets.h"

#include <QEvent>
#include <QFrame>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QIcon>
#include <QKeyEvent>
#include <QLabel>
#include <QMouseEvent>
#include <QPixmap>
#include <QPropertyAnimation>
#include <QPushButton>
#include <QScreen>
#include <QTimer>
#include <QVBoxLayout>

using namespace Qt::StringLiterals;

namespace lindora {

namespace {

constexpr int FADE_IN_MS = 260;
constexpr int FADE_OUT_MS = 320;
// Counted from the start of the fade-in, so the card stands at full opacity for about 2600 - 260 =
// 2340 ms, and an untouched splash is gone after roughly 2600 + 320 = 2920 ms.
constexpr int AUTO_CLOSE_MS = 2600;

} // namespace

// Only builds the widgets and wires the dismissal; the window stays hidden and the timer idle
// until show_with_fade().
StartupSplash::StartupSplash() : QWidget(nullptr) {
    setWindowFlags(Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint | Qt::SplashScreen);
    // The margin around the card's rounded corners stays transparent.
    setAttribute(Qt::WA_TranslucentBackground);
    setWindowTitle(APP_DISPLAY_NAME);
    if (const QPixmap icon = app_icon_pixmap(); !icon.isNull()) {
        setWindowIcon(QIcon(icon));
    }
    setFixedSize(680, 380);
    // Starts at zero so that the window does not flash at full opacity before the fade-in takes
    // over.
    setWindowOpacity(0.0);

    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(10, 10, 10, 10);

    card = new QFrame(this);
    card->setObjectName(u"splashCard"_s);
    outer->addWidget(card);

    auto* layout = new QVBoxLayout(card);
    layout->setContentsMargins(34, 30, 34, 28);
    layout->setSpacing(18);

    auto* top_row = new QHBoxLayout;
    top_row->setSpacing(18);
    auto* logo = new QLabel(card);
    logo->setPixmap(app_logo(72));
    logo->setAccessibleName(LOGO_ACCESSIBLE_NAME);
    top_row->addWidget(logo);
    auto* title_block = new QVBoxLayout;
    title_block->setSpacing(2);
    title_block->addWidget(make_label(APP_DISPLAY_NAME, u"splashTitle"_s, card));
    title_block->addWidget(
        make_label(u"Geburtstagskarten und automatische Erinnerungen"_s, u"splashSub"_s, card));
    top_row->addLayout(title_block, 1);
    // Title and subtitle stay together beside the logo instead of spreading over its height.
    title_block->setAlignment(Qt::AlignVCenter);
    layout->addLayout(top_row);

    auto* info = new QFrame(card);
    info->setObjectName(u"splashInfo"_s);
    auto* info_layout = new QVBoxLayout(info);
    info_layout->setContentsMargins(16, 11, 16, 12);
    info_layout->setSpacing(3);
    info_layout->addWidget(make_label(u"Autor: "_s + APP_AUTHOR, u"splashMeta"_s, info));
    if (!APP_WEBSITE.isEmpty()) {
        info_layout->addWidget(make_label(u"Web: "_s + APP_WEBSITE, u"splashMeta"_s, info));
    }
    info_layout->addWidget(make_label(APP_LICENSE_TEXT, u"splashText"_s, info));
    layout->addWidget(info);

    auto* accent = new QFrame(card);
    accent->setObjectName(u"splashAccent"_s);
    accent->setFixedSize(92, 4);
    layout->addWidget(accent, 0, Qt::AlignLeft);

    auto* bottom_row = new QHBoxLayout;
    bottom_row->addWidget(make_label(u"Startet automatisch. OK drücken oder irgendwo klicken."_s,
                                     u"splashHint"_s, card),
                          1);
    ok_button = new QPushButton(u"OK"_s, card);
    ok_button->setObjectName(u"splashOkButton"_s);
    ok_button->setCursor(Qt::PointingHandCursor);
    ok_button->setAccessibleName(u"OK"_s);
    connect(ok_button, &QPushButton::clicked, this, &StartupSplash::dismiss);
    bottom_row->addWidget(ok_button);
    layout->addLayout(bottom_row);

    _auto_close_timer = new QTimer(this);
    _auto_close_timer->setSingleShot(true);
    connect(_auto_close_timer, &QTimer::timeout, this, &StartupSplash::dismiss);

    // A press anywhere on the card dismisses; the button keeps its own click handling.
    card->installEventFilter(this);
    // The search is recursive, so it also reaches the labels inside the info frame. It has to come
    // after the whole card is built: a child added later would have no filter.
    const auto children = card->findChildren<QWidget*>();
    for (QWidget* child : children) {
        if (child != ok_button) {
            child->installEventFilter(this);
        }
    }
}

StartupSplash::~StartupSplash() = default;

void StartupSplash::show_with_fade() {
    // Once dismissed, the splash must not come back: nothing would dismiss it a second time.
    if (_closing) {
        return;
    }
    _center_on_screen();
    show();
    raise();
    // The keys that dismiss need the keyboard focus.
    activateWindow();
    // With the focus here Space clicks the button, while keys the button ignores, such as Escape,
    // travel up to keyPressEvent().
    ok_button->setFocus(Qt::OtherFocusReason);
    _fade_in = new QPropertyAnimation(this, "windowOpacity", this);
    _fade_in->setDuration(FADE_IN_MS);
    _fade_in->setStartValue(0.0);
    _fade_in->setEndValue(1.0);
    _fade_in->setEasingCurve(QEasingCurve::OutCubic);
    _fade_in->start();
    _auto_close_timer->start(AUTO_CLOSE_MS);
}

void StartupSplash::dismiss() {
    if (_closing) {
        return;
    }
    _closing = true;
    ok_button->setEnabled(false);
    _auto_close_timer->stop();
    // A fade-in still running would fight the fade-out over the opacity.
    if (_fade_in != nullptr) {
        _fade_in->stop();
    }
    _fade_out = new QPropertyAnimation(this, "windowOpacity", this);
    _fade_out->setDuration(FADE_OUT_MS);
    // Starts from the opacity reached so far: a splash dismissed at 0.4 fades from 0.4 to 0
    // instead of jumping to full first.
    _fade_out->setStartValue(windowOpacity());
    _fade_out->setEndValue(0.0);
    _fade_out->setEasingCurve(QEasingCurve::InOutCubic);
    connect(_fade_out, &QPropertyAnimation::finished, this, &StartupSplash::_finish);
    _fade_out->start();
}

// Returning true consumes the press that dismisses. Once the fade-out runs, presses take their
// normal way, and dismiss() ignores them if they reach the splash itself.
bool StartupSplash::eventFilter(QObject* watched, QEvent* event) {
    if (event->type() == QEvent::MouseButtonPress && !_closing) {
        dismiss();
        return true;
    }
    return QWidget::eventFilter(watched, event);
}

// Gets presses that no filter consumed, such as one on the splash outside the card.
void StartupSplash::mousePressEvent(QMouseEvent* event) {
    dismiss();
    QWidget::mousePressEvent(event);
}

void StartupSplash::keyPressEvent(QKeyEvent* event) {
    switch (event->key()) {
    case Qt::Key_Return:
    case Qt::Key_Enter:
    case Qt::Key_Space:
    case Qt::Key_Escape:
        dismiss();
        event->accept();
        return;
    default:
        QWidget::keyPressEvent(event);
    }
}

// Uses the area free of taskbars and docks. For 1920 x 1040 at the origin, the 680 x 380 window
// lands at (620, 330). Without a screen the position stays as it is.
void StartupSplash::_center_on_screen() {
    const QScreen* screen = QGuiApplication::primaryScreen();
    if (screen == nullptr) {
        return;
    }
    QRect frame = geometry();
    frame.moveCenter(screen->availableGeometry().center());
    move(frame.topLeft());
}

void StartupSplash::_finish() {
    // Set before the signal so that a slot asking is_dismissed() already sees true. Such a slot
    // must not delete the splash directly, since close() and destroy() still run on it afterwards.
    _dismissed = true;
    Q_EMIT dismissed();
    close();
    // A closed window stays listed for screen readers as long as its native window lives; the
    // object itself stays with the main window.
    destroy();
}

} // namespace lindora
