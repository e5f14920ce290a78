/*
 * Turns the bytes of an IMAP connection into ImapResponse values and converts mailbox names and
 * arguments for commands. feed() appends to a buffer; next() finds where a response ends, stepping
 * over the literals its lines announce, and passes exactly those bytes to parse_imap_response(),
 * where a recursive-descent Parser reads them. Finding the end and parsing are separate, so the
 * Parser works on a response already held in full and treats running out of bytes as an error.
 * Both stages report bad input by throwing ImapProtocolError. The mailbox name and quoting
 * functions at the end share no state with the reader.
 */
#include "lindora/mailer/imap_response.h"

#include <QByteArrayView>
#include <cstring>

using namespace Qt::StringLiterals;

namespace lindora {

namespace {

// A server's text in an error message: no control characters, no endless lines.
QString printable(const QString& text) {
    QString out = text.left(400);
    for (QChar& c : out) {
        if (c.unicode() < 0x20 || c.unicode() == 0x7f)
            c = u' ';
    }
    return out;
}

// Does not return, so callers need no fallback value after it. Both texts go into one arg() call,
// which fills the placeholders in a single pass: a "%1" in the server's text stays as it is.
[[noreturn]] void malformed(const QByteArray& response, const char* what) {
    throw ImapProtocolError(u"Unverständliche Antwort des IMAP-Servers (%1): %2"_s.arg(
        QString::fromLatin1(what), printable(QString::fromUtf8(response.left(200)).trimmed())));
}

bool is_atom_char(char c) {
    // Where plain char is signed, bytes from 0x80 up would compare as negative and fall under the
    // control characters. Unsigned, they count as atom characters.
    const auto u = static_cast<unsigned char>(c);
    if (u <= 0x20 || u == 0x7f)
        return false;
    return c != '(' && c != ')' && c != '{' && c != '"';
}

// Recursive descent over one response with a cursor that only moves forward, so an object parses
// once. It holds a reference to the bytes, which must outlive it.
class Parser {
public:
    explicit Parser(const QByteArray& response) : in_(response) {}

    ImapResponse parse() {
        ImapResponse response;
        if (at('+')) {
            ++p_;
            response.kind = ImapResponse::Kind::Continuation;
            // The blank is optional here: a bare "+" gives a continuation with empty text.
            if (at(' '))
                ++p_;
            response.text = rest_of_line();
            return response;
        }
        if (at('*')) {
            ++p_;
            response.kind = ImapResponse::Kind::Untagged;
        } else {
            response.kind = ImapResponse::Kind::Tagged;
            response.tag = atom("tag");
        }
        space();
        QByteArray word = atom("keyword");
        // "* 3 EXISTS" has its number before the keyword, "* SEARCH 3" has it in the data. Only
        // the first word after the star is tried as the number.
        if (response.kind == ImapResponse::Kind::Untagged && is_number(word)) {
            bool ok = false;
            response.number = word.toLongLong(&ok);
            if (!ok)
                malformed(in_, "number");
            space();
            word = atom("keyword");
        }
        response.keyword = word.toUpper();
        if (response.is_status()) {
            // A tag ends a command, so only the three completion results may follow it. BYE and
            // PREAUTH count as status too but are accepted only untagged.
            if (response.kind == ImapResponse::Kind::Tagged && response.keyword != "OK" &&
                response.keyword != "NO" && response.keyword != "BAD")
                malformed(in_, "status");
            status_text(response);
            return response;
        }
        if (response.kind == ImapResponse::Kind::Tagged)
            malformed(in_, "status");
        // A blank precedes each value, so "* SEARCH 2 5" gives two atoms and "* SEARCH" alone
        // gives empty data.
        while (!at_end()) {
            space();
            if (at_end())
                break; // a blank before the line end, as some servers write
            response.data.append(value(0));
        }
        return response;
    }

private:
    bool at(char c) const { return p_ < in_.size() && in_[p_] == c; }
    // CR and LF count as the end too. The line breaks around a literal do not stop the parse,
    // because value() steps over them itself.
    bool at_end() const { return p_ >= in_.size() || in_[p_] == '\r' || in_[p_] == '\n'; }

    static bool is_number(const QByteArray& word) {
        // At most 18 digits: the largest such number is below the limit of a 64-bit integer, so
        // the conversions that follow cannot overflow.
        if (word.isEmpty() || word.size() > 18)
            return false;
        for (const char c : word) {
            if (c < '0' || c > '9')
                return false;
        }
        return true;
    }

