// The keyring form of the stored password against a real Secret Service (gnome-keyring on a
// private session bus, tests/support/with-keyring.sh).

#include "lindora/base/errors.h"
#include "lindora/security/security.h"

#include <QTest>
#include <functional>
#include <libsecret/secret.h>
#include <memory>

using namespace Qt::StringLiterals;
using namespace lindora;

namespace {

// The password the wrapper script unlocks the login keyring with.
constexpr const char KEYRING_PASSWORD[] = "lindora-test";

// Finds the program's key item by its schema name alone, the way another tool would.
const SecretSchema* any_key_schema() {
    // The static is built once, so the returned pointer stays valid for the whole run. Zero
    // initialisation leaves the attribute table empty, and SECRET_SCHEMA_NONE keeps the schema
    // name part of the match.
    static const SecretSchema schema = [] {
        SecretSchema s{};
        s.name = KEYRING_SCHEMA_NAME;
        s.flags = SECRET_SCHEMA_NONE;
        return s;
    }();
    return &schema;
}

// unique_ptr skips the deleter for a null pointer, so wrapping the error of a successful call is
// harmless.
struct ErrorFree {
    void operator()(GError* error) const { g_error_free(error); }
};
using ErrorPtr = std::unique_ptr<GError, ErrorFree>;

QString text_of(GError* error) {
    return error ? QString::fromUtf8(error->message) : QString();
}

SecretService* service() {
    GError* raw = nullptr;
    SecretService* found = secret_service_get_sync(SECRET_SERVICE_NONE, nullptr, &raw);
    // The call needs a plain GError* to write to, so ownership passes to ErrorPtr afterwards. The
    // helpers below follow the same pattern, and qFatal ends the process on failure.
    const ErrorPtr error(raw);
    if (!found) {
        qFatal("no Secret Service: %s", qPrintable(text_of(error.get())));
    }
    return found; // borrowed by the callers, released with the process
}

struct ObjectUnref {
    void operator()(gpointer object) const { g_object_unref(object); }
};
using CollectionPtr = std::unique_ptr<SecretCollection, ObjectUnref>;

CollectionPtr default_collection() {
    GError* raw = nullptr;
    CollectionPtr collection(secret_collection_for_alias_sync(
        service(), "default", SECRET_COLLECTION_NONE, nullptr, &raw));
    const ErrorPtr error(raw);
    // libsecret can return null without an error when no collection has the alias, so the pointer
    // is tested and not the error. The text is then empty.
    if (!collection) {
        qFatal("no default collection: %s", qPrintable(text_of(error.get())));
    }
    return collection;
}

QString default_collection_path() {
    // The path belongs to the proxy, and the temporary collection lives until the end of this full
    // expression. The copy into a QString is therefore made before the proxy is released.
    return QString::fromUtf8(
        g_dbus_proxy_get_object_path(G_DBUS_PROXY(default_collection().get())));
}

// Key items in the keyring, locked or not; and in how many of them in the default collection.
int key_item_count(int* in_default = nullptr) {
    GError* raw = nullptr;
    GHashTable* attributes = secret_attributes_build(any_key_schema(), nullptr);
    // Without SECRET_SEARCH_ALL the search stops at the first match, and a second key would go
    // unnoticed. No unlock flag is given, so locked items are counted as they are.
    GList* items = secret_service_search_sync(service(), any_key_schema(), attributes,
                                              SECRET_SEARCH_ALL, nullptr, &raw);
    g_hash_table_unref(attributes);
    const ErrorPtr error(raw);
    // An empty GList is a null pointer, so the list can't tell "no items" from a failure; the
    // error does.
    if (error) {
        qFatal("search failed: %s", qPrintable(text_of(error.get())));
    }
    const QByteArray default_path = default_collection_path().toUtf8();
    int count = 0;
    int defaults = 0;
    for (GList* node = items; node; node = node->next) {
        ++count;
        const char* path = g_dbus_proxy_get_object_path(G_DBUS_PROXY(node->data));
        // An item's object path extends the path of its collection, which makes the prefix show
        // where the item lies.
        if (!default_path.isEmpty() && g_str_has_prefix(path, default_path.constData())) {
            ++defaults;
        }
    }
    g_list_free_full(items, g_object_unref);
    if (in_default) {
        *in_default = defaults;
    }
    return count;
}

// Removes the key, as if this user had never protected a password.
void clear_key() {
    GError* raw = nullptr;
    // The attribute list is empty, so the schema name alone selects what is removed. The return
    // value is false also when there was nothing to remove, so the error is what counts.
    secret_password_clear_sync(any_key_schema(), nullptr, &raw, nullptr);
    const ErrorPtr error(raw);
    if (error) {
        qFatal("clear failed: %s", qPrintable(text_of(error.get())));
    }
}

void lock_default_collection() {
    const CollectionPtr collection = default_collection();
    // A one-element list on the stack: data, next, prev. It needs no freeing, and the collection
    // stays owned by the pointer above, which outlives the synchronous call.
    GList objects{collection.get(), nullptr, nullptr};
    GError* raw = nullptr;
    secret_service_lock_sync(service(), &objects, nullptr, nullptr, &raw);
    const ErrorPtr error(raw);
    if (error) {
        qFatal("lock failed: %s", qPrintable(text_of(error.get())));
    }
}

// Unlocks with the keyring's password through gnome-keyring's own interface, as its unlock
// prompt would; the public Unlock call needs a prompt, which cannot show here.
void unlock_default_collection() {
    // The session opened below belongs to the connection that asked for it, so both calls must use
    // this same one.
    GDBusConnection* bus = g_dbus_proxy_get_connection(G_DBUS_PROXY(service()));
    GError* raw = nullptr;
    // The "plain" algorithm negotiates no encryption, so the password can be passed as raw bytes
    // without a key exchange.
    GVariant* opened =
        g_dbus_connection_call_sync(bus, "org.freedesktop.secrets", "/org/freedesktop/secrets",
                                    "org.freedesktop.Secret.Service", "OpenSession",
                                    g_variant_new("(sv)", "plain", g_variant_new_string("")),
                                    nullptr, G_DBUS_CALL_FLAGS_NONE, -1, nullptr, &raw);
    if (!opened) {
        qFatal("OpenSession failed: %s", qPrintable(text_of(ErrorPtr(raw).get())));
    }
    GVariant* ignored = nullptr;
    const char* session = nullptr;
    // "&o" lends a pointer into opened, so opened must live until the second call has used
    // session. "v" hands out a reference of its own, which is why ignored is released separately.
    g_variant_get(opened, "(v&o)", &ignored, &session);
    const QByteArray collection = default_collection_path().toUtf8();
    // The fields are session, parameters, value and content type. "sizeof - 1" leaves out the
    // terminating NUL, which is not part of the password. The new variant is floating and is taken
    // over by the call's argument tuple, so it gets no unref here.
    GVariant* secret = g_variant_new(
        "(o@ay@ays)", session, g_variant_new_fixed_array(G_VARIANT_TYPE_BYTE, "", 0, 1),
        g_variant_new_fixed_array(G_VARIANT_TYPE_BYTE, KEYRING_PASSWORD,
                                  sizeof KEYRING_PASSWORD - 1, 1),
        "text/plain");
    // raw is still null at this point, as GLib requires, because a failed OpenSession has already
    // ended the process.
    GVariant* unlocked = g_dbus_connection_call_sync(
        bus, "org.freedesktop.secrets", "/org/freedesktop/secrets",
        "org.gnome.keyring.InternalUnsupportedGuiltRiddenInterface", "UnlockWithMasterPassword",
        g_variant_new("(o@(oayays))", collection.constData(), secret), nullptr,
        G_DBUS_CALL_FLAGS_NONE, -1, nullptr, &raw);
    g_variant_unref(ignored);
    g_variant_unref(opened);
    if (!unlocked) {
        qFatal("unlock failed: %s", qPrintable(text_of(ErrorPtr(raw).get())));
    }
    g_variant_unref(unlocked);
}

// Undoes stored_from, so a test can change single bytes and wrap them again as valid Base64. The
// damage then reaches the decryption and not the Base64 check.
QByteArray sealed_bytes(const QString& stored) {
    return QByteArray::fromBase64(stored.mid(PREFIX_KEYRING.size()).toLatin1());
}

QString stored_from(const QByteArray& sealed) {
    return PREFIX_KEYRING + QString::fromLatin1(sealed.toBase64());
}

// Fails unless the call raises SecretStorageError; returns its message.
QString storage_error_of(const std::function<void()>& call) {
    // Other outcomes come back as text too, "unexpected: ..." or "no error". Neither equals an
    // expected message, so the comparison in the calling test fails and shows what happened.
    try {
        call();
    } catch (const SecretStorageError& error) {
        return error.message();
    } catch (const std::exception& error) {
        return u"unexpected: "_s + error_message(error);
    }
    return u"no error"_s;
}

// One message covers altered data, shortened data and a foreign key; a missing key has its own
// text below.
const QString UNREADABLE = u"Das gespeicherte Passwort lässt sich mit dem Schlüssel dieses "
                           u"Benutzers nicht lesen (anderer Benutzer oder veränderte Daten)."_s;
const QString KEY_MISSING =
    u"Der Schlüssel für gespeicherte Passwörter fehlt im Schlüsselbund dieses Benutzers."_s;

} // namespace

