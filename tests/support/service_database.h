#pragma once

// The run tests' database file: opened as a run opens it, settings written one commit each,
// and the SMTP settings of a test server on 127.0.0.1. A test class derives from it and sets
// db_path_ before its first case.

#include "lindora/db/connection.h"
#include "lindora/db/stores.h"

#include <QList>
#include <QString>
#include <utility>

namespace lindora::test {

class ServiceDatabase {
protected:
    ClosingConnection open() const {
        ClosingConnection conn = lindora::connect(db_path_);
        init_db(conn);
        return conn;
    }

    void set(const QList<std::pair<QString, QString>>& values) const {
        ClosingConnection conn = open();
        SettingsRepository repo(conn);
        for (const auto& [key, value] : values)
            repo.set(key, value);
    }

    // The test server without encryption or login, and a sender address.
    void use_server(quint16 port) const {
        set({{QStringLiteral("smtp_host"), QStringLiteral("127.0.0.1")},
             {QStringLiteral("smtp_port"), QString::number(port)},
             {QStringLiteral("smtp_security"), QStringLiteral("none")},
             {QStringLiteral("sender_email"), QStringLiteral("verein@example.org")}});
    }

    QString db_path_;
};

} // namespace lindora::test
