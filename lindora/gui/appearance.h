#pragma once

#include "lindora/gui/style.h"

#include <QAbstractNativeEventFilter>
#include <QObject>
#include <QPalette>
#include <QString>

class QApplication;

namespace lindora {

// What the system asks for: a dark look, high contrast.
struct SystemLook {
    bool dark = false;
    bool high_contrast = false;
    bool operator==(const SystemLook&) const = default;
};

// The setting "appearance": "system" (follow the system), "light" or "dark". High contrast
// wins over all three: who turns it on needs it.
Appearance choose_appearance(const QString& preference, SystemLook look);

// Sets the sheet and the palette of an appearance on the application.
void apply_appearance(QApplication& app, Appearance appearance, const QPalette& system);

// Follows the system's look while the interface runs: at start and whenever it changes
// (Windows: AppsUseLightTheme and high contrast; elsewhere: the platform theme's palette,
// where the desktop's colour scheme reaches it). One per application.
class AppearanceFollower : public QObject, public QAbstractNativeEventFilter {
    Q_OBJECT

public:
    explicit AppearanceFollower(QApplication& app, const QString& preference);
    ~AppearanceFollower() override;
    AppearanceFollower(const AppearanceFollower&) = delete;
    AppearanceFollower& operator=(const AppearanceFollower&) = delete;

    // The follower of the running interface, or null.
    static AppearanceFollower* instance();

    void set_preference(const QString& preference);
    Appearance appearance() const { return appearance_; }
    // Looks at the system again and applies what it asks for, if that changed.
    void refresh();

    bool nativeEventFilter(const QByteArray& type, void* message, qintptr* result) override;

Q_SIGNALS:
    void appearance_changed(Appearance appearance);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    SystemLook read_system();
    void apply(bool force);

    QApplication& app_;
    QString preference_;
    QPalette system_palette_;
    SystemLook look_;
    Appearance appearance_ = Appearance::Light;
    bool refresh_queued_ = false;
    bool applying_ = false;
};

} // namespace lindora
