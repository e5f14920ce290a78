/*
 * Turns what an SMTP dialogue knew at its failure into one German explanation with advice, or into
 * an empty string when nothing fits. explain_smtp_failure asks the sources in a fixed order:
 * certificate errors, the server's reply, the lack of STARTTLS, the socket error and last the
 * timeouts. The first that applies decides, so a vague socket error cannot hide a precise cause.
 * explain_tls can add up several problems, while explain_reply picks a single one.
 * explained_failure_text then joins the result with the original message.
 */
#include "lindora/mailer/failure.h"

#include <QRegularExpression>
#include <algorithm>

using namespace Qt::StringLiterals;

namespace lindora {

namespace {

using Stage = SmtpFailure::Stage;

// The enhanced status code at the start of a reply text ("5.7.8 Error: ..."), or empty.
QString enhanced_code(const QString& text) {
    // Anchored at the start, so that a version number or an IP address later in the reply is not
    // taken for a status code. The word boundary refuses overlong parts: "5.7.139 Error" gives
    // "5.7.139", "5.7.1390 Error" gives nothing.
    static const QRegularExpression code(u"^\\s*([245]\\.\\d{1,3}\\.\\d{1,3})\\b"_s);
    const QRegularExpressionMatch match = code.match(text);
    return match.hasMatch() ? match.captured(1) : QString();
}

// Ignores case, so that a server's "Basic Authentication is disabled" is found as well.
bool mentions(const QString& text, QStringView word) {
    return text.contains(word, Qt::CaseInsensitive);
}

// A whole sentence with its full stop, because the messages for missing STARTTLS and a refused
// connection continue after it.
QString port_advice() {
    return u"Üblich sind Port 587 mit „STARTTLS (empfohlen)“ oder Port 465 mit „SSL/TLS“."_s;
}

// The platform is chosen at compile time. explain_tls puts the space before this text, so it
// brings none of its own.
QString untrusted_certificate_advice() {
#ifdef Q_OS_WIN
    return u"Gehört der Server dem Verein und hat er ein Zertifikat einer eigenen "
           u"Zertifizierungsstelle, vertrauen Sie dieser Stelle für Ihr Windows-Konto: "
           u"Zertifikatsdatei der Zertifizierungsstelle (.crt oder .cer) doppelklicken → "
           u"„Zertifikat installieren…“ → „Aktueller Benutzer“ → „Alle Zertifikate in folgendem "
           u"Speicher speichern“ → „Vertrauenswürdige Stammzertifizierungsstellen“ → "
           u"„Fertig stellen“; danach Lindora neu starten. Fragen Sie im Zweifel den, der den "
           u"Server betreut, und installieren Sie nie ein Zertifikat unbekannter Herkunft."_s;
#else
    // The Linux steps here: the Windows ones mean nothing on this system.
    return u"Gehört der Server dem Verein und hat er ein Zertifikat einer eigenen "
           u"Zertifizierungsstelle, nehmen Sie deren Zertifikat in den Zertifikatsspeicher des "
           u"Systems auf (unter Debian und Ubuntu: die Datei als .crt nach "
           u"/usr/local/share/ca-certificates kopieren und „sudo update-ca-certificates“ "
           u"ausführen); danach Lindora neu starten. Fragen Sie im Zweifel den, der den Server "
           u"betreut, und installieren Sie nie ein Zertifikat unbekannter Herkunft."_s;
#endif
}

// Errors that mean the chain leads to no issuer this computer knows. A wrong host name and a wrong
// date are left out, since explain_tls has other advice for them.
bool is_untrusted(QSslError::SslError error) {
    switch (error) {
    case QSslError::SelfSignedCertificate:
    case QSslError::SelfSignedCertificateInChain:
    case QSslError::UnableToGetLocalIssuerCertificate:
    case QSslError::UnableToGetIssuerCertificate:
    case QSslError::UnableToVerifyFirstCertificate:
    case QSslError::CertificateUntrusted:
    case QSslError::InvalidCaCertificate:
        return true;
    default:
        return false;
    }
}

// One certificate can have several problems: an expired one for another host yields both
// paragraphs, joined by a space. The result is empty when the list holds only errors not handled
// here, and explain_smtp_failure then goes on to its next source.
QString explain_tls(const SmtpFailure& failure) {
    QStringList parts;
    if (failure.tls_errors.contains(QSslError::HostNameMismatch)) {
        // Two names a.example and b.example become „a.example“, „b.example“; the outer quotation
        // marks are added around the joined list.
        const QString names = failure.certificate_names.isEmpty()
                                  ? u"keinen Namen"_s
                                  : u"„"_s + failure.certificate_names.join(u"“, „"_s) + u"“"_s;
        // Both values go into a single arg call, so a "%2" inside the host would not be taken for
        // a place marker.
        parts.append(
            u"Das Zertifikat des Servers gilt nicht für „%1“, sondern für %2. Tragen "
            u"Sie als SMTP-Host den Namen ein, der im Zertifikat steht (meist der vom "
            u"Anbieter genannte Servername, keine IP-Adresse)."_s.arg(failure.host, names));
    }
    // One broken chain often reports several of these errors at once; any_of gives the long advice
    // just once.
    if (std::any_of(failure.tls_errors.cbegin(), failure.tls_errors.cend(), is_untrusted)) {
        parts.append(u"Dem Zertifikat des Servers wird nicht vertraut: Es ist selbst "
                     u"ausgestellt oder stammt von einer privaten Zertifizierungsstelle, die "
                     u"dieser Computer nicht kennt. Die Verbindung wäre dann nicht sicher vor "
                     u"Mithörern, deshalb sendet Lindora nicht."_s +
                     u' ' + untrusted_certificate_advice());
    }
    // Both errors share a text because a wrong clock on this computer can cause either.
    if (failure.tls_errors.contains(QSslError::CertificateExpired) ||
        failure.tls_errors.contains(QSslError::CertificateNotYetValid)) {
        parts.append(u"Das Zertifikat des Servers ist abgelaufen oder noch nicht gültig. "
                     u"Prüfen Sie Datum und Uhrzeit dieses Computers; stimmen sie, muss der "
                     u"Betreiber des Servers das Zertifikat erneuern."_s);
    }
    return parts.join(u' ');
}

// The checks run from the special to the general, and the first hit returns. An empty result means
// that the server's own words have to do.
QString explain_reply(const SmtpFailure& failure) {
    const QString& text = failure.reply_text;
    const QString enhanced = enhanced_code(text);
    const int code = failure.reply_code;

    // Microsoft answers a password login it does not allow in its own words.
    if (enhanced == u"5.7.139"_s || enhanced == u"5.7.57"_s ||
        mentions(text, u"SmtpClientAuthentication is disabled") ||
        mentions(text, u"basic authentication is disabled")) {
        // Decided before the login check below: a 535 reply that starts with 5.7.139 would
        // otherwise get the general advice on username and password.
        QString explanation =
            u"Microsoft lässt für dieses Postfach keinen Versand mit Benutzername und Passwort "
            u"zu. Bei Microsoft 365 muss ein Administrator „Authentifiziertes SMTP“ für das "
            u"Postfach einschalten (Microsoft 365 Admin Center → „Benutzer“ → „Aktive "
            u"Benutzer“ → Postfach → „E-Mail“ → „E-Mail-Apps verwalten“); Outlook.com und "
            u"Hotmail senden nur noch mit der Anmeldung mit Microsoft."_s;
        if (!failure.has_username)
            explanation += u" Ohne Benutzername meldet sich Lindora gar nicht an: Tragen Sie "
                           u"Benutzername und Passwort ein."_s;
        return explanation;
    }

    // During the login any reply code counts; at another stage only 535 and 534 do, as when a
    // server refuses MAIL FROM with 535.
    if (failure.stage == Stage::Login || code == 535 || code == 534) {
        QString explanation;
        if (enhanced == u"5.7.9"_s || mentions(text, u"application-specific password")) {
            explanation = u"Der Server verlangt ein App-Passwort statt des normalen Passworts. "
                          u"Legen Sie beim Anbieter ein App-Passwort (auch "
                          u"„anwendungsspezifisches Passwort“) an und tragen Sie es als Passwort "
                          u"ein."_s;
        } else {
            explanation = u"Der Server hat die Anmeldung abgelehnt. Prüfen Sie Benutzername "
                          u"(meist die vollständige E-Mail-Adresse) und Passwort. Viele Anbieter "
                          u"verlangen ein eigenes App-Passwort für E-Mail-Programme oder lassen "
                          u"den Zugang erst zu, wenn Sie ihn in den Einstellungen des Postfachs "
                          u"einschalten."_s;
        }
        // A provider known by its host adds its name and hint, as in "Name: hint"; for other hosts
        // the text stays as it is.
        if (const MailProvider* provider = provider_by_host(failure.host))
            explanation += u' ' + provider->name + u": "_s + provider->hint;
        return explanation;
    }

    // The code alone is not enough, since 530 can also ask for a login; the reply must name
    // STARTTLS too.
    if (code == 530 && mentions(text, u"STARTTLS"))
        return u"Der Server verlangt eine verschlüsselte Verbindung. Wählen Sie bei "
               u"„Verschlüsselung“ „STARTTLS (empfohlen)“ (Port 587) oder „SSL/TLS“ "
               u"(Port 465)."_s;

    if (code == 552 || enhanced == u"5.3.4"_s) {
        // At RCPT TO a 552 with 5.2.2 gets no explanation, while 5.3.4 still means the size. A 552
        // at the Data stage gets the size advice with or without an enhanced code.
        if (failure.stage == Stage::Recipient && enhanced != u"5.3.4"_s)
            return QString(); // a full mailbox of that recipient
        return u"Die Mail ist dem Server zu groß. Verkleinern Sie das Bild der Grußkarte "
               u"(am besten unter 1 MB) und senden Sie erneut."_s;
    }

    // Bound to the Sender stage, because the same codes in answer to RCPT TO would concern the
    // recipient. 553 suffices alone, 550 only together with 5.7.1.
    if (failure.stage == Stage::Sender &&
        (code == 553 || (code == 550 && enhanced == u"5.7.1"_s) || enhanced == u"5.7.60"_s)) {
        return u"Der Server nimmt „%1“ nicht als Absender an. Die Absenderadresse muss die "
               u"Adresse des Kontos sein, mit dem Lindora sich anmeldet (oder eine Adresse, die "
               u"dort als Absender eingerichtet ist)."_s.arg(failure.sender);
    }
    return QString();
}

} // namespace

QString explain_smtp_failure(const SmtpFailure& failure) {
    if (!failure.tls_errors.isEmpty()) {
        if (const QString tls = explain_tls(failure); !tls.isEmpty())
            return tls;
    }
    // Ends the search even when explain_reply finds nothing: a server that answered was reached,
    // so advice on ports and firewalls would mislead.
    if (failure.reply_code != 0)
        return explain_reply(failure);
    if (failure.starttls_missing)
        return u"Der Server bietet an Port %1 keine Verschlüsselung mit STARTTLS an. Prüfen "
               u"Sie Port und Verschlüsselung: %2 „Keine Verschlüsselung“ nur für einen Server "
               u"im eigenen Netz wählen."_s.arg(QString::number(failure.port), port_advice());

    switch (failure.socket_error) {
    case QAbstractSocket::HostNotFoundError:
        return u"Der Server „%1“ wurde nicht gefunden. Prüfen Sie die Schreibweise des "
               u"SMTP-Hosts (nur der Name wie smtp.example.org, ohne „https://“, „@“ und "
               u"Leerzeichen) und die Internetverbindung."_s.arg(failure.host);
    case QAbstractSocket::ConnectionRefusedError:
        return u"Der Server %1 nimmt an Port %2 keine Verbindung an. Prüfen Sie den Port: "
               u"%3 Auch eine Firewall oder ein Virenschutz kann den Port sperren."_s.arg(
                   failure.host, QString::number(failure.port), port_advice());
    case QAbstractSocket::SslHandshakeFailedError:
        // Only with SSL/TLS from the start does a failed handshake point to the wrong port. After
        // STARTTLS the port was right, so that case stays without explanation.
        if (failure.security == SmtpSecurity::Ssl && failure.stage == Stage::Connect)
            return u"Der Server spricht an Port %1 nicht sofort verschlüsselt, wie es "
                   u"„SSL/TLS“ erwartet. Meist passt die Verschlüsselung nicht zum Port: Für "
                   u"Port 587 wählen Sie „STARTTLS (empfohlen)“, für „SSL/TLS“ Port 465."_s.arg(
                       failure.port);
        return QString();
    // Other socket errors, among them the preset UnknownSocketError, leave the decision to the
    // timeout checks.
    default:
        break;
    }
    if (failure.timed_out && failure.stage == Stage::Connect)
        return u"Zeitüberschreitung: Der Server %1 antwortet an Port %2 nicht. Meist sperrt "
               u"eine Firewall, ein Virenschutz oder das Netz (etwa ein Gäste-WLAN) den Port, "
               u"oder Host bzw. Port stimmen nicht. %3"_s.arg(
                   failure.host, QString::number(failure.port), port_advice());
    // Here the connection stands but the server stays silent, typical of a port that waits for a
    // TLS handshake. Timeouts at later stages get no explanation.
    if (failure.timed_out && failure.stage == Stage::Greeting)
        return u"Zeitüberschreitung: Der Server %1 hat sich an Port %2 nicht gemeldet. Meist "
               u"erwartet der Port eine Verschlüsselung von Anfang an: Wählen Sie für Port 465 "
               u"„SSL/TLS“, oder nehmen Sie Port 587 mit „STARTTLS (empfohlen)“."_s.arg(
                   failure.host, QString::number(failure.port));
    return QString();
}

// The original follows after a blank line and the word "Meldung:", unchanged.
QString explained_failure_text(const QString& explanation, const QString& original) {
    if (explanation.isEmpty())
        return original;
    return explanation + u"\n\nMeldung: "_s + original;
}

} // namespace lindora
