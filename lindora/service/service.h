#pragma once

#include "lindora/mailer/message.h"
#include "lindora/settings.h"

#include <QDate>
#include <QString>

#include <functional>
#include <memory>

namespace lindora {

struct RunResult {
    int due_members = 0;
    int sent = 0;
    int skipped = 0;
    int failed = 0;
    bool dry_run = false;
    bool paused = false;
    bool operator==(const RunResult&) const = default;
};

using MailerFactory = std::function<std::unique_ptr<MailSender>(const SmtpSettings&)>;

class LindoraService {
public:
    // Empty path: database_path(); empty factory: SmtpMailer.
    explicit LindoraService(QString db_path = QString(), MailerFactory mailer_factory = {});

    RunResult run(QDate check_date = QDate(), bool dry_run = false, bool force = false,
                  bool respect_pause = false);
    RunResult send_direct_cards(QDate check_date = QDate(), bool dry_run = false,
                                bool force = false, bool respect_pause = false);
    void send_test(const QString& recipient);

    const QString& db_path() const { return db_path_; }

private:
    QString db_path_;
    MailerFactory mailer_factory_;
};

} // namespace lindora
