// Stored password forms that need no keyring; on Linux what a user sees when no Secret
// Service runs (run on a private session bus without one: tests/support/with-keyring.sh
// --no-service), on Windows the DPAPI form.

#include "lindora/base/errors.h"
#include "lindora/security/security.h"

#include <QTest>
#include <functional>

using namespace Qt::StringLiterals;
using namespace lindora;

namespace {

// The encoded text is plain ASCII with "=" padding, so fromLatin1 loses nothing. Rows build their
// stored text from bytes with it where the bytes matter more than the encoded spelling.
QString base64_of(const QByteArray& bytes) {
    return QString::fromLatin1(bytes.toBase64());
}

} // namespace

// Qt Test pairs a slot with the _data slot of the same name and runs it once for each row added
// there. The preprocessor picks the platform's slots here, and the definitions below sit under the
// same condition, so a change to one side needs the other too.
class TestSecurity : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void unprotect_reads_stored_forms_data();
    void unprotect_reads_stored_forms();
    void unprotect_rejects_unreadable_texts_data();
    void unprotect_rejects_unreadable_texts();
    void protect_empty_gives_empty_without_store();
    void protect_refuses_unencodable_text();
#ifdef Q_OS_WIN
    void dpapi_round_trip_data();
    void dpapi_round_trip();
#else
    void no_secret_service_is_reported();
#endif
};

void TestSecurity::unprotect_reads_stored_forms_data() {
    QTest::addColumn<QString>("stored");
    QTest::addColumn<QString>("password");

    // QCOMPARE on QString treats null and empty as equal, so this row doesn't tell the two apart.
    QTest::newRow("empty") << QString() << QString();
    // Text without a known prefix is taken as the password itself and comes back unchanged.
    QTest::newRow("clear text") << u"geheim"_s << u"geheim"_s;
    QTest::newRow("clear text with umlauts") << u"Pässwört ß"_s << u"Pässwört ß"_s;
    QTest::newRow("prefix case counts: DPAPI") << u"DPAPI:abc"_s << u"DPAPI:abc"_s;
    // Z2VoZWlt is the Base64 of "geheim", so matching the prefix without regard to case would
    // return that instead of the whole text.
    QTest::newRow("prefix case counts: Base64") << u"Base64:Z2VoZWlt"_s << u"Base64:Z2VoZWlt"_s;
    QTest::newRow("prefix case counts: Keyring") << u"Keyring:abc"_s << u"Keyring:abc"_s;
    // The leading space makes this clear text, and the space stays part of the password.
    QTest::newRow("prefix only at the start") << u" base64:Z2VoZWlt"_s << u" base64:Z2VoZWlt"_s;
    QTest::newRow("base64") << u"base64:"_s + base64_of(u"geheim"_s.toUtf8()) << u"geheim"_s;
    QTest::newRow("base64 with umlauts and emoji")
        << u"base64:"_s + base64_of(u"Grüße, Jörg! €🎂"_s.toUtf8()) << u"Grüße, Jörg! €🎂"_s;
    QTest::newRow("base64 of nothing") << u"base64:"_s << QString();
    // With the line break, "!" and "*" dropped, Z2VoZWlt is left, which decodes to "geheim".
    QTest::newRow("base64 skips characters outside the alphabet")
        << u"base64:Z2Vo\r\nZW!*lt"_s << u"geheim"_s;
    // YQ== is a finished "a". The YWJj after it would decode to "abc" but is ignored, so the
    // result is "a" and not "aabc".
    QTest::newRow("base64 ends at completed padding") << u"base64:YQ==YWJj"_s << u"a"_s;
    // The three bytes are U+FEFF in UTF-8. A decoder that strips a leading byte order mark would
    // return "x" alone and change the password.
    QTest::newRow("base64 keeps a byte order mark")
        << u"base64:"_s + base64_of("\xEF\xBB\xBFx") << QString(QChar(0xFEFF)) + u"x"_s;
}

void TestSecurity::unprotect_reads_stored_forms() {
    QFETCH(QString, stored);
    QFETCH(QString, password);
    QCOMPARE(unprotect_secret(stored), password);
}