class TestSecurityKeyring : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void init();
    void round_trip_data();
    void round_trip();
    void key_is_made_once_in_the_default_collection();
    void protecting_twice_gives_two_texts_that_both_read_back();
    void tampered_text_fails_data();
    void tampered_text_fails();
    void text_of_another_key_fails();
    void missing_key_fails_and_is_not_created();
    void locked_keyring_fails();
};

// Qt Test calls this before each test function and each data row, so they start without a key and
// the first protect_secret has to create one.
void TestSecurityKeyring::init() {
    clear_key();
}

void TestSecurityKeyring::round_trip_data() {
    QTest::addColumn<QString>("password");
    QTest::newRow("ascii") << u"geheim"_s;
    QTest::newRow("umlauts") << u"Grüße, Jörg! äöüÄÖÜß"_s;
    // These characters take two QChars each, so a conversion working on single QChars would break
    // them.
    QTest::newRow("outside the BMP") << u"🎂 Kuchen 𝄞"_s;
    QTest::newRow("quotes, spaces, backslashes") << u" \"a b\" \\ 'c' "_s;
    // Eight characters with a NUL as the fourth. Passing the password on as a C string would cut
    // it to "vor".
    QTest::newRow("embedded NUL") << (u"vor"_s + QChar(0) + u"nach"_s);
    QTest::newRow("byte order mark first") << (QString(QChar(0xFEFF)) + u"x"_s);
    QTest::newRow("looks like a stored form") << u"dpapi:AAAA"_s;
    // Each "ä" is two bytes in UTF-8, so 10000 bytes are sealed.
    QTest::newRow("long") << QString(5000, u'ä');
}

