// The IMAP client: its response reader over table rows of server responses, modified UTF-7,
// and the dialogue against a real Dovecot on 127.0.0.1 (tests/support/dovecot_fixture).
#include "lindora/base/errors.h"
#include "lindora/mailer/imap.h"
#include "lindora/mailer/imap_response.h"
#include "lindora/mailer/message.h"
#include "lindora/oauth/oauth.h"
#include "tests/support/dovecot_fixture.h"
#include "tests/support/oauth_fixture.h"

#include <QTest>
#include <QTimeZone>

using namespace Qt::StringLiterals;
using namespace lindora;
using namespace lindora::test;

// A failure of the client fails the test with the client's message.
#define NO_ERROR(statement)                                                                        \
    do {                                                                                           \
        try {                                                                                      \
            statement;                                                                             \
        } catch (const lindora::Error& error) {                                                    \
            QFAIL(qPrintable(error.message()));                                                    \
        }                                                                                          \
    } while (false)

namespace {

// The three helpers build the expected value trees for the table in parse_data(). Each one leaves
// the member it does not use empty, because parse() compares whole trees and a stray text or item
// would count as a difference.
ImapValue atom(const QByteArray& text) {
    return {ImapValue::Kind::Atom, text, {}};
}
ImapValue string(const QByteArray& text) {
    return {ImapValue::Kind::String, text, {}};
}
ImapValue list(const QList<ImapValue>& items) {
    return {ImapValue::Kind::List, {}, items};
}

// A mail as the mailer builds it, with its Date and Message-ID.
QByteArray sample_message(const QString& subject, QByteArray* message_id = nullptr) {
    OutgoingMail mail;
    mail.recipient = u"anna@example.org"_s;
    mail.subject = subject;
    // The body holds a line with a lone dot. Mail protocols that end a message at such a line need
    // escaping, while an IMAP literal is counted in bytes, so the stored copy must show the dot
    // unchanged.
    mail.body = u"Hallo Anna,\nalles Gute!\n.\nEine Zeile mit Punkt davor.\n"_s;
    const QByteArray message = build_mime_message(u"Verein"_s, u"verein@example.org"_s, mail);
    if (message_id) {
        // "Message-ID: " is 12 bytes long, so the id runs from at + 12 up to the next CRLF, angle
        // brackets included. This relies on the header standing on one unfolded line.
        const qsizetype at = message.indexOf("Message-ID: ");
        *message_id = message.mid(at + 12, message.indexOf("\r\n", at) - at - 12);
    }
    return message;
}

// A fixed time with a fixed offset of 3600 seconds, so 08:00:12 here is 07:00:12 UTC whatever the
// zone of the test machine. The append tests hand it to the server as the date of the mail.
QDateTime sample_date() {
    // In the past: a server may take the time of arrival for a date ahead.
    return QDateTime(QDate(2026, 12, 31), QTime(8, 0, 12), QTimeZone(3600));
}

} // namespace

// QtTest runs the private slots in the order of their declaration. A slot whose name ends in _data
// is not a test of its own: it fills the table for the slot with the same name, which then runs
// once per row. Renaming one of a pair without the other leaves the test without its rows.
class TestImap : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void parse_data();
    void parse();
    void malformed_data();
    void malformed();
    void reader_assembles_literals_from_pieces();
    void reader_bounds_announced_literals();
    void mailbox_names_data();
    void mailbox_names();
    void invalid_mailbox_names_data();
    void invalid_mailbox_names();
    void quoting();
    void date_time();

    // From here on the tests start their own Dovecot and skip where DovecotFixture::available()
    // says no. The last two, on configuration and OAuth scopes, need no server and run everywhere.
    void files_copy_in_special_use_folder_data();
    void files_copy_in_special_use_folder();
    void finds_folder_by_name_and_german_umlauts();
    void wrong_password_is_explained();
    void certificate_for_another_name_is_refused_data();
    void certificate_for_another_name_is_refused();
    void refused_append_over_quota();
    void xoauth2();
    void configuration_errors();
    void microsoft_sign_in_asks_for_imap();
};

