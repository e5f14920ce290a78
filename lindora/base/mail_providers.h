#pragma once

#include <QList>
#include <QString>
#include <QStringList>
#include <QStringView>
#include <optional>

namespace lindora {

// How the connection to the SMTP server is protected; stored as "starttls", "ssl", "none".
enum class SmtpSecurity { StartTls, Ssl, None };

// The one reading of a stored `smtp_security` text, for the mailer and the options page alike:
// blanks around it and letter case do not count; the empty text is the default STARTTLS;
// only an explicit "none" means no encryption. Anything else is no value: the mailer refuses
// it before connecting, so that no stray spelling sends the password in clear.
std::optional<SmtpSecurity> parse_smtp_security(QStringView value);
// The stored text of a security value.
QString smtp_security_value(SmtpSecurity security);

// The port that goes with a security: 587 for STARTTLS, 465 for SSL/TLS, 25 without.
int default_port(SmtpSecurity security);
// True when port is the default port of some security (25, 465 or 587): a port the user has
// not chosen on purpose, which may follow a change of the encryption.
bool is_default_port(int port);

// Which sign-in a provider allows besides (or instead of) the password.
enum class ProviderSignIn {
    Password,            // user name and password (or an app password)
    PasswordOrGoogle,    // password (app password) or Google sign-in
    PasswordOrMicrosoft, // password while the provider still allows it, or Microsoft sign-in
    MicrosoftOnly        // password login refused: Microsoft sign-in only
};

// What a provider lets one account send; 0 where nothing is known.
struct ProviderSendLimits {
    int per_day = 0;
    int per_hour = 0;
    int per_minute = 0;
    bool operator==(const ProviderSendLimits&) const = default;
};

// One row of the provider table: the facts that set up an account with it.
struct MailProvider {
    QString id;            // stable key, e.g. "gmx"
    QString name;          // shown in the choice, German
    QString host;          // submission server
    int starttls_port = 0; // 0: not offered
    int ssl_port = 0;      // 0: not offered
    SmtpSecurity preferred = SmtpSecurity::StartTls;
    bool username_is_address = true; // the user name is the full mail address
    QString hint;                    // its catch, with where to switch it on, German
    // Domains of sender addresses that suggest it; "hotmail.*" stands for every domain that
    // begins with "hotmail.".
    QStringList domains;
    ProviderSignIn sign_in = ProviderSignIn::Password;
    ProviderSendLimits limits;
    // The mailbox over IMAP (implicit TLS), for the copies in the sent folder.
    QString imap_host;
    int imap_port = 993;
    // The provider files mail submitted over SMTP in the sent folder itself: no copy needed.
    bool files_sent_mail = false;
};

// Every known provider in the order the choice shows them.
const QList<MailProvider>& mail_providers();
// The provider with this id; nothing for an unknown id.
const MailProvider* provider_by_id(QStringView id);
// The provider that a sender address's domain suggests (letter case and blanks around it do
// not count); nothing when the domain is not a provider's or there is no domain.
const MailProvider* suggest_provider(QStringView sender_email);
// The provider whose server this host is (letter case and blanks do not count).
const MailProvider* provider_by_host(QStringView host);
// The port of a provider for a security; 0 when the provider does not offer it.
int provider_port(const MailProvider& provider, SmtpSecurity security);

} // namespace lindora
