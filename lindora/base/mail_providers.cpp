/*
 * Holds the table of mail providers and the lookups into it, together with the conversions between
 * an encryption setting, its stored text and its port. make_providers builds the SMTP side of each
 * row, with_mailboxes adds the IMAP side by matching ids, and mail_providers keeps the result for
 * the rest of the process. The lookups by id, sender address and host walk that one list and
 * return pointers into it, or null when nothing fits.
 */
#include "lindora/base/mail_providers.h"

using namespace Qt::StringLiterals;

namespace lindora {

namespace {

// The IMAP server of each provider, and whether it files SMTP mail in "Gesendet" itself.
struct ProviderMailbox {
    // Has to equal an id in make_providers exactly. An id without a partner there is passed over
    // without any message.
    const char16_t* id;
    const char16_t* host;
    bool files_sent_mail;
};
constexpr ProviderMailbox MAILBOXES[] = {
    {u"gmx", u"imap.gmx.net", false},
    {u"webde", u"imap.web.de", false},
    {u"t-online", u"secureimap.t-online.de", false},
    {u"ionos", u"imap.ionos.de", false},
    {u"1und1", u"imap.1und1.de", false},
    {u"strato", u"imap.strato.de", false},
    {u"posteo", u"posteo.de", false},
    {u"mailbox-org", u"imap.mailbox.org", false},
    {u"gmail", u"imap.gmail.com", true},
    {u"outlook", u"outlook.office365.com", true},
    {u"microsoft365", u"outlook.office365.com", true},
};

// Works on its own copy of the list and returns it. A provider without an entry in MAILBOXES keeps
// an empty imap_host and files_sent_mail at false, the defaults of MailProvider.
QList<MailProvider> with_mailboxes(QList<MailProvider> providers) {
    for (MailProvider& provider : providers) {
        for (const ProviderMailbox& mailbox : MAILBOXES) {
            if (provider.id == QStringView(mailbox.id)) {
                provider.imap_host = QString::fromUtf16(mailbox.host);
                provider.files_sent_mail = mailbox.files_sent_mail;
            }
        }
    }
    return providers;
}

QList<MailProvider> make_providers() {
    // Fills one provider from positional values; the two ports stand side by side as plain int,
    // STARTTLS first, so a swap would still compile. The user name rule and the IMAP port are not
    // set here and keep their defaults. Sign-in and limits come last because they have default
    // values and many rows leave them out.
    const auto row = [](QString id, QString name, QString host, int starttls_port, int ssl_port,
                        SmtpSecurity preferred, QString hint, QStringList domains,
                        ProviderSignIn sign_in = ProviderSignIn::Password,
                        ProviderSendLimits limits = {}) {
        MailProvider provider;
        provider.id = std::move(id);
        provider.name = std::move(name);
        provider.host = std::move(host);
        provider.starttls_port = starttls_port;
        provider.ssl_port = ssl_port;
        provider.preferred = preferred;
        provider.hint = std::move(hint);
        provider.domains = std::move(domains);
        provider.sign_in = sign_in;
        provider.limits = limits;
        return provider;
    };
    const SmtpSecurity starttls = SmtpSecurity::StartTls;
    const SmtpSecurity ssl = SmtpSecurity::Ssl;
    // The order counts twice: it is the order of the choice, and suggest_provider takes the first
    // row that fits. A row with an empty domain list, such as "strato", is never suggested from an
    // address and can be found only by id or host. A port of 0, as for "outlook", marks SSL/TLS as
    // not offered.
    return {
        row(u"gmx"_s, u"GMX"_s, u"mail.gmx.net"_s, 587, 465, starttls,
            u"GMX sperrt den Versand aus E-Mail-Programmen, bis Sie ihn einschalten: im "
            u"GMX-Postfach unter „Einstellungen“ → „POP3/IMAP Abruf“ „POP3 und IMAP Zugriff "
            u"erlauben“ ankreuzen. Mit Zwei-Faktor-Anmeldung brauchen Sie ein "
            u"anwendungsspezifisches Passwort. Benutzername ist die vollständige E-Mail-Adresse."_s,
            {u"gmx.de"_s, u"gmx.net"_s, u"gmx.at"_s, u"gmx.ch"_s}),
        row(u"webde"_s, u"WEB.DE"_s, u"smtp.web.de"_s, 587, 465, starttls,
            u"WEB.DE sperrt den Versand aus E-Mail-Programmen, bis Sie ihn einschalten: im "
            u"WEB.DE-Postfach unter „Einstellungen“ → „POP3/IMAP Abruf“ „POP3 und IMAP Zugriff "
            u"erlauben“ ankreuzen. Mit Zwei-Faktor-Anmeldung brauchen Sie ein "
            u"anwendungsspezifisches Passwort. Benutzername ist die vollständige E-Mail-Adresse."_s,
            {u"web.de"_s}),
        row(u"t-online"_s, u"T-Online"_s, u"securesmtp.t-online.de"_s, 587, 465, starttls,
            u"Telekom verlangt hier nicht Ihr Login-Passwort, sondern das eigene „Passwort für "
            u"E-Mail-Programme“. Sie legen es im E-Mail Center von t-online.de unter "
            u"„Einstellungen“ → „Passwörter“ an. Benutzername ist die vollständige "
            u"E-Mail-Adresse."_s,
            {u"t-online.de"_s, u"magenta.de"_s}),
        row(u"ionos"_s, u"IONOS"_s, u"smtp.ionos.de"_s, 587, 465, starttls,
            u"Benutzername ist die vollständige E-Mail-Adresse. Neue Postfächer dürfen anfangs "
            u"nur eine begrenzte Zahl Mails pro Stunde versenden; große Runden gehen erst nach "
            u"einigen Tagen ohne Sperre durch."_s,
            {u"ionos.de"_s}),
        row(u"1und1"_s, u"1&1"_s, u"smtp.1und1.de"_s, 587, 465, starttls,
            u"Benutzername ist die vollständige E-Mail-Adresse. Neue Postfächer dürfen anfangs "
            u"nur eine begrenzte Zahl Mails pro Stunde versenden; große Runden gehen erst nach "
            u"einigen Tagen ohne Sperre durch."_s,
            {u"1und1.de"_s, u"online.de"_s, u"onlinehome.de"_s}),
        row(u"strato"_s, u"Strato"_s, u"smtp.strato.de"_s, 587, 465, starttls,
            u"Benutzername ist die vollständige E-Mail-Adresse, Passwort das Passwort des "
            u"Postfachs."_s,
            {}),
        row(u"posteo"_s, u"Posteo"_s, u"posteo.de"_s, 587, 465, starttls,
            u"Der optionale erweiterte Postfachschutz von Posteo sperrt den Versand aus "
            u"E-Mail-Programmen; schalten Sie ihn unter „Einstellungen“ → „Sicherheit“ aus, "
            u"damit Lindora senden kann. Benutzername ist die vollständige E-Mail-Adresse."_s,
            {u"posteo.de"_s, u"posteo.net"_s, u"posteo.at"_s, u"posteo.ch"_s, u"posteo.org"_s,
             u"posteo.eu"_s}),
        row(u"mailbox-org"_s, u"mailbox.org"_s, u"smtp.mailbox.org"_s, 587, 465, starttls,
            u"Mit Zwei-Faktor-Anmeldung brauchen Sie ein App-Passwort, angelegt im Webportal "
            u"unter „Einstellungen“ → „Sicherheit“. Benutzername ist die vollständige "
            u"E-Mail-Adresse."_s,
            {u"mailbox.org"_s}),
        row(u"gmail"_s, u"Gmail / Google Workspace"_s, u"smtp.gmail.com"_s, 587, 465, ssl,
            u"Google lehnt das normale Passwort ab. Nötig ist ein App-Passwort (setzt die "
            u"Bestätigung in zwei Schritten voraus; im Google-Konto unter „Sicherheit“ → "
            u"„App-Passwörter“) oder die Anmeldung mit Google. Benutzername ist die vollständige "
            u"E-Mail-Adresse."_s,
            {u"gmail.com"_s, u"googlemail.com"_s}, ProviderSignIn::PasswordOrGoogle,
            ProviderSendLimits{.per_day = 400}),
        row(u"outlook"_s, u"Outlook.com / Hotmail"_s, u"smtp-mail.outlook.com"_s, 587, 0, starttls,
            u"Microsoft lehnt die Anmeldung mit Passwort seit September 2024 ab; Outlook.com und "
            u"Hotmail senden nur mit der Anmeldung mit Microsoft."_s,
            {u"outlook.*"_s, u"hotmail.*"_s, u"live.*"_s, u"msn.com"_s},
            ProviderSignIn::MicrosoftOnly, ProviderSendLimits{.per_minute = 30}),
        row(u"microsoft365"_s, u"Microsoft 365"_s, u"smtp.office365.com"_s, 587, 0, starttls,
            u"SMTP AUTH muss für das Postfach eingeschaltet sein (Microsoft 365 Admin Center → "
            u"„Benutzer“ → „Aktive Benutzer“ → Postfach → „E-Mail“ → „E-Mail-Apps verwalten“ → "
            u"„Authentifiziertes SMTP“). Bestehende Mandanten haben die Anmeldung mit Passwort "
            u"ab Ende Dezember 2026 standardmäßig aus; dann hilft die Anmeldung mit Microsoft. "
            u"Benutzername ist die vollständige E-Mail-Adresse."_s,
            {}, ProviderSignIn::PasswordOrMicrosoft, ProviderSendLimits{.per_minute = 30}),
    };
}

bool domain_matches(const QString& domain, const QString& pattern) {
    // For "hotmail.*" the stem is "hotmail.", so "hotmail.de" and "hotmail.co.uk" match.
    // "hotmail." alone is too short, and "myhotmail.de" does not begin with the stem. The
    // comparison respects letter case, so the domain must arrive in lower case.
    if (pattern.endsWith(u".*"_s)) {
        const QStringView stem = QStringView(pattern).chopped(1); // keeps the dot
        return domain.size() > stem.size() && domain.startsWith(stem);
    }
    return domain == pattern;
}

} // namespace

std::optional<SmtpSecurity> parse_smtp_security(QStringView value) {
    const QString text = value.trimmed().toString().toLower();
    // A missing setting and an explicit "starttls" end in the same value, so the caller cannot
    // tell them apart.
    if (text.isEmpty() || text == u"starttls"_s)
        return SmtpSecurity::StartTls;
    if (text == u"ssl"_s)
        return SmtpSecurity::Ssl;
    if (text == u"none"_s)
        return SmtpSecurity::None;
    return std::nullopt;
}

QString smtp_security_value(SmtpSecurity security) {
    switch (security) {
    case SmtpSecurity::StartTls:
        return u"starttls"_s;
    case SmtpSecurity::Ssl:
        return u"ssl"_s;
    // Leaves the switch for the return at the end, which also gives the function a result on every
    // path.
    case SmtpSecurity::None:
        break;
    }
    return u"none"_s;
}

int default_port(SmtpSecurity security) {
    switch (security) {
    case SmtpSecurity::StartTls:
        return 587;
    case SmtpSecurity::Ssl:
        return 465;
    case SmtpSecurity::None:
        break;
    }
    return 25;
}

// Asks default_port for each security, so the numbers stand in one place. A new security has to be
// added to the list in this loop as well.
bool is_default_port(int port) {
    for (const SmtpSecurity security :
         {SmtpSecurity::StartTls, SmtpSecurity::Ssl, SmtpSecurity::None})
        if (default_port(security) == port)
            return true;
    return false;
}

const QList<MailProvider>& mail_providers() {
    // Built at the first call and constant from then on; C++ guarantees that concurrent first
    // calls build it once. The pointers returned by the lookups below depend on this list staying
    // in place.
    static const QList<MailProvider> providers = with_mailboxes(make_providers());
    return providers;
}

// The id is compared as it is, without trimming or a change of letter case. The pointer belongs to
// the shared list, so the caller must not delete it.
const MailProvider* provider_by_id(QStringView id) {
    for (const MailProvider& provider : mail_providers()) {
        if (provider.id == id)
            return &provider;
    }
    return nullptr;
}

const MailProvider* suggest_provider(QStringView sender_email) {
    const QString address = sender_email.trimmed().toString().toLower();
    const qsizetype at = address.lastIndexOf(u'@');
    if (at < 0)
        return nullptr;
    const QString domain = address.mid(at + 1);
    if (domain.isEmpty())
        return nullptr;
    // Rows are tried in table order and the patterns of a row in their own order; the first match
    // ends the search.
    for (const MailProvider& provider : mail_providers()) {
        for (const QString& pattern : provider.domains) {
            if (domain_matches(domain, pattern))
                return &provider;
        }
    }
    return nullptr;
}

// Compares with the SMTP host only: "smtp.gmail.com" finds "gmail", while "imap.gmail.com" finds
// nothing. The host must match in full, and an empty text fits no row.
const MailProvider* provider_by_host(QStringView host) {
    const QString name = host.trimmed().toString().toLower();
    for (const MailProvider& provider : mail_providers()) {
        if (provider.host == name)
            return &provider;
    }
    return nullptr;
}

// Unlike default_port, this gives the port from the provider's row. SSL/TLS for "outlook" gives 0,
// and so does None for every provider, since the table has no port without encryption. Callers
// have to check for 0 before using the result as a port.
int provider_port(const MailProvider& provider, SmtpSecurity security) {
    switch (security) {
    case SmtpSecurity::StartTls:
        return provider.starttls_port;
    case SmtpSecurity::Ssl:
        return provider.ssl_port;
    case SmtpSecurity::None:
        break;
    }
    return 0;
}

} // namespace lindora