// One row per form of server response. A number of -1 means that none stood before the keyword,
// and an empty tag, code or text means that the response had none. The kind travels as an int, and
// parse() casts the reader's kind the same way.
void TestImap::parse_data() {
    QTest::addColumn<QByteArray>("line");
    QTest::addColumn<int>("kind");
    QTest::addColumn<QByteArray>("tag");
    QTest::addColumn<QByteArray>("keyword");
    QTest::addColumn<qint64>("number");
    QTest::addColumn<QByteArray>("code");
    QTest::addColumn<QString>("text");
    QTest::addColumn<QList<ImapValue>>("data");
    const int tagged = int(ImapResponse::Kind::Tagged);
    const int untagged = int(ImapResponse::Kind::Untagged);
    const int continuation = int(ImapResponse::Kind::Continuation);

    // The bracketed part after the status goes into code without its brackets, and text starts
    // behind the blank that follows. The capabilities stay one unsplit string, and data stays
    // empty for a status response.
    QTest::newRow("greeting with capabilities")
        << QByteArray("* OK [CAPABILITY IMAP4rev1 SASL-IR LITERAL+ AUTH=PLAIN] Dovecot ready.\r\n")
        << untagged << QByteArray() << QByteArray("OK") << qint64(-1)
        << QByteArray("CAPABILITY IMAP4rev1 SASL-IR LITERAL+ AUTH=PLAIN") << u"Dovecot ready."_s
        << QList<ImapValue>();
    QTest::newRow("tagged no with code")
        << QByteArray("L4 NO [OVERQUOTA] Quota exceeded (mailbox for user is full)\r\n") << tagged
        << QByteArray("L4") << QByteArray("NO") << qint64(-1) << QByteArray("OVERQUOTA")
        << u"Quota exceeded (mailbox for user is full)"_s << QList<ImapValue>();
    // The keyword comes out in upper case whatever the server sent, so callers can compare it with
    // "OK" directly.
    QTest::newRow("tagged ok lower case, no text")
        << QByteArray("a1 ok\r\n") << tagged << QByteArray("a1") << QByteArray("OK") << qint64(-1)
        << QByteArray() << QString() << QList<ImapValue>();
    // A line that ends in a bare line feed is accepted too, and the text is decoded from UTF-8.
    QTest::newRow("bare line feed, umlaut text")
        << QByteArray("L2 BAD Befehl unverständlich\n") << tagged << QByteArray("L2")
        << QByteArray("BAD") << qint64(-1) << QByteArray() << u"Befehl unverständlich"_s
        << QList<ImapValue>();
    // After "+", the word OK is plain text and not a status, so keyword stays empty.
    QTest::newRow("continuation with text")
        << QByteArray("+ OK\r\n") << continuation << QByteArray() << QByteArray() << qint64(-1)
        << QByteArray() << u"OK"_s << QList<ImapValue>();
    QTest::newRow("empty continuation")
        << QByteArray("+\r\n") << continuation << QByteArray() << QByteArray() << qint64(-1)
        << QByteArray() << QString() << QList<ImapValue>();
    QTest::newRow("list with special use")
        << QByteArray("* LIST (\\HasNoChildren \\Sent) \"/\" Sent\r\n") << untagged << QByteArray()
        << QByteArray("LIST") << qint64(-1) << QByteArray() << QString()
        << QList<ImapValue>{list({atom("\\HasNoChildren"), atom("\\Sent")}), string("/"),
                            atom("Sent")};
    // NIL becomes a kind of its own, distinct from an atom or an empty string. On the wire the
    // name reads "a \"b\" \\c" with its escapes, and the reader must hand it out as a "b" \c.
    QTest::newRow("list with quoted escapes and nil delimiter")
        << QByteArray("* LIST () NIL \"a \\\"b\\\" \\\\c\"\r\n") << untagged << QByteArray()
        << QByteArray("LIST") << qint64(-1) << QByteArray() << QString()
        << QList<ImapValue>{list({}), {ImapValue::Kind::Nil, {}, {}}, string("a \"b\" \\c")};
    // The 12 bytes are "Sent" (4), CRLF (2) and " Items" (6). The line end inside the literal
    // belongs to the name, so the reader has to count bytes and may not stop at the first CRLF.
    QTest::newRow("list with a literal name")
        << QByteArray("* LIST (\\Sent) \"/\" {12}\r\nSent\r\n Items\r\n") << untagged
        << QByteArray() << QByteArray("LIST") << qint64(-1) << QByteArray() << QString()
        << QList<ImapValue>{list({atom("\\Sent")}), string("/"), string("Sent\r\n Items")};
    // Numbers behind the keyword stay atoms in data. The number field is for one that stands
    // before the keyword, as in "* 23 EXISTS".
    QTest::newRow("search results")
        << QByteArray("* SEARCH 3 17\r\n") << untagged << QByteArray() << QByteArray("SEARCH")
        << qint64(-1) << QByteArray() << QString() << QList<ImapValue>{atom("3"), atom("17")};
    QTest::newRow("empty search, trailing blank")
        << QByteArray("* SEARCH \r\n") << untagged << QByteArray() << QByteArray("SEARCH")
        << qint64(-1) << QByteArray() << QString() << QList<ImapValue>();
    QTest::newRow("exists with number")
        << QByteArray("* 23 EXISTS\r\n") << untagged << QByteArray() << QByteArray("EXISTS")
        << qint64(23) << QByteArray() << QString() << QList<ImapValue>();
    // A literal may sit inside a list: after its two bytes "ab" the same list goes on and is
    // closed. The brackets in BODY[HEADER] belong to the atom and do not open a response code.
    QTest::newRow("nested lists and brackets in atoms")
        << QByteArray("* 1 FETCH (FLAGS (\\Seen) BODY[HEADER] {2}\r\nab)\r\n") << untagged
        << QByteArray() << QByteArray("FETCH") << qint64(1) << QByteArray() << QString()
        << QList<ImapValue>{
               list({atom("FLAGS"), list({atom("\\Seen")}), atom("BODY[HEADER]"), string("ab")})};
    QTest::newRow("bye") << QByteArray("* BYE Logging out\r\n") << untagged << QByteArray()
                         << QByteArray("BYE") << qint64(-1) << QByteArray() << u"Logging out"_s
                         << QList<ImapValue>();
}

