#pragma once

#include <QString>
#include <QStringList>
#include <QtGlobal>

namespace lindora::test {

// A program of the host system (the Python SMTP fixture) as a test starts it. Under Wine a
// Windows process cannot exchange pipes with a Linux one; there scripts/windows/test.sh sets
// LINDORA_HOST_BRIDGE to a Windows program that takes the pipes and relays input, output and
// exit status to the Linux side (tests/wine/host_bridge.*). Elsewhere the command is unchanged.
struct HostCommand {
    QString program;
    QStringList arguments;
};

inline HostCommand host_command(const QString& program, const QStringList& arguments) {
#ifdef Q_OS_WIN
    const QString bridge = qEnvironmentVariable("LINDORA_HOST_BRIDGE");
    if (!bridge.isEmpty()) {
        return {bridge, QStringList{program} + arguments};
    }
#endif
    return {program, arguments};
}

} // namespace lindora::test