void TestSecurityKeyring::round_trip() {
    QFETCH(QString, password);
    const QString stored = protect_secret(password);
    QVERIFY(stored.startsWith(PREFIX_KEYRING));
    // Neither the password nor its bare Base64 may show in the stored text, which rules out a form
    // that merely encodes.
    QVERIFY(!stored.contains(password));
    QVERIFY(!stored.contains(QString::fromLatin1(password.toUtf8().toBase64())));
    QCOMPARE(unprotect_secret(stored), password);
}

void TestSecurityKeyring::key_is_made_once_in_the_default_collection() {
    QCOMPARE(key_item_count(), 0);
    const QString first = protect_secret(u"geheim"_s);
    for (int i = 0; i < 5; ++i) {
        protect_secret(u"geheim"_s);
    }
    int in_default = 0;
    QCOMPARE(key_item_count(&in_default), 1);
    QCOMPARE(in_default, 1);
    // The first text still reads after five more calls, so the key was reused and not replaced.
    QCOMPARE(unprotect_secret(first), u"geheim"_s);
}

void TestSecurityKeyring::protecting_twice_gives_two_texts_that_both_read_back() {
    const QString first = protect_secret(u"Grüße"_s);
    const QString second = protect_secret(u"Grüße"_s);
    // Sealing the same password again must give another text, so equal passwords can't be
    // recognised by comparing what is stored.
    QVERIFY(first != second);
    QCOMPARE(unprotect_secret(first), u"Grüße"_s);
    QCOMPARE(unprotect_secret(second), u"Grüße"_s);
}