void TestImap::parse() {
    QFETCH(QByteArray, line);
    QFETCH(int, kind);
    ImapResponseReader reader;
    reader.feed(line);
    const std::optional<ImapResponse> response = reader.next();
    // QVERIFY leaves the function when it fails, so the accesses below do not touch an empty
    // optional.
    QVERIFY(response);
    QCOMPARE(int(response->kind), kind);
    QTEST(response->tag, "tag");
    QTEST(response->keyword, "keyword");
    QTEST(response->number, "number");
    QTEST(response->code, "code");
    QTEST(response->text, "text");
    QTEST(response->data, "data");
    // The response must use up its whole input. Bytes left behind would be read as the start of
    // the next response.
    QCOMPARE(reader.pending(), 0);
    QVERIFY(!reader.next());
}

// Each row is a complete line, so the reader has no reason to wait for more input and must refuse
// it.
void TestImap::malformed_data() {
    QTest::addColumn<QByteArray>("line");
    QTest::newRow("no keyword") << QByteArray("*\r\n");
    QTest::newRow("tag without status") << QByteArray("L1\r\n");
    // A tag may stand before OK, NO or BAD. Data such as LIST, and BYE in the next row, come
    // untagged only.
    QTest::newRow("tagged data") << QByteArray("L1 LIST () \"/\" x\r\n");
    QTest::newRow("tagged bye") << QByteArray("L1 BYE x\r\n");
    QTest::newRow("unterminated quote") << QByteArray("* LIST () \"/\" \"Sent\r\n");
    // The backslash is the last byte before the line end, so there is no character left for it to
    // escape.
    QTest::newRow("escape at the end") << QByteArray("* LIST () \"/\" \"Sent\\\r\n");
    QTest::newRow("unterminated list") << QByteArray("* LIST (\\Sent \"/\" x\r\n");
    QTest::newRow("unclosed code") << QByteArray("* OK [CAPABILITY IMAP4rev1\r\n");
    QTest::newRow("two blanks") << QByteArray("*  OK x\r\n");
    // The 40 opening and 40 closing parentheses balance, so the nesting depth alone is what must
    // be refused. A bound on it keeps a server from driving nested parsing as deep as it likes.
    QTest::newRow("too deep") << QByteArray("* X ") + QByteArray(40, '(') + QByteArray(40, ')') +
                                     "\r\n";
}

