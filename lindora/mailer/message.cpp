#include "lindora/mailer/message.h"

#include "lindora/base/clock.h"
#include "lindora/base/errors.h"

#include <QRandomGenerator>
#include <QUrl>
#include <algorithm>
#include <cstdlib>

using namespace Qt::StringLiterals;

namespace lindora {

namespace {

const QByteArray CRLF = QByteArrayLiteral("\r\n");

// Bytes of UTF-8 per encoded word: 39 bytes give 52 Base64 characters, so a word is 64
// characters long and "Subject: " plus one word stays within 76.
constexpr int WORD_BYTES = 39;
constexpr int QP_LINE = 76;
constexpr int BASE64_LINE = 76;
// Lines of plain header text are folded near this length where a blank allows it.
constexpr int HEADER_LINE = 78;
constexpr int HEADER_LINE_MAX = 998;

bool is_printable_ascii(QStringView text) {
    for (const QChar c : text) {
        if (c.unicode() < 0x20 || c.unicode() > 0x7e)
            return false;
    }
    return true;
}

bool is_ascii(QStringView text) {
    for (const QChar c : text) {
        if (c.unicode() > 0x7f)
            return false;
    }
    return true;
}

// RFC 5322 specials: a display name holding one of them must be quoted.
bool has_specials(QStringView text) {
    for (const QChar c : text) {
        if (u"()<>[]:;@\\,.\""_s.contains(c))
            return true;
    }
    return false;
}

QByteArray quoted_string(const QString& text) {
    QByteArray out = "\"";
    for (const QChar c : text) {
        if (c == u'"' || c == u'\\')
            out += '\\';
        out += char(c.unicode());
    }
    out += '"';
    return out;
}

// Plain text with blanks folded so that lines stay near HEADER_LINE; unfolding (removing the
// CRLFs) gives the text back unchanged. Empty when a single word would make a line too long.
std::optional<QByteArray> fold_plain(const QByteArray& text, int used) {
    QByteArray out;
    int line = used;
    int start = 0;
    while (start < text.size()) {
        // A chunk is a run of blanks followed by the next word.
        int end = start;
        while (end < text.size() && text[end] == ' ')
            ++end;
        while (end < text.size() && text[end] != ' ')
            ++end;
        const QByteArray chunk = text.mid(start, end - start);
        if (line + chunk.size() > HEADER_LINE && line > used && chunk.startsWith(' ')) {
            out += CRLF;
            line = 0;
        }
        if (line + chunk.size() > HEADER_LINE_MAX)
            return std::nullopt;
        out += chunk;
        line += int(chunk.size());
        start = end;
    }
    return out;
}

QByteArray header_line(const char* name, const QByteArray& value) {
    QByteArray out = name;
    out += ':';
    if (!value.isEmpty())
        out += ' ' + value;
    out += CRLF;
    return out;
}

// A word that can stand in a phrase as it is.
bool is_plain_atom(const QString& word) {
    return word.size() <= 60 && is_printable_ascii(word) && !has_specials(word) &&
           !word.contains(u"=?"_s);
}

QByteArray display_name_phrase(const QString& name) {
    const QString folded = fold_header_text(name).trimmed();
    if (is_printable_ascii(folded) && !folded.contains(u"=?"_s) && folded.size() <= 60)
        return has_specials(folded) ? quoted_string(folded) : folded.toLatin1();
    // Plain words stay as they are and the others go into encoded words, a run of them
    // together with the blanks between. Decoders drop the blank between two encoded words
    // (RFC 2047) but some keep it in addresses, so the name is split into separate encoded
    // words only where a run is too long for one.
    QList<QByteArray> pieces;
    QStringList run;
    const auto flush = [&] {
        if (!run.isEmpty())
            pieces.append(encode_header_words(run.join(u' ')));
        run.clear();
    };
    for (const QString& word : folded.split(u' ', Qt::SkipEmptyParts)) {
        if (is_plain_atom(word)) {
            flush();
            pieces.append(word.toLatin1());
        } else {
            run.append(word);
        }
    }
    flush();
    QByteArray out;
    int line = 6; // "From: "
    for (const QByteArray& piece : std::as_const(pieces)) {
        const qsizetype first_break = piece.indexOf('\r');
        const int first_line = int(first_break >= 0 ? first_break : piece.size());
        if (!out.isEmpty()) {
            if (line + 1 + first_line > HEADER_LINE) {
                out += CRLF;
                line = 0;
            }
            out += ' ';
            ++line;
        }
        out += piece;
        const qsizetype last_break = piece.lastIndexOf('\n');
        line = last_break >= 0 ? int(piece.size() - last_break - 1) : line + int(piece.size());
    }
    return out;
}

QByteArray mailbox(const QString& name, const QString& address) {
    const QByteArray addr = '<' + address.toUtf8() + '>';
    if (fold_header_text(name).trimmed().isEmpty())
        return address.toUtf8();
    return display_name_phrase(name) + ' ' + addr;
}

// Splits a To text at the commas that separate addresses.
QStringList split_address_list(const QString& text) {
    QStringList entries;
    QString current;
    bool quoted = false;
    bool escaped = false;
    int angle = 0;
    int comment = 0;
    for (const QChar c : text) {
        if (escaped) {
            escaped = false;
        } else if (c == u'\\' && (quoted || comment > 0)) {
            escaped = true;
        } else if (quoted) {
            if (c == u'"')
                quoted = false;
        } else if (c == u'"') {
            quoted = true;
        } else if (c == u'(') {
            ++comment;
        } else if (c == u')' && comment > 0) {
            --comment;
        } else if (comment == 0) {
            if (c == u'<')
                ++angle;
            else if (c == u'>' && angle > 0)
                --angle;
            else if (c == u',' && angle == 0) {
                entries.append(current);
                current.clear();
                continue;
            }
        }
        current += c;
    }
    entries.append(current);
    return entries;
}

// Name and address of one entry: "Max <m@x.de>" gives ("Max", "m@x.de").
std::pair<QString, QString> split_mailbox(const QString& entry) {
    const QString trimmed = entry.trimmed();
    const qsizetype open = trimmed.lastIndexOf(u'<');
    if (open >= 0 && trimmed.endsWith(u'>')) {
        QString name = trimmed.left(open).trimmed();
        if (name.size() >= 2 && name.startsWith(u'"') && name.endsWith(u'"')) {
            name = name.mid(1, name.size() - 2);
            name.replace(u"\\\""_s, u"\""_s).replace(u"\\\\"_s, u"\\"_s);
        }
        return {name, trimmed.mid(open + 1, trimmed.size() - open - 2).trimmed()};
    }
    return {QString(), trimmed};
}

QByteArray to_header_value(const QString& recipients) {
    QByteArray out;
    int line = 4; // "To: "
    bool first = true;
    for (const QString& entry : split_address_list(recipients)) {
        if (entry.trimmed().isEmpty())
            continue;
        QByteArray item;
        if (is_ascii(entry)) {
            item = entry.trimmed().toLatin1();
            // A bare address goes in angle brackets: filters count a To without them
            // against mails with a picture.
            if (!item.contains('<') && !item.contains('"') && !item.contains('('))
                item = '<' + item + '>';
        } else {
            const auto [name, address] = split_mailbox(entry);
            item = name.isEmpty() ? address.toUtf8() : mailbox(name, address);
        }
        if (!first) {
            out += ',';
            ++line;
            if (line + 1 + item.size() > HEADER_LINE) {
                out += CRLF;
                line = 0;
            }
            out += ' ';
            ++line;
        }
        out += item;
        const qsizetype last_break = item.lastIndexOf('\n');
        line = last_break >= 0 ? int(item.size() - last_break - 1) : line + int(item.size());
        first = false;
    }
    return out;
}

QByteArray subject_value(const QString& subject) {
    const QString folded = fold_header_text(subject);
    if (is_printable_ascii(folded) && !folded.contains(u"=?"_s)) {
        if (const auto plain = fold_plain(folded.toLatin1(), 9))
            return *plain;
    }
    return encode_header_words(folded);
}

// A media-type token (RFC 2045): printable ASCII without blanks and tspecials.
bool is_token(const QString& text) {
    if (text.isEmpty())
        return false;
    for (const QChar c : text) {
        if (c.unicode() <= 0x20 || c.unicode() >= 0x7f || u"()<>@,;:\\\"/[]?="_s.contains(c))
            return false;
    }
    return true;
}

QByteArray filename_parameter(const QString& filename) {
    const QString folded = fold_header_text(filename);
    if (is_printable_ascii(folded))
        return "filename=" + quoted_string(folded);
    // RFC 2231: a name outside ASCII goes percent-encoded in UTF-8.
    return "filename*=utf-8''" +
           folded.toUtf8().toPercentEncoding(QByteArray(), QByteArrayLiteral("!#$&+^`{}|~"));
}

QByteArray random_boundary() {
    // "=_" never occurs in quoted-printable or Base64 text, so no body line can match.
    QByteArray suffix(12, Qt::Uninitialized);
    for (char& c : suffix)
        c = char(QRandomGenerator::global()->bounded(256));
    return "=_lindora_" + suffix.toHex();
}

QByteArray text_part(const char* subtype, const QString& text, bool single) {
    QByteArray out = "Content-Type: text/";
    out += subtype;
    out +=
        "; charset=\"utf-8\"" + CRLF + "Content-Transfer-Encoding: quoted-printable" + CRLF + CRLF;
    QByteArray body = quoted_printable(text);
    // A message must end in CRLF; a soft line break adds one without adding a newline to
    // the text.
    if (single && !body.isEmpty() && !body.endsWith(CRLF))
        body += '=' + CRLF;
    out += body;
    return out;
}

QByteArray image_part(const InlineImage& image) {
    if (image.cid.isEmpty() || has_control_character(image.cid) || image.cid.contains(u' ') ||
        image.cid.contains(u'<') || image.cid.contains(u'>') || !is_ascii(image.cid))
        throw ValueError(u"Ungültige Content-ID eines eingebetteten Bildes."_s);
    if (!is_token(image.maintype) || !is_token(image.subtype))
        throw ValueError(u"Ungültiger Medientyp eines eingebetteten Bildes."_s);
    QByteArray out =
        "Content-Type: " + image.maintype.toLatin1() + '/' + image.subtype.toLatin1() + CRLF;
    out += "Content-Transfer-Encoding: base64" + CRLF;
    // Inline: the picture is part of the HTML, and mail programs that see "attachment" list
    // it among the attachments as well.
    out += "Content-Disposition: inline; " + filename_parameter(image.filename) + CRLF;
    out += "Content-ID: <" + image.cid.toLatin1() + '>' + CRLF;
    out += CRLF;
    out += base64_lines(image.data);
    return out;
}

QByteArray multipart(const char* subtype, const QList<QByteArray>& parts) {
    const QByteArray boundary = random_boundary();
    QByteArray out = "Content-Type: multipart/";
    out += subtype;
    out += ";" + CRLF + " boundary=\"" + boundary + '"' + CRLF + CRLF;
    qsizetype size = out.size() + 2 * boundary.size() + 8;
    for (const QByteArray& part : parts)
        size += part.size() + boundary.size() + 6;
    out.reserve(size);
    for (const QByteArray& part : parts) {
        // Piece by piece: a part may hold a large picture.
        out.append("--", 2).append(boundary).append(CRLF);
        out.append(part).append(CRLF);
    }
    out.append("--", 2).append(boundary).append("--", 2);
    return out;
}

} // namespace

bool has_control_character(QStringView text) {
    for (const QChar c : text) {
        if (c.unicode() < 0x20 || c.unicode() == 0x7f)
            return true;
    }
    return false;
}

QString fold_header_text(const QString& text) {
    QString out = text;
    out.replace(u"\r\n"_s, u" "_s);
    for (QChar& c : out) {
        if (c.unicode() < 0x20 || c.unicode() == 0x7f)
            c = u' ';
    }
    return out;
}

QByteArray encode_header_words(const QString& text) {
    QByteArray out;
    QByteArray chunk;
    const auto flush = [&] {
        if (chunk.isEmpty())
            return;
        if (!out.isEmpty())
            out += CRLF + ' ';
        out += "=?utf-8?b?" + chunk.toBase64() + "?=";
        chunk.clear();
    };
    // Whole code points per word, so that every word decodes on its own.
    for (const char32_t code_point : text.toUcs4()) {
        const QByteArray bytes = QString::fromUcs4(&code_point, 1).toUtf8();
        if (chunk.size() + bytes.size() > WORD_BYTES)
            flush();
        chunk += bytes;
    }
    flush();
    if (out.isEmpty())
        out = "=?utf-8?b?"
              "?=";
    return out;
}

QByteArray quoted_printable(const QString& text) {
    static const char digits[] = "0123456789ABCDEF";
    const QByteArray data = text.toUtf8();
    const qsizetype size = data.size();
    const auto* in = reinterpret_cast<const unsigned char*>(data.constData());
    // Room for the worst case, every byte encoded as three characters and a soft line break
    // after every 24 of them; the bytes go straight into the buffer, which is cut to size at
    // the end.
    QByteArray out(size * 3 + (size / 24 + 1) * 3, Qt::Uninitialized);
    char* const begin = out.data();
    char* cursor = begin;
    int line = 0;
    for (qsizetype i = 0; i < size; ++i) {
        const unsigned char byte = in[i];
        const bool crlf = byte == '\r' && i + 1 < size && in[i + 1] == '\n';
        if (byte == '\n' || crlf) {
            *cursor++ = '\r';
            *cursor++ = '\n';
            line = 0;
            if (crlf)
                ++i;
            continue;
        }
        bool literal = byte >= 33 && byte <= 126 && byte != '=';
        if (byte == ' ' || byte == '\t') {
            // Blanks at the end of a line would be lost in transport.
            literal = i + 1 < size && in[i + 1] != '\n' && in[i + 1] != '\r';
        }
        const int width = literal ? 1 : 3;
        // The line breaks first where the character would leave no room for the "=" of a
        // soft line break.
        if (line + width > QP_LINE - 1) {
            *cursor++ = '=';
            *cursor++ = '\r';
            *cursor++ = '\n';
            line = 0;
        }
        line += width;
        if (literal) {
            *cursor++ = char(byte);
        } else {
            *cursor++ = '=';
            *cursor++ = digits[byte >> 4];
            *cursor++ = digits[byte & 0xf];
        }
    }
    out.truncate(cursor - begin);
    return out;
}

QByteArray base64_lines(const QByteArray& data) {
    static const char alphabet[] =
        "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    // 57 bytes make one line of 76 characters.
    constexpr qsizetype LINE_BYTES = BASE64_LINE / 4 * 3;
    const qsizetype size = data.size();
    const qsizetype encoded = (size + 2) / 3 * 4;
    const qsizetype lines = (size + LINE_BYTES - 1) / LINE_BYTES;
    QByteArray out(encoded + (lines > 0 ? (lines - 1) * 2 : 0), Qt::Uninitialized);
    const auto* in = reinterpret_cast<const unsigned char*>(data.constData());
    char* cursor = out.data();
    for (qsizetype start = 0; start < size; start += LINE_BYTES) {
        if (start > 0) {
            *cursor++ = '\r';
            *cursor++ = '\n';
        }
        const qsizetype end = std::min(size, start + LINE_BYTES);
        qsizetype i = start;
        for (; i + 3 <= end; i += 3) {
            const unsigned int triple = (in[i] << 16) | (in[i + 1] << 8) | in[i + 2];
            *cursor++ = alphabet[(triple >> 18) & 0x3f];
            *cursor++ = alphabet[(triple >> 12) & 0x3f];
            *cursor++ = alphabet[(triple >> 6) & 0x3f];
            *cursor++ = alphabet[triple & 0x3f];
        }
        if (i < end) {
            // The last one or two bytes, padded.
            const unsigned int triple = (in[i] << 16) | (i + 1 < end ? in[i + 1] << 8 : 0);
            *cursor++ = alphabet[(triple >> 18) & 0x3f];
            *cursor++ = alphabet[(triple >> 12) & 0x3f];
            *cursor++ = i + 1 < end ? alphabet[(triple >> 6) & 0x3f] : '=';
            *cursor++ = '=';
        }
    }
    return out;
}

QByteArray date_header_value(const QDateTime& time) {
    // Names and digits fixed by RFC 5322, independent of the locale.
    static const char* const days[] = {"Mon", "Tue", "Wed", "Thu", "Fri", "Sat", "Sun"};
    static const char* const months[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                         "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
    const QDate date = time.date();
    const QTime clock = time.time();
    const int offset_minutes = time.offsetFromUtc() / 60;
    const int offset = std::abs(offset_minutes);
    return QStringLiteral("%1, %2 %3 %4 %5:%6:%7 %8%9%10")
        .arg(QLatin1StringView(days[date.dayOfWeek() - 1]))
        .arg(date.day())
        .arg(QLatin1StringView(months[date.month() - 1]))
        .arg(date.year(), 4, 10, QChar(u'0'))
        .arg(clock.hour(), 2, 10, QChar(u'0'))
        .arg(clock.minute(), 2, 10, QChar(u'0'))
        .arg(clock.second(), 2, 10, QChar(u'0'))
        .arg(QChar(offset_minutes < 0 ? u'-' : u'+'))
        .arg(offset / 60, 2, 10, QChar(u'0'))
        .arg(offset % 60, 2, 10, QChar(u'0'))
        .toLatin1();
}

QByteArray message_id_value(const QString& sender_email) {
    // 128 random bits make the identifier unique without any state; the domain is the
    // sender's, in its ASCII form, so that the header stays plain ASCII.
    QByteArray random(16, Qt::Uninitialized);
    QRandomGenerator::system()->fillRange(reinterpret_cast<quint32*>(random.data()), 4);
    const qsizetype at = sender_email.lastIndexOf(u'@');
    QByteArray domain =
        at < 0 ? QByteArray() : QUrl::toAce(sender_email.mid(at + 1).trimmed().toLower());
    const bool usable =
        !domain.isEmpty() && std::all_of(domain.cbegin(), domain.cend(), [](char c) {
            return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '.';
        });
    if (!usable)
        domain = "localhost";
    return '<' + random.toHex() + '@' + domain + '>';
}

QStringList header_addresses(const QString& recipients) {
    QStringList addresses;
    for (const QString& entry : split_address_list(recipients)) {
        const QString address = split_mailbox(entry).second;
        if (!address.isEmpty())
            addresses.append(address);
    }
    return addresses;
}

QByteArray mime_content(const OutgoingMail& mail) {
    QByteArray out;
    out += header_line("Subject", subject_value(mail.subject));
    out += header_line("MIME-Version", "1.0");
    // Machine-sent (RFC 3834): holiday replies and read receipts stay away from the sender.
    out += header_line("Auto-Submitted", "auto-generated");
    out += header_line("X-Auto-Response-Suppress", "All");

    if (!mail.html_body || mail.html_body->isEmpty()) {
        out += text_part("plain", mail.body, true);
    } else {
        const QByteArray plain = text_part("plain", mail.body, false);
        const QByteArray html = text_part("html", *mail.html_body, false);
        if (mail.inline_images.isEmpty()) {
            out += multipart("alternative", {plain, html});
        } else {
            QList<QByteArray> related{html};
            for (const InlineImage& image : mail.inline_images)
                related.append(image_part(image));
            out += multipart("alternative", {plain, multipart("related", related)});
        }
        out += CRLF;
    }
    if (!out.endsWith(CRLF))
        out += CRLF;
    return out;
}

QByteArray build_mime_message(const QString& sender_name, const QString& sender_email,
                              const OutgoingMail& mail, const QByteArray& content) {
    QByteArray out;
    out += header_line("Date", date_header_value(current_local_time()));
    out += header_line("Message-ID", message_id_value(sender_email));
    out += header_line("From", mailbox(sender_name, sender_email));
    out += header_line("To", to_header_value(mail.recipient));
    out.reserve(out.size() + content.size());
    out += content;
    return out;
}

QByteArray build_mime_message(const QString& sender_name, const QString& sender_email,
                              const OutgoingMail& mail) {
    return build_mime_message(sender_name, sender_email, mail, mime_content(mail));
}

} // namespace lindora
