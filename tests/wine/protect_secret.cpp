// Prints the stored form of a password as this Windows user's program writes it
// (protect_secret), for the end-to-end run to put into a database.
#include "lindora/security/security.h"

#include <QCoreApplication>
#include <QStringList>
#include <cstdio>
#include <exception>

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    const QStringList args = QCoreApplication::arguments();
    if (args.size() != 2) {
        std::fputs("usage: wine_protect_secret PASSWORD\n", stderr);
        return 2;
    }
    try {
        const QByteArray stored = lindora::protect_secret(args.at(1)).toUtf8();
        std::fwrite(stored.constData(), 1, static_cast<size_t>(stored.size()), stdout);
        std::fputs("\n", stdout);
        return 0;
    } catch (const std::exception& error) {
        std::fprintf(stderr, "%s\n", error.what());
        return 1;
    }
}