void TestSecurity::unprotect_rejects_unreadable_texts_data() {
    QTest::addColumn<QString>("stored");
    QTest::addColumn<bool>("storage_error"); // SecretStorageError, else ValueError
    QTest::addColumn<QString>("message");

    const QString padding =
        u"Das gespeicherte Passwort ist kein gültiges Base64: falsches Padding."_s;
#ifdef Q_OS_WIN
    // DPAPI's own refusal; its text depends on the system's language.
    QTest::newRow("dpapi of foreign bytes")
        << u"dpapi:AQAAANCMnd8BFdERjHoAwE/Cl+sBAAAA"_s << true << QString();
    // Unlike "base64:" with nothing after it, which reads as an empty password, an empty DPAPI
    // form is an error.
    QTest::newRow("dpapi with nothing after it") << u"dpapi:"_s << true << QString();
    // QUJ is one character short of a group of four, so decoding fails before DPAPI is asked and
    // the error is a ValueError.
    QTest::newRow("dpapi with broken Base64") << u"dpapi:QUJ"_s << false << padding;
    QTest::newRow("keyring text")
        << u"keyring:QUJD"_s << true
        << u"Schlüsselbund-Geheimnis kann nur unter Linux gelesen werden."_s;
#else
    // Off Windows the prefix alone settles the outcome: the three rows expect the same message
    // whatever follows "dpapi:".
    const QString dpapi = u"DPAPI-Geheimnis kann nur unter Windows gelesen werden."_s;
    QTest::newRow("dpapi") << u"dpapi:AQAAANCMnd8BFdERjHoAwE/Cl+sBAAAA"_s << true << dpapi;
    QTest::newRow("dpapi with nothing after it") << u"dpapi:"_s << true << dpapi;
    QTest::newRow("dpapi with broken Base64") << u"dpapi:!!"_s << true << dpapi;
    // Malformed Base64 is reported before the keyring is asked.
    QTest::newRow("keyring with broken Base64") << u"keyring:QUJ"_s << false << padding;
#endif
    // Seven characters are one full group and three more, which need one "=" to complete them.
    QTest::newRow("base64 missing padding") << u"base64:Z2VoZWl"_s << false << padding;
    // Two characters in the last group need two "=", and one is not enough.
    QTest::newRow("base64 half padding") << u"base64:YQ="_s << false << padding;
    // Five characters leave one over after a full group. One character carries 6 bits, too few for
    // a byte, so no padding could complete it and the message differs from the padding one.
    QTest::newRow("base64 one character too many")
        << u"base64:Z2VoZ"_s << false
        << u"Das gespeicherte Passwort ist kein gültiges Base64: die Zahl der Zeichen passt "
           u"nicht."_s;
    // The byte 0xFF occurs nowhere in UTF-8. The escape ends before "h" because that is not a hex
    // digit.
    QTest::newRow("base64 of bytes that are not UTF-8")
        << u"base64:"_s + base64_of("ge\xFFheim") << false
        << u"Das gespeicherte Passwort ist kein gültiges UTF-8."_s;
    // These bytes would spell U+D800, which UTF-8 forbids. The reader must refuse them and not put
    // a replacement character into the password.
    QTest::newRow("base64 of a lone surrogate")
        << u"base64:"_s + base64_of("\xED\xA0\x80") << false
        << u"Das gespeicherte Passwort ist kein gültiges UTF-8."_s;
}

void TestSecurity::unprotect_rejects_unreadable_texts() {
    QFETCH(QString, stored);
    QFETCH(bool, storage_error);
    QFETCH(QString, message);
    try {
        const QString password = unprotect_secret(stored);
        // Reports the length and not the password. QFAIL also returns from the test function.
        QFAIL(qPrintable(u"no error, got a password of length %1"_s.arg(password.size())));
    } catch (const SecretStorageError& error) {
        QVERIFY2(storage_error, "SecretStorageError where ValueError was expected");
        QVERIFY(!error.message().isEmpty());
        // An empty message in the row stands for a text that depends on the system; then it is
        // enough that the error says something.
        if (!message.isEmpty()) {
            QCOMPARE(error.message(), message);
        }
    } catch (const ValueError& error) {
        QVERIFY2(!storage_error, "ValueError where SecretStorageError was expected");
        QCOMPARE(error.message(), message);
    }
}

void TestSecurity::protect_empty_gives_empty_without_store() {
    // No Secret Service runs here: the empty password must not need one.
    QCOMPARE(protect_secret(QString()), QString());
    // This string is empty but not null, unlike the one above; both must give an empty result.
    QCOMPARE(protect_secret(u""_s), QString());
}

void TestSecurity::protect_refuses_unencodable_text() {
    // A high surrogate must be followed by a low one, and here "c" follows. Such text has no UTF-8
    // form, and a replacement character would mean that the password could not be read back
    // unchanged, so an error is expected.
    const QString lone_surrogate = u"ab"_s + QChar(0xD800) + u"cd"_s;
    QVERIFY_THROWS_EXCEPTION(ValueError, protect_secret(lone_surrogate));
}

#ifdef Q_OS_WIN
void TestSecurity::dpapi_round_trip_data() {
    QTest::addColumn<QString>("password");
    QTest::newRow("ascii") << u"geheim"_s;
    QTest::newRow("umlauts and emoji") << u"Grüße, Jörg! äöüß€🎂"_s;
    // A password that itself begins with a known prefix must still be wrapped, or reading it back
    // would give "geheim".
    QTest::newRow("looks like a stored form") << u"base64:Z2VoZWlt"_s;
}

void TestSecurity::dpapi_round_trip() {
    QFETCH(QString, password);
    const QString first = protect_secret(password);
    const QString second = protect_secret(password);
    // Both texts are made before either is read, so the second call must not spoil the first text.
    for (const QString& stored : {first, second}) {
        QVERIFY(stored.startsWith(PREFIX_DPAPI));
        // fromBase64 skips foreign characters, so a line break in data would be lost in decoding
        // and the re-encoded text would differ.
        const QString data = stored.mid(PREFIX_DPAPI.size());
        // Standard alphabet with padding, on one line.
        QCOMPARE(QString::fromLatin1(QByteArray::fromBase64(data.toLatin1()).toBase64()), data);
        QCOMPARE(unprotect_secret(stored), password);
    }
}
#else
void TestSecurity::no_secret_service_is_reported() {
    // Valid Base64 of 64 bytes gets past the decoding checks, so the error has to come from the
    // absent service and not from a malformed text.
    const QString sealed = u"keyring:"_s + base64_of(QByteArray(64, 'x'));
    // Writing and reading must report the absent service in the same way, so both calls go through
    // the same checks.
    for (const auto& attempt : {std::function<void()>([] { protect_secret(u"geheim"_s); }),
                                std::function<void()>([&] { unprotect_secret(sealed); })}) {
        try {
            attempt();
            QFAIL("no error without a Secret Service");
        } catch (const SecretStorageError& error) {
            QVERIFY2(error.message().startsWith(u"Schlüsselbund (Secret Service): "_s),
                     qPrintable(error.message()));
            // The platform's own text follows.
            QVERIFY2(error.message().contains(u"org.freedesktop.secrets"_s),
                     qPrintable(error.message()));
        }
    }
}

#endif

QTEST_GUILESS_MAIN(TestSecurity)
#include "test_security.moc"
