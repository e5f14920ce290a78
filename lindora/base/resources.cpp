#include "lindora/base/resources.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>

#ifdef _WIN32
#include <vector>
#include <windows.h>
#elif defined(__linux__)
#include <limits.h>
#include <unistd.h>
#include <vector>
#endif

using namespace Qt::StringLiterals;

namespace lindora {

namespace {

// The folder of the running executable, also before (or without) an application object:
// the command line and the tests look up resources without one.
QString executable_dir() {
    if (QCoreApplication::instance() != nullptr) {
        return QCoreApplication::applicationDirPath();
    }
#ifdef _WIN32
    std::vector<wchar_t> buffer(MAX_PATH);
    for (;;) {
        const DWORD length =
            ::GetModuleFileNameW(nullptr, buffer.data(), static_cast<DWORD>(buffer.size()));
        if (length == 0) {
            break;
        }
        if (length < buffer.size()) {
            const QString file = QString::fromWCharArray(buffer.data(), static_cast<int>(length));
            return QFileInfo(QDir::fromNativeSeparators(file)).absolutePath();
        }
        buffer.resize(buffer.size() * 2);
    }
#elif defined(__linux__)
    std::vector<char> buffer(PATH_MAX);
    for (;;) {
        const ssize_t length = ::readlink("/proc/self/exe", buffer.data(), buffer.size());
        if (length < 0) {
            break;
        }
        if (static_cast<size_t>(length) < buffer.size()) {
            const QString file = QFile::decodeName(QByteArray(buffer.data(), length));
            return QFileInfo(file).absolutePath();
        }
        buffer.resize(buffer.size() * 2);
    }
#endif
    // Last resort: the working folder, where a portable copy is usually started from.
    return QDir::currentPath();
}

} // namespace

QString resource_path(const QStringList& parts) {
    const auto below = [&parts](QString path) {
        for (const QString& part : parts) {
            if (!path.endsWith(u'/')) {
                path += u'/';
            }
            path += part;
        }
        return path;
    };
    const QString dir = executable_dir();
    const QString beside = below(dir);
#ifndef _WIN32
    // Installed on Linux the program is in <prefix>/bin and its data in <prefix>/share/lindora.
    if (!QFileInfo::exists(beside) && QFileInfo(dir).fileName() == u"bin"_s) {
        const QString shared = below(QFileInfo(dir).path() + u"/share/lindora"_s);
        if (QFileInfo::exists(shared)) {
            return shared;
        }
    }
#endif
    return beside;
}

} // namespace lindora
