#pragma once

#include <QWidget>

class QFrame;
class QPropertyAnimation;
class QPushButton;
class QTimer;

namespace lindora {

// The frameless card shown while the main window is built. It dismisses itself after a short
// while, or at once on "OK" or a press anywhere on the card, and then reports dismissed.
class StartupSplash : public QWidget {
    Q_OBJECT

public:
    StartupSplash();
    ~StartupSplash() override;

    // Centres, shows and fades in the splash and starts the automatic dismissal.
    void show_with_fade();
    // Starts the fade-out; later calls do nothing.
    void dismiss();

    bool eventFilter(QObject* watched, QEvent* event) override;

    // True once dismissed has been emitted.
    bool is_dismissed() const { return _dismissed; }

    bool _closing = false;
    bool _dismissed = false;
    QPropertyAnimation* _fade_in = nullptr;
    QPropertyAnimation* _fade_out = nullptr;
    QTimer* _auto_close_timer = nullptr;
    QFrame* card = nullptr;
    QPushButton* ok_button = nullptr;

Q_SIGNALS:
    // Emitted once, when the fade-out has finished.
    void dismissed();

protected:
    void mousePressEvent(QMouseEvent* event) override;
    // Enter, Space and Escape dismiss, as "OK drücken" promises.
    void keyPressEvent(QKeyEvent* event) override;

private:
    void _center_on_screen();
    void _finish();
};

} // namespace lindora