    void space() {
        if (!at(' '))
            malformed(in_, "Leerzeichen erwartet");
        ++p_;
    }

    QByteArray atom(const char* what) {
        const qsizetype from = p_;
        while (p_ < in_.size() && is_atom_char(in_[p_]) && in_[p_] != ']')
            ++p_;
        // A closing bracket belongs to an atom such as BODY[TEXT] but never starts one.
        while (p_ < in_.size() && p_ > from && is_atom_char(in_[p_]))
            ++p_;
        if (p_ == from)
            malformed(in_, what);
        return in_.mid(from, p_ - from);
    }

    QString rest_of_line() {
        const qsizetype from = p_;
        while (!at_end())
            ++p_;
        return QString::fromUtf8(in_.mid(from, p_ - from));
    }

    void status_text(ImapResponse& response) {
        if (at_end())
            return;
        space();
        if (at('[')) {
            const qsizetype close = in_.indexOf(']', p_);
            const qsizetype line_end = in_.indexOf('\n', p_);
            // The bracket has to close on the same line; one found further on would pull a line
            // break into the code.
            if (close < 0 || (line_end >= 0 && close > line_end))
                malformed(in_, "Antwortcode");
            response.code = in_.mid(p_ + 1, close - p_ - 1);
            p_ = close + 1;
            if (at(' '))
                ++p_;
        }
        response.text = rest_of_line();
    }

    // Reads one value at the cursor and leaves the cursor just behind it. Lists call it again for
    // their items, and the depth limit bounds that recursion, so a long run of "(" cannot exhaust
    // the stack.
    ImapValue value(int depth) {
        if (depth > ImapResponseReader::MAX_DEPTH)
            malformed(in_, "zu tief geschachtelt");
        if (p_ >= in_.size())
            malformed(in_, "Wert erwartet");
        ImapValue result;
        const char c = in_[p_];
        if (c == '(') {
            ++p_;
            result.kind = ImapValue::Kind::List;
            while (!at(')')) {
                if (at_end())
                    malformed(in_, "Liste ohne Ende");
                // Blanks separate items, so none is expected before the first: "(a b)" reads a,
                // blank, b. The check after it accepts a blank before the closing parenthesis, as
                // in "(a )".
                if (!result.items.isEmpty())
                    space();
                if (at(')'))
                    break;
                result.items.append(value(depth + 1));
            }
            ++p_;
            return result;
        }
        if (c == '"') {
            ++p_;
            result.kind = ImapValue::Kind::String;
            for (;;) {
                if (p_ >= in_.size() || in_[p_] == '\r' || in_[p_] == '\n')
                    malformed(in_, "Zeichenkette ohne Ende");
                const char d = in_[p_++];
                if (d == '"')
                    break;
                // The character after a backslash is taken as it is, so an escaped quote does not
                // end the string.
                if (d == '\\') {
                    if (p_ >= in_.size() || in_[p_] == '\r' || in_[p_] == '\n')
                        malformed(in_, "Zeichenkette ohne Ende");
                    result.text.append(in_[p_++]);
                    continue;
                }
                result.text.append(d);
            }
            return result;
        }
        if (c == '{') {
            const qsizetype close = in_.indexOf('}', p_);
            if (close < 0)
                malformed(in_, "Literal");
            QByteArray digits = in_.mid(p_ + 1, close - p_ - 1);
            // "{12+}" is the non-synchronizing form; the size is read the same way.
            if (digits.endsWith('+'))
                digits.chop(1);
            if (!is_number(digits))
                malformed(in_, "Literal");
            const qsizetype size = digits.toLongLong();
            p_ = close + 1;
            if (at('\r'))
                ++p_;
            if (!at('\n'))
                malformed(in_, "Literal");
            ++p_;
            // The size is compared with what is left rather than added to the cursor. A size equal
            // to the rest is allowed.
            if (size > ImapResponseReader::MAX_LITERAL || size > in_.size() - p_)
                malformed(in_, "Literal");
            result.kind = ImapValue::Kind::String;
            result.text = in_.mid(p_, size);
            p_ += size;
            return result;
        }
        result.text = atom("Wert");
        // Only the bare atom becomes Nil, in upper or lower case; a quoted "NIL" has returned
        // above and stays a string.
        if (result.text.compare("NIL", Qt::CaseInsensitive) == 0) {
            result.kind = ImapValue::Kind::Nil;
            result.text.clear();
        }
        return result;
    }