void TestImap::malformed() {
    QFETCH(QByteArray, line);
    ImapResponseReader reader;
    reader.feed(line);
    QVERIFY_THROWS_EXCEPTION(ImapProtocolError, reader.next());
}

// The literal's 9 bytes are "ab" (2), CRLF (2), "{3}" (3) and CRLF (2). The CRLF after them ends
// the LIST line itself. A reader that looked for line ends or for "{3}" inside the literal would
// cut the stream in the wrong places.
void TestImap::reader_assembles_literals_from_pieces() {
    // A literal whose bytes hold a line end and a "{3}", with untagged data and a tagged
    // answer behind it, fed a byte at a time.
    const QByteArray stream = "* LIST () \"/\" {9}\r\nab\r\n{3}\r\n\r\n"
                              "* 2 EXISTS\r\n"
                              "+ weiter\r\n"
                              "L7 OK [APPENDUID 1 2] Append completed.\r\n";
    ImapResponseReader reader;
    QList<ImapResponse> responses;
    for (const char c : stream) {
        reader.feed(QByteArray(1, c));
        // next() is asked after every byte and must return nothing until a response is complete,
        // without losing what it has gathered so far.
        while (const std::optional<ImapResponse> response = reader.next())
            responses.append(*response);
    }
    // This also guards the fixed indexes below. In the first response, data holds the flag list,
    // the delimiter and the name, so the literal is at index 2.
    QCOMPARE(responses.size(), 4);
    QCOMPARE(responses[0].data.at(2).text, QByteArray("ab\r\n{3}\r\n"));
    QCOMPARE(responses[1].number, 2);
    QCOMPARE(int(responses[2].kind), int(ImapResponse::Kind::Continuation));
    QCOMPARE(responses[2].text, u"weiter"_s);
    QCOMPARE(responses[3].tag, QByteArray("L7"));
    QCOMPARE(responses[3].code, QByteArray("APPENDUID 1 2"));
}

// Both limits must act early. The first reader gets just the announcement of a literal of almost
// 100 GB and has to throw without waiting for its bytes. The second gets one byte more than
// MAX_RESPONSE with no line end, which would otherwise be gathered without bound.
void TestImap::reader_bounds_announced_literals() {
    ImapResponseReader reader;
    reader.feed("* LIST () \"/\" {99999999999}\r\n");
    QVERIFY_THROWS_EXCEPTION(ImapProtocolError, reader.next());
    ImapResponseReader endless;
    endless.feed(QByteArray(ImapResponseReader::MAX_RESPONSE + 1, 'x'));
    QVERIFY_THROWS_EXCEPTION(ImapProtocolError, endless.next());
}

void TestImap::mailbox_names_data() {
    QTest::addColumn<QString>("name");
    QTest::addColumn<QByteArray>("wire");
    QTest::newRow("ascii") << u"Gesendet"_s << QByteArray("Gesendet");
    // ü and ß are U+00FC and U+00DF, as UTF-16 the bytes 00 FC 00 DF, in base64 "APwA3w". The "&"
    // opens this run and the "-" closes it, without any "=" padding.
    QTest::newRow("umlauts") << u"Grüße"_s << QByteArray("Gr&APwA3w-e");
    // "&" opens an encoded run, so a real ampersand has to be written as "&-".
    QTest::newRow("ampersand") << u"Kasse & Co"_s << QByteArray("Kasse &- Co");
    // Inside an encoded run "," takes the place of base64's "/", since "/" is often the hierarchy
    // delimiter. The slashes between the folder names stay as they are and split the name into
    // separate runs.
    QTest::newRow("rfc example") << u"~peter/mail/台北/日本語"_s
                                 << QByteArray("~peter/mail/&U,BTFw-/&ZeVnLIqe-");
    // The emoji lies above U+FFFF and is encoded as its surrogate pair D83C DF89, four bytes in
    // one run.
    QTest::newRow("outside the basic plane") << u"Feier 🎉"_s << QByteArray("Feier &2DzfiQ-");
    QTest::newRow("umlaut at the end") << u"Entwürfe/Ä"_s << QByteArray("Entw&APw-rfe/&AMQ-");
}

