#include "lindora/gui/appearance.h"

#include <QApplication>
#include <QEvent>
#include <QScopedValueRollback>
#include <QTimer>

#ifdef Q_OS_WIN
#include "lindora/platform/windows/look.h"
#endif

using namespace Qt::StringLiterals;

namespace lindora {

namespace {

AppearanceFollower* current_follower = nullptr;

#ifndef Q_OS_WIN
bool palette_is_dark(const QPalette& palette) {
    // A platform theme that follows a dark colour scheme gives dark windows with light text.
    return palette.color(QPalette::Window).lightness() <
           palette.color(QPalette::WindowText).lightness();
}
#endif

} // namespace

Appearance choose_appearance(const QString& preference, SystemLook look) {
    if (look.high_contrast) {
        return Appearance::HighContrast;
    }
    if (preference == u"light"_s) {
        return Appearance::Light;
    }
    if (preference == u"dark"_s) {
        return Appearance::Dark;
    }
    return look.dark ? Appearance::Dark : Appearance::Light;
}

void apply_appearance(QApplication& app, Appearance appearance, const QPalette& system) {
    QApplication::setPalette(app_palette(appearance, system));
    app.setStyleSheet(app_style(appearance));
}

AppearanceFollower::AppearanceFollower(QApplication& app, const QString& preference)
    : app_(app), preference_(preference) {
    current_follower = this;
    // The palette the platform gives before the program sets its own.
    system_palette_ = QGuiApplication::palette();
    look_ = read_system();
    apply(true);
    app_.installEventFilter(this);
    app_.installNativeEventFilter(this);
}

AppearanceFollower::~AppearanceFollower() {
    app_.removeNativeEventFilter(this);
    if (current_follower == this) {
        current_follower = nullptr;
    }
}

AppearanceFollower* AppearanceFollower::instance() {
    return current_follower;
}

void AppearanceFollower::set_preference(const QString& preference) {
    preference_ = preference;
    apply(false);
}

SystemLook AppearanceFollower::read_system() {
#ifdef Q_OS_WIN
    return {platform::windows::apps_use_dark_theme(), platform::windows::high_contrast_on()};
#else
    return {palette_is_dark(system_palette_), false};
#endif
}

void AppearanceFollower::refresh() {
    refresh_queued_ = false;
    // The platform theme's palette as it is now: the program's own set aside for a moment.
    {
        const QScopedValueRollback guard(applying_, true);
        QApplication::setPalette(QPalette());
        system_palette_ = QGuiApplication::palette();
    }
    look_ = read_system();
    apply(true);
}

void AppearanceFollower::apply(bool force) {
    const Appearance wanted = choose_appearance(preference_, look_);
    if (!force && wanted == appearance_) {
        return;
    }
    const QScopedValueRollback guard(applying_, true);
    appearance_ = wanted;
    apply_appearance(app_, wanted, system_palette_);
    Q_EMIT appearance_changed(wanted);
}

bool AppearanceFollower::nativeEventFilter(const QByteArray& type, void* message, qintptr*) {
#ifdef Q_OS_WIN
    if (type == "windows_generic_MSG" && platform::windows::is_look_change_message(message) &&
        !refresh_queued_) {
        refresh_queued_ = true;
        // After Qt has taken in the change itself; several messages come at once.
        QTimer::singleShot(200, this, [this] {
            const SystemLook before = look_;
            const SystemLook now = read_system();
            refresh_queued_ = false;
            if (!(now == before)) {
                refresh();
            }
        });
    }
#else
    Q_UNUSED(type);
    Q_UNUSED(message);
#endif
    return false;
}

bool AppearanceFollower::eventFilter(QObject* watched, QEvent* event) {
#ifndef Q_OS_WIN
    // The platform theme announces a new colour scheme to every window; one look suffices.
    if (event->type() == QEvent::ThemeChange && !applying_ && !refresh_queued_) {
        refresh_queued_ = true;
        QTimer::singleShot(0, this, [this] { refresh(); });
    }
#endif
    return QObject::eventFilter(watched, event);
}

} // namespace lindora
