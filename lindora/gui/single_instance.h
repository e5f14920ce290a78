#pragma once

#include <QObject>
#include <QString>

class QLocalServer;

namespace lindora {

// One desktop interface per user and data folder. A later start hands over to the running one
// through a local socket that only the same user can reach, and then ends.
class SingleInstance : public QObject {
    Q_OBJECT

public:
    // data_dir: the data folder that the interface works on.
    explicit SingleInstance(const QString& data_dir, QObject* parent = nullptr);
    ~SingleInstance() override;

    enum class Start { First, HandedOver };
    // Asks a running interface for the same data folder to open its window (show_window) or
    // just finds it; HandedOver then. Otherwise listens for later starts and returns First,
    // also when it cannot listen (the interface then runs without the guard).
    Start start(bool show_window);

    // Whether start() listens now.
    bool is_listening() const;
    const QString& server_name() const { return name_; }
    // Whether a later start asked this interface to quit (also before anyone listened to
    // quit_requested).
    bool quit_was_requested() const { return quit_requested_; }

Q_SIGNALS:
    // A later start asked for the window.
    void show_requested();
    // A later start (lindora --quit, the uninstaller) asked the interface to end.
    void quit_requested();

private:
    bool _hand_over(bool show_window) const;
    bool _listen();
    void _accept();

    QString name_;
    QLocalServer* server_ = nullptr;
    bool quit_requested_ = false;
};

enum class QuitOutcome { NotRunning, Ended, StillRunning };
// Asks a running interface for data_dir to quit and waits up to wait_ms for it to end.
// Needs an application object for the socket.
QuitOutcome request_quit(const QString& data_dir, int wait_ms);

// The socket's name for data_dir and the current user: the same for every spelling of the
// folder that leads to the same place. Off Windows a path in the user's runtime folder when
// it is the user's own with mode 0700, else in a folder of mode 0700 inside the data folder;
// empty when neither can be had (start() then runs without the guard). A socket or folder
// that another user owns is never used.
QString single_instance_name(const QString& data_dir);

} // namespace lindora