// Both directions are checked on the same row, so encoding and decoding must be exact inverses for
// these names.
void TestImap::mailbox_names() {
    QFETCH(QString, name);
    QFETCH(QByteArray, wire);
    QCOMPARE(encode_mailbox_name(name), wire);
    QCOMPARE(decode_mailbox_name(wire), std::optional<QString>(name));
}

void TestImap::invalid_mailbox_names_data() {
    QTest::addColumn<QByteArray>("wire");
    QTest::newRow("shift without end") << QByteArray("Gr&APw");
    // "AP" carries 12 bits, less than the 16 of one UTF-16 unit.
    QTest::newRow("odd bytes") << QByteArray("&AP-");
    // The same run as in the valid table, but with "/" where modified UTF-7 demands ",".
    QTest::newRow("plain base64 slash") << QByteArray("&U/BTFw-");
    // The literal is split because a hex escape takes in as many hex digits as follow: "\x9fe"
    // would be read as one escape and not as the byte 9F and the letter e.
    QTest::newRow("8-bit byte") << QByteArray("Gr\xc3\xbc\xc3\x9f"
                                              "e");
    QTest::newRow("control character") << QByteArray("Sent\x01");
}

void TestImap::invalid_mailbox_names() {
    QFETCH(QByteArray, wire);
    // A bad name yields an empty optional and does not throw, so the caller decides what to do
    // with it.
    QCOMPARE(decode_mailbox_name(wire), std::nullopt);
}

void TestImap::quoting() {
    QCOMPARE(imap_quoted("a \"b\" \\c"), std::optional<QByteArray>("\"a \\\"b\\\" \\\\c\""));
    // What cannot be quoted goes as a literal, never raw into the command.
    QCOMPARE(imap_quoted("x\r\nL9 DELETE INBOX"), std::nullopt);
    // Bytes above 127 are not allowed in a quoted string either, so a password with an umlaut gets
    // no quoted form.
    QCOMPARE(imap_quoted("pass\xc3\xa4"), std::nullopt);
}

// The offset is given in seconds and written as hours and minutes: 3600 becomes +0100, and -9000,
// two and a half hours, becomes -0230. The single-digit day 5 is padded to 05.
void TestImap::date_time() {
    QCOMPARE(imap_date_time(QDateTime(QDate(2027, 1, 5), QTime(8, 0, 12), QTimeZone(3600))),
             QByteArray("05-Jan-2027 08:00:12 +0100"));
    QCOMPARE(imap_date_time(QDateTime(QDate(2027, 11, 25), QTime(23, 5, 0), QTimeZone(-9000))),
             QByteArray("25-Nov-2027 23:05:00 -0230"));
}

void TestImap::files_copy_in_special_use_folder_data() {
    QTest::addColumn<QString>("security");
    QTest::newRow("implicit TLS") << u"ssl"_s;
    QTest::newRow("STARTTLS") << u"starttls"_s;
    QTest::newRow("no encryption") << u"none"_s;
}