// The sealed bytes are the nonce at 0 to 23, the tag at 24 to 39 and the ciphertext from 40. For
// "geheim" that makes 46 bytes, so flip 30 hits the tag and flip -1 hits byte 45, the last of the
// ciphertext.
void TestSecurityKeyring::tampered_text_fails_data() {
    QTest::addColumn<int>("flip");     // byte to change, counted from the end when negative
    QTest::addColumn<int>("truncate"); // bytes to keep, or -1
    QTest::newRow("nonce changed") << 0 << -1;
    QTest::newRow("tag changed") << 30 << -1;
    QTest::newRow("ciphertext changed") << -1 << -1;
    // When truncate is not negative, flip is not used. Keeping 45 of 46 bytes drops the end of the
    // ciphertext.
    QTest::newRow("last byte cut off") << 0x7fff << 45;
    // Nonce and tag need 40 bytes, so 39 is the longest text that can't hold both.
    QTest::newRow("shorter than nonce and tag") << 0x7fff << 39;
    QTest::newRow("nothing at all") << 0x7fff << 0;
}

void TestSecurityKeyring::tampered_text_fails() {
    QFETCH(int, flip);
    QFETCH(int, truncate);
    QByteArray sealed = sealed_bytes(protect_secret(u"geheim"_s));
    // The 6 is the length of "geheim" in UTF-8. The offsets in the rows rest on this layout, so a
    // change of format stops here first.
    QCOMPARE(sealed.size(), 24 + 16 + 6);
    if (truncate >= 0) {
        sealed.truncate(truncate);
    } else {
        const int at = flip < 0 ? sealed.size() + flip : flip;
        // Flipping one bit guarantees a different byte, whatever value was there.
        sealed[at] = static_cast<char>(sealed[at] ^ 0x01);
    }
    QCOMPARE(storage_error_of([&] { unprotect_secret(stored_from(sealed)); }), UNREADABLE);
}

void TestSecurityKeyring::text_of_another_key_fails() {
    // A copied database meets a keyring whose key is not the one the text was sealed with.
    const QString stored = protect_secret(u"geheim"_s);
    clear_key();
    // Without this call there would be no key at all, and the error would be KEY_MISSING instead
    // of UNREADABLE.
    protect_secret(u"anderes"_s); // this user's new key
    QCOMPARE(key_item_count(), 1);
    QCOMPARE(storage_error_of([&] { unprotect_secret(stored); }), UNREADABLE);
}

void TestSecurityKeyring::missing_key_fails_and_is_not_created() {
    const QString stored = protect_secret(u"geheim"_s);
    clear_key();
    QCOMPARE(storage_error_of([&] { unprotect_secret(stored); }), KEY_MISSING);
    // Reading must not create a key as protecting does: a new one could not open the old text, and
    // later reads would report UNREADABLE instead of the missing key.
    QCOMPARE(key_item_count(), 0);
}

void TestSecurityKeyring::locked_keyring_fails() {
    // Protecting first makes sure a key exists, so the two errors below come from the lock and not
    // from a missing key.
    const QString stored = protect_secret(u"geheim"_s);
    lock_default_collection();
    QCOMPARE(storage_error_of([&] { protect_secret(u"geheim"_s); }),
             u"Der Schlüsselbund ist gesperrt; das Passwort kann nicht geschützt werden."_s);
    QCOMPARE(storage_error_of([&] { unprotect_secret(stored); }),
             u"Der Schlüsselbund ist gesperrt; das gespeicherte Passwort kann nicht gelesen "
             u"werden."_s);
    unlock_default_collection();
    // The same text reads again after unlocking, so the refused calls left the key as it was.
    QCOMPARE(unprotect_secret(stored), u"geheim"_s);

    // Locked before there is a key: creating one fails with the keyring's own text.
    clear_key();
    lock_default_collection();
    const QString message = storage_error_of([] { protect_secret(u"geheim"_s); });
    // Unlocked before the check, because a failing QVERIFY2 returns at once and would leave the
    // keyring locked for what runs next.
    unlock_default_collection();
    QVERIFY2(message.startsWith(u"Schlüsselbund (Secret Service): "_s) &&
                 message.size() > u"Schlüsselbund (Secret Service): "_s.size(),
             qPrintable(message));
    // The refused creation must leave no item behind.
    QCOMPARE(key_item_count(), 0);
}

QTEST_GUILESS_MAIN(TestSecurityKeyring)
#include "test_security_keyring.moc"
