#pragma once

#include <QByteArray>
#include <QList>
#include <QString>
#include <QStringView>
#include <optional>

namespace lindora {

// One value of an IMAP response's data: an atom (also numbers and flags such as \Sent), a
// string (quoted or literal, escapes resolved), NIL, or a parenthesised list.
struct ImapValue {
    enum class Kind { Atom, String, Nil, List };
    Kind kind = Kind::Atom;
    QByteArray text;
    QList<ImapValue> items;
};
bool operator==(const ImapValue& a, const ImapValue& b);

// One complete server response.
struct ImapResponse {
    enum class Kind {
        Tagged,      // "a1 OK ...": the end of one of our commands
        Untagged,    // "* ...": status (OK, NO, BAD, BYE, PREAUTH) or data (CAPABILITY, LIST ...)
        Continuation // "+ ...": the server waits for the rest of the command
    };
    Kind kind = Kind::Untagged;
    QByteArray tag;
    // Upper case: OK, NO, BAD, BYE or PREAUTH for status responses, the data's keyword
    // (CAPABILITY, LIST, SEARCH, EXISTS ...) otherwise.
    QByteArray keyword;
    // "* 3 EXISTS": 3; -1 where the response has no number.
    qint64 number = -1;
    // The response code between the brackets of a status response, without them
    // ("CAPABILITY IMAP4rev1 ...", "OVERQUOTA", "APPENDUID 1 2").
    QByteArray code;
    // The human-readable text of a status response or a continuation request.
    QString text;
    // The data after the keyword of an untagged data response.
    QList<ImapValue> data;

    bool is_status() const;
    // The response as a line for error messages: control characters folded to spaces, long
    // texts shortened.
    QString quoted() const;
};

// The response of a server that breaks the protocol's rules or the reader's bounds.
class ImapProtocolError : public std::exception {
public:
    explicit ImapProtocolError(QString message) : message_(std::move(message)) {}
    const QString& message() const noexcept { return message_; }
    const char* what() const noexcept override { return "IMAP protocol error"; }

private:
    QString message_;
};

// Reads responses from the bytes as they arrive: whole lines, with the literals that a line
// announces ("{12}" before its line end), then parsed. Bounded: a response longer than
// MAX_RESPONSE bytes, a literal over MAX_LITERAL, lists nested deeper than MAX_DEPTH or a
// response that does not follow the grammar are an ImapProtocolError, never a crash or a
// wait without end.
class ImapResponseReader {
public:
    static constexpr qsizetype MAX_RESPONSE = 4 * 1024 * 1024;
    static constexpr qsizetype MAX_LITERAL = 2 * 1024 * 1024;
    static constexpr int MAX_DEPTH = 32;

    void feed(const QByteArray& bytes);
    // The next complete response; none until enough bytes have arrived. Throws
    // ImapProtocolError (and the reader is then of no further use).
    std::optional<ImapResponse> next();
    // Bytes received that belong to no complete response yet.
    qsizetype pending() const { return buffer_.size() - consumed_; }
    void clear();

private:
    QByteArray buffer_;
    qsizetype consumed_ = 0;   // the responses handed out
    qsizetype scanned_ = 0;    // where the search for the current line's end goes on
    qsizetype line_start_ = 0; // the current line, after the literal that ended the last
};

// Parses one response (its line end and literals included, as the reader assembles it).
ImapResponse parse_imap_response(const QByteArray& response);

// RFC 3501's modified UTF-7 for mailbox names, both ways. Decoding gives no value for a
// name that is not valid modified UTF-7.
QByteArray encode_mailbox_name(QStringView name);
std::optional<QString> decode_mailbox_name(const QByteArray& name);

// A string as a command argument: quoted, with backslash and double quote escaped, when it
// is 7-bit text without control characters; no value otherwise (it must go as a literal).
std::optional<QByteArray> imap_quoted(const QByteArray& text);

} // namespace lindora