void TestImap::files_copy_in_special_use_folder() {
    QFETCH(QString, security);
    if (!DovecotFixture::available())
        QSKIP("Dovecot runs on Linux only");
    DovecotFixture dovecot;
    // The sent folder is not among the usual names: only its mark finds it.
    DovecotOptions options;
    // "Sent" is there as a decoy. A search that went by names before marks would choose it, and
    // the check at the end that it is still empty would fail.
    options.folders = {u"Sent"_s, u"Postausgang Verein"_s};
    options.sent_folder = u"Postausgang Verein"_s;
    QVERIFY2(dovecot.start(options), qPrintable(dovecot.error()));
    ImapSettings settings = dovecot.settings();
    settings.security = security;
    // The fixture's settings are left as they are for implicit TLS. STARTTLS and plain connections
    // both begin unencrypted and go to the other port.
    if (security != u"ssl"_s)
        settings.port = dovecot.imap_port();

    QByteArray message_id;
    const QByteArray message = sample_message(u"Alles Gute, Anna! 🎂"_s, &message_id);
    // Runs on every way out, including the early return of a failed check, and prints the server's
    // log for the failed case. It must stay declared after dovecot, so that it is destroyed first
    // and can still read the log.
    const auto log = qScopeGuard([&] {
        if (QTest::currentTestFailed())
            qWarning().noquote() << dovecot.log();
    });
    {
        ImapClient client(settings, 10);
        NO_ERROR(client.connect());
        QVERIFY(client.connected());
        // Declared apart from the call because NO_ERROR puts its statement into a block of its
        // own, where a new variable would end at once.
        ImapFolder folder;
        NO_ERROR(folder = client.find_sent_folder());
        QCOMPARE(folder.name, u"Postausgang Verein"_s);
        QVERIFY(folder.special_use);
        // Absent before the append and present after it, with a foreign id still not found:
        // together these show that the search really depends on the id.
        QVERIFY(!client.contains_message_id(folder, message_id));
        NO_ERROR(client.append(folder, message, sample_date()));
        QVERIFY(client.contains_message_id(folder, message_id));
        QVERIFY(!client.contains_message_id(folder, "<nicht-da@example.org>"));
        client.logout();
        QVERIFY(!client.connected());
    }
    // What arrived is read through the fixture and not through the client, so a mistake in the
    // client cannot confirm itself.
    const QList<DovecotFixture::StoredMail> mails = dovecot.mails(u"Postausgang Verein"_s);
    QCOMPARE(mails.size(), 1);
    QCOMPARE(mails.first().bytes, message);
    // S is the Maildir letter for a read mail: the filed copy must not show up as unread.
    QVERIFY2(mails.first().flags.contains(u'S'), qPrintable(mails.first().flags));
    // Compared as seconds since the epoch, so the same moment passes even if it is expressed in
    // another zone.
    QCOMPARE(mails.first().internal_date.toSecsSinceEpoch(), sample_date().toSecsSinceEpoch());
    QVERIFY(dovecot.mails(u"Sent"_s).isEmpty());
}

void TestImap::finds_folder_by_name_and_german_umlauts() {
    if (!DovecotFixture::available())
        QSKIP("Dovecot runs on Linux only");
    DovecotFixture dovecot;
    DovecotOptions options;
    // With the marks switched off, the name alone has to decide. "Gesendete Grüße" begins like the
    // usual name, but "Gesendete Objekte" must be chosen.
    options.folders = {u"Entwürfe"_s, u"Gesendete Objekte"_s, u"Gesendete Grüße"_s};
    options.special_use = false;
    QVERIFY2(dovecot.start(options), qPrintable(dovecot.error()));
    const QByteArray message = sample_message(u"Geburtstag heute"_s);
    {
        ImapClient client(dovecot.settings(), 10);
        NO_ERROR(client.connect());
        const ImapFolder folder = client.find_sent_folder();
        QCOMPARE(folder.name, u"Gesendete Objekte"_s);
        QVERIFY(!folder.special_use);
    }
    ImapSettings settings = dovecot.settings();
    // A folder named in the settings takes precedence over the search, which chose "Gesendete
    // Objekte" above.
    settings.sent_folder = u"Gesendete Grüße"_s;
    {
        ImapClient client(settings, 10);
        NO_ERROR(client.connect());
        const ImapFolder folder = client.find_sent_folder();
        QCOMPARE(folder.wire, QByteArray("Gesendete Gr&APwA3w-e"));
        NO_ERROR(client.append(folder, message, sample_date()));
    }
    // The folder's directory carries a leading dot and the encoded name. mails() below is given
    // the same encoded spelling, without the dot.
    QVERIFY2(dovecot.folder_dirs().contains(u".Gesendete Gr&APwA3w-e"_s),
             qPrintable(dovecot.folder_dirs().join(u", "_s)));
    QCOMPARE(dovecot.mails(u"Gesendete Gr&APwA3w-e"_s).size(), 1);

    // A folder that is not there: the server's TRYCREATE with advice.
    settings.sent_folder = u"Gibt es nicht"_s;
    ImapClient client(settings, 10);
    NO_ERROR(client.connect());
    try {
        client.append(client.find_sent_folder(), message, sample_date());
        QFAIL("APPEND to a missing folder went through");
    } catch (const ImapError& error) {
        QVERIFY2(error.message().contains(u"Den Ordner gibt es nicht"_s),
                 qPrintable(error.message()));
    }
}