    const QByteArray& in_;
    qsizetype p_ = 0;
};

// The size of the literal that a line announces at its end ("... {12}" or "{12+}"), or -1.
qsizetype announced_literal(const QByteArray& buffer, qsizetype from, qsizetype line_end) {
    qsizetype end = line_end;
    if (end > from && buffer[end - 1] == '\r')
        --end;
    if (end - from < 3 || buffer[end - 1] != '}')
        return -1;
    qsizetype p = end - 2;
    if (buffer[p] == '+')
        --p;
    const qsizetype last_digit = p;
    while (p >= from && buffer[p] >= '0' && buffer[p] <= '9')
        --p;
    if (p < from || buffer[p] != '{' || p == last_digit)
        return -1;
    // More than ten digits are not converted; the value returned is just over the limit, so next()
    // rejects it like any other oversized literal.
    if (last_digit - p > 10)
        return ImapResponseReader::MAX_LITERAL + 1;
    return buffer.mid(p + 1, last_digit - p).toLongLong();
}

// The Base64 alphabet of modified UTF-7, with "," in place of "/". It serves only to test
// membership, so the order of the characters does not matter.
constexpr char BASE64_DIGITS[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+,";

} // namespace

bool operator==(const ImapValue& a, const ImapValue& b) {
    // The sizes are compared before the loop, which indexes both lists by the length of the first.
    if (a.kind != b.kind || a.text != b.text || a.items.size() != b.items.size())
        return false;
    for (qsizetype i = 0; i < a.items.size(); ++i) {
        if (!(a.items[i] == b.items[i]))
            return false;
    }
    return true;
}

bool ImapResponse::is_status() const {
    return keyword == "OK" || keyword == "NO" || keyword == "BAD" || keyword == "BYE" ||
           keyword == "PREAUTH";
}

// Gives for example "NO [OVERQUOTA] Mailbox full". Tag, number and data are left out.
QString ImapResponse::quoted() const {
    QString line = QString::fromLatin1(keyword);
    if (!code.isEmpty())
        line += u" ["_s + printable(QString::fromUtf8(code)) + u']';
    if (!text.isEmpty())
        line += u' ' + printable(text);
    return line;
}

void ImapResponseReader::feed(const QByteArray& bytes) {
    // What was handed out goes before the buffer grows much further.
    if (consumed_ > 0 && consumed_ >= 64 * 1024) {
        buffer_.remove(0, consumed_);
        // All offsets index buffer_ and must shift together. They keep the order consumed_ <=
        // line_start_ <= scanned_, so none becomes negative; consumed_ is reset last because the
        // others subtract it.
        scanned_ -= consumed_;
        line_start_ -= consumed_;
        consumed_ = 0;
    }
    buffer_.append(bytes);
}

void ImapResponseReader::clear() {
    buffer_.clear();
    consumed_ = 0;
    scanned_ = 0;
    line_start_ = 0;
}

// Looks for a line end that no literal announcement precedes. With "* A {3}", CRLF, "abc", CRLF,
// the first line end is at 8, the search resumes at 12 behind the literal, and the line end at 13
// completes a response of 14 bytes.
std::optional<ImapResponse> ImapResponseReader::next() {
    const auto too_long = [] {
        return ImapProtocolError(
            u"Der IMAP-Server sendet eine überlange Antwort (mehr als %1 MiB)."_s.arg(
                MAX_RESPONSE / (1024 * 1024)));
    };
    for (;;) {
        const qsizetype line_end = buffer_.indexOf('\n', scanned_);
        if (line_end < 0) {
            if (buffer_.size() - consumed_ > MAX_RESPONSE)
                throw too_long();
            // The bytes seen so far hold no line end, so the next call searches only the new ones.
            scanned_ = buffer_.size();
            return std::nullopt;
        }
        if (line_end + 1 - consumed_ > MAX_RESPONSE)
            throw too_long();
        const qsizetype literal = announced_literal(buffer_, line_start_, line_end);
        // Checked on the announcement, before waiting for the bytes, so an oversized literal is
        // not buffered first.
        if (literal > MAX_LITERAL)
            throw ImapProtocolError(
                u"Der IMAP-Server kündigt einen zu großen Datenblock an (mehr als %1 MiB)."_s.arg(
                    MAX_LITERAL / (1024 * 1024)));
        if (literal >= 0) {
            if (buffer_.size() - (line_end + 1) < literal) {
                if (buffer_.size() - consumed_ > MAX_RESPONSE)
                    throw too_long();
                // Found again at once when more bytes have come.
                scanned_ = line_end;
                return std::nullopt;
            }
            // The response goes on after the literal's bytes.
            scanned_ = line_start_ = line_end + 1 + literal;
            continue;
        }
        const QByteArray response = buffer_.mid(consumed_, line_end + 1 - consumed_);
        // Moved before parsing, so the bytes count as handed out even if the parser throws.
        consumed_ = scanned_ = line_start_ = line_end + 1;
        return parse_imap_response(response);
    }
}

ImapResponse parse_imap_response(const QByteArray& response) {
    return Parser(response).parse();
}

// Printable ASCII stands for itself, except "&", which becomes "&-". Other characters collect in a
// run that is encoded as one: "Entwürfe" gives "Entw&APw-rfe", from the bytes 00 FC.
QByteArray encode_mailbox_name(QStringView name) {
    QByteArray out;
    QByteArray run; // UTF-16 big-endian of the characters that need the shift
    const auto flush = [&] {
        if (run.isEmpty())
            return;
        QByteArray encoded = run.toBase64(QByteArray::OmitTrailingEquals);
        encoded.replace('/', ',');
        out += '&' + encoded + '-';
        run.clear();
    };
    for (const QChar c : name) {
        const char16_t u = c.unicode();
        if (u >= 0x20 && u <= 0x7e) {
            // The pending run has to be written before the direct character, or the two would
            // change places.
            flush();
            if (u == '&')
                out += "&-";
            else
                out += char(u);
        } else {
            run += char(u >> 8);
            run += char(u & 0xff);
        }
    }
    // A name may end in shifted characters, with no direct one after them to trigger the flush.
    flush();
    return out;
}

std::optional<QString> decode_mailbox_name(const QByteArray& name) {
    QString out;
    for (qsizetype i = 0; i < name.size(); ++i) {
        const char c = name[i];
        if (static_cast<unsigned char>(c) < 0x20 || static_cast<unsigned char>(c) > 0x7e)
            return std::nullopt;
        if (c != '&') {
            out += QChar(char16_t(c));
            continue;
        }
        const qsizetype end = name.indexOf('-', i + 1);
        if (end < 0)
            return std::nullopt;
        QByteArray encoded = name.mid(i + 1, end - i - 1);
        // Puts the index on the "-", which the loop's increment then skips.
        i = end;
        if (encoded.isEmpty()) {
            out += u'&';
            continue;
        }
        for (const char d : encoded) {
            // Tested before "," is turned into "/" below; afterwards a "/" in the name, which this
            // alphabet lacks, could not be told apart. The length leaves out the terminating zero
            // byte.
            if (!std::memchr(BASE64_DIGITS, d, sizeof BASE64_DIGITS - 1))
                return std::nullopt;
        }
        encoded.replace(',', '/');
        const auto decoded = QByteArray::fromBase64Encoding(
            encoded, QByteArray::AbortOnBase64DecodingErrors | QByteArray::OmitTrailingEquals);
        // An odd number of bytes does not divide into UTF-16 units, and the loop below reads them
        // in pairs.
        if (!decoded || decoded.decoded.size() % 2 != 0 || decoded.decoded.isEmpty())
            return std::nullopt;
        for (qsizetype k = 0; k < decoded.decoded.size(); k += 2) {
            const char16_t u = char16_t((static_cast<unsigned char>(decoded.decoded[k]) << 8) |
                                        static_cast<unsigned char>(decoded.decoded[k + 1]));
            out += QChar(u);
        }
    }
    return out;
}

std::optional<QByteArray> imap_quoted(const QByteArray& text) {
    QByteArray out;
    // Room for the text and its two quotes; escapes may make it grow further. An empty text gives
    // just the pair of quotes.
    out.reserve(text.size() + 2);
    out += '"';
    for (const char c : text) {
        const auto u = static_cast<unsigned char>(c);
        if (u < 0x20 || u >= 0x7f)
            return std::nullopt;
        if (c == '"' || c == '\\')
            out += '\\';
        out += c;
    }
    out += '"';
    return out;
}

} // namespace lindora
