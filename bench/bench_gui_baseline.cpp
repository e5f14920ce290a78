// The baseline of the start-up benchmark: a bare Qt Widgets program with an empty main window
// and a tray icon, which reports its resident memory once its event loop is first idle.

#include <QApplication>
#include <QFile>
#include <QIcon>
#include <QMainWindow>
#include <QPixmap>
#include <QSystemTrayIcon>
#include <QTimer>
#include <cstdio>

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    QApplication::setQuitOnLastWindowClosed(false);
    QMainWindow window;
    window.resize(1140, 720);
    QPixmap pixmap(32, 32);
    pixmap.fill(Qt::darkGreen);
    const QIcon icon(pixmap);
    QSystemTrayIcon tray(icon);
    if (QSystemTrayIcon::isSystemTrayAvailable()) {
        tray.show();
    }
    QTimer::singleShot(0, &app, [] {
        long rss = 0;
        QFile status(QStringLiteral("/proc/self/status"));
        if (status.open(QIODevice::ReadOnly | QIODevice::Text)) {
            // /proc files report size 0, so read them whole rather than by atEnd().
            for (const QByteArray& line : status.readAll().split('\n')) {
                if (line.startsWith("VmRSS:")) {
                    rss = line.mid(6).trimmed().split(' ').value(0).toLong();
                }
            }
        }
        std::printf("idle rss_kib=%ld\n", rss);
        std::fflush(stdout);
        QCoreApplication::exit(0);
    });
    return QApplication::exec();
}