void TestImap::wrong_password_is_explained() {
    if (!DovecotFixture::available())
        QSKIP("Dovecot runs on Linux only");
    DovecotFixture dovecot;
    QVERIFY2(dovecot.start(), qPrintable(dovecot.error()));
    ImapSettings settings = dovecot.settings();
    // The wrong password must be a word that neither the client's message nor the server's answer
    // contains, because the last check looks for it in the error text to make sure the password is
    // not shown there.
    settings.password = u"falsch"_s;
    ImapClient client(settings, 10);
    try {
        client.connect();
        QFAIL("a wrong password logged in");
    } catch (const ImapError& error) {
        QVERIFY2(error.message().startsWith(u"Die Anmeldung am IMAP-Server ist fehlgeschlagen."_s),
                 qPrintable(error.message()));
        // The server's own words follow.
        QVERIFY2(error.message().contains(u"AUTHENTICATIONFAILED"_s), qPrintable(error.message()));
        QVERIFY(!error.message().contains(u"falsch"_s));
    }
}

// There is no row for an unencrypted connection, since no certificate is presented there.
void TestImap::certificate_for_another_name_is_refused_data() {
    QTest::addColumn<QString>("security");
    QTest::newRow("implicit TLS") << u"ssl"_s;
    QTest::newRow("STARTTLS") << u"starttls"_s;
}

void TestImap::certificate_for_another_name_is_refused() {
    QFETCH(QString, security);
    if (!DovecotFixture::available())
        QSKIP("Dovecot runs on Linux only");
    DovecotFixture dovecot;
    QVERIFY2(dovecot.start(), qPrintable(dovecot.error()));
    ImapSettings settings = dovecot.settings();
    // The certificate is for "localhost": the password must not go to any other name.
    settings.host = u"127.0.0.1"_s;
    settings.security = security;
    if (security == u"starttls"_s)
        settings.port = dovecot.imap_port();
    ImapClient client(settings, 10);
    try {
        client.connect();
        QFAIL("a certificate for another name was taken");
    } catch (const ImapError& error) {
        QVERIFY2(error.message().startsWith(u"TLS-Verbindung zum IMAP-Server 127.0.0.1:"_s),
                 qPrintable(error.message()));
    }
    // Seen from the server's side: its log holds no password lookup, so the connection was refused
    // before a login got that far.
    QVERIFY(!dovecot.log().contains(u"auth"_s + u": Info: passwd-file"_s));
}

void TestImap::refused_append_over_quota() {
    if (!DovecotFixture::available())
        QSKIP("Dovecot runs on Linux only");
    DovecotFixture dovecot;
    DovecotOptions options;
    // 2 KiB in all, while the padding added below is 8 KiB on its own. The mail exceeds the quota
    // whatever the size of its headers.
    options.quota_kib = 2;
    QVERIFY2(dovecot.start(options), qPrintable(dovecot.error()));
    ImapClient client(dovecot.settings(), 10);
    NO_ERROR(client.connect());
    const ImapFolder folder = client.find_sent_folder();
    QByteArray big = sample_message(u"Groß"_s);
    big.append(QByteArray(8 * 1024, 'x') + "\r\n");
    try {
        client.append(folder, big, sample_date());
        QFAIL("APPEND over quota went through");
    } catch (const ImapError& error) {
        QVERIFY2(error.message().contains(u"Das Postfach ist voll"_s), qPrintable(error.message()));
        QVERIFY2(error.message().contains(u"NO"_s), qPrintable(error.message()));
    }
    // The connection goes on after a refusal.
    QVERIFY(client.connected());
    // A search after the refused append shows that client and server still agree on where the next
    // command begins.
    QVERIFY(!client.contains_message_id(folder, "<x@example.org>"));
}

void TestImap::xoauth2() {
    if (!DovecotFixture::available())
        QSKIP("Dovecot runs on Linux only");
    // The OAuth server starts first because Dovecot's options need its port.
    OAuthFixture oauth;
    QVERIFY(oauth.start());
    DovecotFixture dovecot;
    DovecotOptions options;
    options.user = u"verein@example.org"_s;
    options.oauth_port = oauth.port();
    QVERIFY2(dovecot.start(options), qPrintable(dovecot.error()));
    const QString token = oauth.control(u"issue"_s).value(u"access_token"_s).toString();
    QVERIFY(!token.isEmpty());
    ImapSettings settings = dovecot.settings();
    settings.auth = SMTP_AUTH_OAUTH2;
    // Without a password, a login can succeed through the token alone.
    settings.password.clear();
    {
        ImapClient client(settings, 10);
        // The source captures token by reference, so token has to outlive the client. It does,
        // being declared outside the inner block.
        client.set_access_token_source([&] { return token; });
        NO_ERROR(client.connect());
        NO_ERROR(client.append(client.find_sent_folder(), sample_message(u"Mit OAuth2"_s),
                               sample_date()));
    }
    QCOMPARE(dovecot.mails(u"Sent"_s).size(), 1);
    // The same settings with a token the OAuth server did not issue. The refusal must be worded
    // for OAuth2 and not as a wrong password.
    ImapClient refused(settings, 10);
    refused.set_access_token_source([] { return u"at-abgelaufen"_s; });
    try {
        refused.connect();
        QFAIL("an unknown token logged in");
    } catch (const ImapError& error) {
        QVERIFY2(error.message().startsWith(u"Die Anmeldung mit OAuth2 am IMAP-Server"_s),
                 qPrintable(error.message()));
    }
}

// One setting is broken at a time, and the one broken before is repaired first, so that a later
// check does not pass because of an earlier fault. No server runs here: the settings themselves
// must be refused.
void TestImap::configuration_errors() {
    ImapSettings settings;
    settings.host.clear();
    QVERIFY_THROWS_EXCEPTION(MailConfigurationError, ImapClient(settings).connect());
    settings.host = u"localhost"_s;
    settings.port = 0;
    QVERIFY_THROWS_EXCEPTION(MailConfigurationError, ImapClient(settings).connect());
    settings.port = 993;
    settings.security = u"tls please"_s;
    QVERIFY_THROWS_EXCEPTION(MailConfigurationError, ImapClient(settings).connect());
    // A line break in the host name is refused as a configuration error, before any use of the
    // name.
    settings.host = u"localhost\r\nL1 LOGOUT"_s;
    settings.security = u"ssl"_s;
    QVERIFY_THROWS_EXCEPTION(MailConfigurationError, ImapClient(settings).connect());
}

void TestImap::microsoft_sign_in_asks_for_imap() {
    OAuthSettings oauth;
    oauth.provider = u"microsoft"_s;
    oauth.tenant = u"common"_s;
    oauth.client_id = u"lindora-test-client"_s;
    QCOMPARE(oauth_endpoints(oauth).scope, OAUTH_SCOPE_MICROSOFT);
    // The IMAP scope is requested only when imap is set, so a sign-in for sending alone does not
    // ask for access to the mailbox.
    oauth.imap = true;
    QCOMPARE(oauth_endpoints(oauth).scope, u"https://outlook.office.com/SMTP.Send offline_access "
                                           u"https://outlook.office.com/IMAP.AccessAsUser.All"_s);
    // Google's one scope covers IMAP.
    oauth.provider = u"google"_s;
    // imap is still true here, and the Google scope must be the plain constant all the same.
    QCOMPARE(oauth_endpoints(oauth).scope, OAUTH_SCOPE_GOOGLE);
}

// Starts the tests with a QCoreApplication, so no display is needed. The .moc include after it is
// required because the Q_OBJECT class is defined in this source file.
QTEST_GUILESS_MAIN(TestImap)
#include "test_imap.moc"
