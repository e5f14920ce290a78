/*
 * Turns a password into a text for storage and back, with the prefix of the stored text choosing
 * how it is read. Writing uses DPAPI on Windows and elsewhere libsodium's secretbox under a key
 * kept in the Secret Service; reading also accepts the unprotected forms. An operation on the
 * keyring holds one CallLimit, whose watchdog thread ends blocked calls on timeout or on the
 * caller's SecretCancel, and whose flags later decide the error text. SecretTask runs the same
 * functions on a thread of its own and hands over the result or the exception under a mutex.
 */
#include "lindora/security/security.h"

#include "lindora/base/errors.h"

#include <QByteArray>
#include <QStringDecoder>
#include <QStringEncoder>
#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <exception>
#include <memory>
#include <mutex>
#include <thread>
#include <utility>

#ifdef Q_OS_WIN
#include "lindora/platform/windows/dpapi.h"
#include "lindora/platform/windows/windows_error.h"

#include <vector>
#else
#include <libsecret/secret.h>
#include <sodium.h>
#endif

using namespace Qt::StringLiterals;

namespace lindora {

namespace {

// Overwrites a buffer that held the password or key before it is released.
void _wipe(QByteArray& bytes) {
    // Writing through a volatile pointer keeps the compiler from dropping the writes to memory
    // that is not read again.
    volatile char* data = bytes.data();
    for (qsizetype i = 0; i < bytes.size(); ++i) {
        data[i] = 0;
    }
}

// Overwrites its bytes on every way out of a scope, exceptions included. Hand it the only
// reference: QByteArray shares its data and data() detaches, so with a second holder the wipe
// would reach just a private copy.
class WipedBytes {
public:
    explicit WipedBytes(QByteArray bytes) : bytes_(std::move(bytes)) {}
    WipedBytes(const WipedBytes&) = delete;
    WipedBytes& operator=(const WipedBytes&) = delete;
    ~WipedBytes() { _wipe(bytes_); }
    const QByteArray& get() const { return bytes_; }
    char* data() { return bytes_.data(); }

private:
    QByteArray bytes_;
};

QByteArray _encode_utf8(const QString& value) {
    // Stateless makes an unfinished surrogate pair at the end an error; otherwise the encoder
    // would keep it and wait for a next call.
    QStringEncoder encoder(QStringConverter::Utf8, QStringConverter::Flag::Stateless);
    QByteArray bytes = encoder.encode(value);
    if (encoder.hasError()) {
        _wipe(bytes);
        // A lone surrogate cannot be written as UTF-8; storing a replacement would change
        // the password silently.
        throw ValueError(u"Das Passwort enthält Zeichen, die nicht als UTF-8 gespeichert werden "
                         u"können."_s);
    }
    return bytes;
}

QString _decode_utf8(const QByteArray& bytes) {
    // Strict, and an initial byte order mark stays part of the password.
    QStringDecoder decoder(QStringConverter::Utf8, QStringConverter::Flag::Stateless |
                                                       QStringConverter::Flag::ConvertInitialBom);
    // Bytes that break off in the middle of a character count as an error too, because the decoder
    // keeps no state for a following call.
    QString text = decoder.decode(bytes);
    if (decoder.hasError()) {
        throw ValueError(u"Das gespeicherte Passwort ist kein gültiges UTF-8."_s);
    }
    return text;
}

// Lenient Base64 as stored texts may have been edited by hand: characters outside the
// alphabet are skipped, but the padding must be right. Decoding stops at the padding that
// completes a group.
QByteArray _decode_base64(QStringView text) {
    // "TWFu" shows the steps: T and W give 19 * 64 + 22 = 1238, of which the upper bits are 77
    // ("M") and 6 remains; F makes 6 * 64 + 5 = 389, giving 97 ("a") and the rest 1; u makes 64 +
    // 46 = 110 ("n").
    QByteArray out;
    out.reserve(text.size() * 3 / 4);
    int group = 0; // characters of the current group of four seen so far
    int pads = 0;
    // Holds only the bits not yet written out, at most 12 at a time, so the shifts cannot
    // overflow.
    unsigned int bits = 0;
    for (const QChar ch : text) {
        const char16_t c = ch.unicode();
        if (c == u'=') {
            // Padding counts only after two characters of a group: two then need "==", three need
            // "=". In "TQ==" the second sign makes 2 + 2 = 4 and ends the decoding, and anything
            // after it is ignored. An earlier "=" is skipped like a foreign character.
            if (group >= 2 && group + ++pads >= 4) {
                return out;
            }
            continue;
        }
        int value = -1;
        if (c >= u'A' && c <= u'Z') {
            value = c - u'A';
        } else if (c >= u'a' && c <= u'z') {
            value = c - u'a' + 26;
        } else if (c >= u'0' && c <= u'9') {
            value = c - u'0' + 52;
        } else if (c == u'+') {
            value = 62;
        } else if (c == u'/') {
            value = 63;
        }
        if (value < 0) {
            continue;
        }
        // A further character of the alphabet voids padding seen before it: after "TQ=Q" the group
        // has three characters and needs a new "=".
        pads = 0;
        bits = (bits << 6) | static_cast<unsigned int>(value);
        ++group;
        if (group >= 2) {
            // Each character after the first of a group completes one more byte.
            const int spare = 2 * (4 - group);
            // spare is 4, 2 or 0 for the second, third and fourth character: the bits that belong
            // to the next byte. The mask below keeps just those.
            out.append(static_cast<char>((bits >> spare) & 0xff));
            bits &= (1u << spare) - 1;
        }
        if (group == 4) {
            group = 0;
            bits = 0;
        }
    }
    // A single character carries six bits and can complete no byte, so padding could not mend it;
    // hence a message of its own.
    if (group == 1) {
        throw ValueError(u"Das gespeicherte Passwort ist kein gültiges Base64: die Zahl der "
                         u"Zeichen passt nicht."_s);
    }
    // The text ended after two or three characters of a group without the padding to complete it.
    if (group != 0) {
        throw ValueError(
            u"Das gespeicherte Passwort ist kein gültiges Base64: falsches Padding."_s);
    }
    return out;
}

#ifdef Q_OS_WIN

namespace win = platform::windows;

std::vector<unsigned char> _to_vector(const QByteArray& bytes) {
    return std::vector<unsigned char>(bytes.begin(), bytes.end());
}

// The second parameter is not used here; it keeps the signature equal to the keyring variant, so
// that _protect() calls either one alike.
QString _protect_platform(const QByteArray& plain, const SecretCancel*) {
    std::vector<unsigned char> input = _to_vector(plain);
    try {
        const auto blob = win::dpapi_protect(input);
        std::fill(input.begin(), input.end(), 0);
        const QByteArray protected_bytes(reinterpret_cast<const char*>(blob.data()),
                                         static_cast<qsizetype>(blob.size()));
        return PREFIX_DPAPI + QString::fromLatin1(protected_bytes.toBase64());
    } catch (const win::WindowsError& error) {
        std::fill(input.begin(), input.end(), 0);
        throw SecretStorageError(QString::fromStdWString(error.message()));
    }
}

// Takes the text after the prefix. Malformed Base64 and bytes that are not UTF-8 raise ValueError,
// while a refusal by DPAPI raises SecretStorageError with the text from Windows.
QString _unprotect_dpapi(QStringView data) {
    const QByteArray blob = _decode_base64(data);
    std::vector<unsigned char> plain;
    try {
        plain = win::dpapi_unprotect(_to_vector(blob));
    } catch (const win::WindowsError& error) {
        throw SecretStorageError(QString::fromStdWString(error.message()));
    }
    const WipedBytes bytes(QByteArray(reinterpret_cast<const char*>(plain.data()),
                                      static_cast<qsizetype>(plain.size())));
    std::fill(plain.begin(), plain.end(), 0);
    return _decode_utf8(bytes.get());
}

#else

// The per-user key: 32 random bytes in one item of our own schema in the default collection,
// created on first use. Passwords are sealed with it (XSalsa20-Poly1305), each time with a
// fresh nonce, so the database alone never reveals them and tampering is detected.
constexpr const char* KEY_ATTRIBUTE = "purpose";
// This value, its attribute name and the schema name are how the item is found again. Changing one
// of them would hide the existing key: a new one would be created, and passwords sealed before
// could not be opened with it.
constexpr const char* KEY_ATTRIBUTE_VALUE = "password-key";

const SecretSchema* _key_schema() {
    // Static, so that the pointer given to libsecret stays valid; it is filled in on the first
    // call.
    static const SecretSchema schema = [] {
        SecretSchema s{};
        s.name = KEYRING_SCHEMA_NAME;
        s.flags = SECRET_SCHEMA_NONE;
        s.attributes[0] = {KEY_ATTRIBUTE, SECRET_SCHEMA_ATTRIBUTE_STRING};
        // An entry without a name marks the end of the attribute list.
        s.attributes[1] = {nullptr, SECRET_SCHEMA_ATTRIBUTE_STRING};
        return s;
    }();
    return &schema;
}

using Key = std::array<unsigned char, crypto_secretbox_KEYBYTES>;

// sodium_memzero() is not optimised away, and the deleted copy operations keep the key from
// spreading to objects that nobody clears.
class WipedKey {
public:
    WipedKey() = default;
    WipedKey(const WipedKey&) = delete;
    WipedKey& operator=(const WipedKey&) = delete;
    ~WipedKey() { sodium_memzero(key.data(), key.size()); }
    Key key{};
};

// Deleters for unique_ptr, which calls them only for pointers that are not null; the GLib
// functions behind them expect a real object.
struct ErrorFree {
    void operator()(GError* error) const { g_error_free(error); }
};
struct HashTableUnref {
    void operator()(GHashTable* table) const { g_hash_table_unref(table); }
};
struct ItemListFree {
    // The list owns a reference to each of its items, so those are released along with the list.
    void operator()(GList* list) const { g_list_free_full(list, g_object_unref); }
};
struct ValueUnref {
    void operator()(SecretValue* value) const { secret_value_unref(value); }
};

const QString STORE_PREFIX = u"Schlüsselbund (Secret Service): "_s;

// Bounds one operation's calls of the Secret Service in time and lets the caller's
// SecretCancel end them: a watchdog cancels the calls' GCancellable.
class CallLimit {
public:
    // Starts the thread in the body, when the members it reads have been initialised. The
    // SecretCancel behind outer must outlive this object, because the thread keeps asking it.
    explicit CallLimit(const SecretCancel* outer)
        : cancellable_(g_cancellable_new()), timeout_ms_(secret_store_timeout_ms()) {
        watchdog_ = std::thread([this, outer] {
            // One deadline for the whole operation: looking up, creating and reading back the key
            // share it. The steady clock is not affected when the system time is set.
            const auto deadline =
                std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms_);
            std::unique_lock lock(mutex_);
            while (!done_) {
                if (outer && outer->is_cancelled()) {
                    // The flag is set before the cancelling, so that a call which returns because
                    // of it already finds the reason in place.
                    by_caller_ = true;
                    g_cancellable_cancel(cancellable_);
                    return;
                }
                if (std::chrono::steady_clock::now() >= deadline) {
                    timed_out_ = true;
                    g_cancellable_cancel(cancellable_);
                    return;
                }
                // SecretCancel is only a flag and wakes nobody, so it is polled: a cancel takes
                // effect after about 20 ms. The wait gives up the mutex, which lets the destructor
                // set done_.
                wake_.wait_for(lock, std::chrono::milliseconds(20));
            }
        });
    }
    ~CallLimit() {
        {
            // Set under the mutex, so that it cannot fall between the watchdog's check and its
            // wait and go unnoticed.
            const std::lock_guard lock(mutex_);
            done_ = true;
        }
        wake_.notify_all();
        // The thread may still use the cancellable, so its reference is dropped only after the
        // join.
        watchdog_.join();
        g_object_unref(cancellable_);
    }
    CallLimit(const CallLimit&) = delete;
    CallLimit& operator=(const CallLimit&) = delete;

    GCancellable* cancellable() const { return cancellable_; }
    bool timed_out() const { return timed_out_; }
    bool by_caller() const { return by_caller_; }
    int timeout_ms() const { return timeout_ms_; }

private:
    GCancellable* cancellable_;
    int timeout_ms_;
    std::mutex mutex_;
    std::condition_variable wake_;
    bool done_ = false;
    // Written by the watchdog and read by the thread that makes the calls without taking the
    // mutex, hence atomic.
    std::atomic<bool> timed_out_{false};
    std::atomic<bool> by_caller_{false};
    std::thread watchdog_;
};

QString _locked_text(bool reading) {
    return reading
               ? u"Der Schlüsselbund ist gesperrt; das gespeicherte Passwort kann nicht gelesen "
                 u"werden."_s
               : u"Der Schlüsselbund ist gesperrt; das Passwort kann nicht geschützt werden."_s;
}

// Tells a missing service, or one that could not be started, from a service that answered with an
// error. Only the first leads to the advice to set up a keyring; errors of other domains never
// count.
bool _no_service(const GError* error) {
    if (error->domain != G_DBUS_ERROR)
        return false;
    switch (error->code) {
    case G_DBUS_ERROR_SERVICE_UNKNOWN:
    case G_DBUS_ERROR_NAME_HAS_NO_OWNER:
    case G_DBUS_ERROR_SPAWN_SERVICE_NOT_FOUND:
    case G_DBUS_ERROR_SPAWN_EXEC_FAILED:
    case G_DBUS_ERROR_SPAWN_FAILED:
    case G_DBUS_ERROR_SPAWN_CHILD_EXITED:
    case G_DBUS_ERROR_NO_SERVER:
    case G_DBUS_ERROR_FILE_NOT_FOUND:
        return true;
    default:
        return false;
    }
}

// The German account of a failed call, without D-Bus error names: the service's own text
// follows only where it adds something.
[[noreturn]] void _throw_store_error(GError* raw, const CallLimit& limit, bool reading) {
    // Takes over the error, which may be null, and frees it whichever exception leaves the
    // function.
    const std::unique_ptr<GError, ErrorFree> error(raw);
    // The limit's flags come before the error's own code: a call ended by the watchdog returns as
    // cancelled, and the check further down would report that as a locked keyring.
    if (limit.by_caller())
        throw SecretStorageError(STORE_PREFIX +
                                 u"Der Zugriff auf den Schlüsselbund wurde abgebrochen."_s);
    if (limit.timed_out() ||
        (error && g_error_matches(error.get(), G_IO_ERROR, G_IO_ERROR_TIMED_OUT))) {
        // The seconds are rounded up, so 1500 ms reads as 2 and a limit under a second does not
        // read as 0.
        throw SecretStorageError(
            STORE_PREFIX +
            u"Der Schlüsselbund hat nicht innerhalb von %1 Sekunden geantwortet. Vermutlich ist "
            u"er gesperrt und wartet auf sein Passwort, kann die Abfrage aber nicht zeigen. "
            u"Bitte den Schlüsselbund entsperren und erneut versuchen."_s.arg(
                (limit.timeout_ms() + 999) / 1000));
    }
    if (!error)
        throw SecretStorageError(STORE_PREFIX + u"Unbekannter Fehler."_s);
    if (g_dbus_error_is_remote_error(error.get()))
        g_dbus_error_strip_remote_error(error.get());
    const QString text = QString::fromUtf8(error->message ? error->message : "");
    if (_no_service(error.get())) {
        throw SecretStorageError(
            STORE_PREFIX +
            u"Für diesen Benutzer läuft kein Schlüsselbund-Dienst, der Passwörter geschützt "
            u"aufbewahrt. Bitte einen Schlüsselbund mit Secret-Service-Schnittstelle einrichten "
            u"und starten, etwa GNOME Keyring (Paket gnome-keyring) oder KeePassXC mit "
            u"eingeschalteter Secret-Service-Integration. (%1)"_s.arg(text));
    }
    if (g_error_matches(error.get(), SECRET_ERROR, SECRET_ERROR_IS_LOCKED) ||
        g_error_matches(error.get(), G_IO_ERROR, G_IO_ERROR_CANCELLED)) {
        // A prompt to unlock that was dismissed, or could not be shown, ends as cancelled.
        throw SecretStorageError(STORE_PREFIX + _locked_text(reading));
    }
    throw SecretStorageError(STORE_PREFIX + text);
}

// Whether the default collection, where the key lives, is locked; false when that cannot be
// told.
bool _default_collection_locked(GCancellable* cancellable) {
    // Errors are freed and not reported, since this only refines an empty search result; the
    // caller then treats the key as missing.
    GError* error = nullptr;
    SecretService* service = secret_service_get_sync(SECRET_SERVICE_NONE, cancellable, &error);
    if (error) {
        g_error_free(error);
        return false;
    }
    SecretCollection* collection = secret_collection_for_alias_sync(
        service, SECRET_COLLECTION_DEFAULT, SECRET_COLLECTION_NONE, cancellable, &error);
    // No collection and no error means that there is no default collection yet, which counts as
    // not locked.
    bool locked = false;
    if (error)
        g_error_free(error);
    else if (collection)
        locked = secret_collection_get_locked(collection);
    if (collection)
        g_object_unref(collection);
    g_object_unref(service);
    return locked;
}

// sodium_init() returns 1 when the library is already initialised, so it can be called before each
// operation and only a negative value is a failure.
void _ensure_sodium() {
    if (sodium_init() < 0) {
        throw SecretStorageError(u"Die Verschlüsselung (libsodium) lässt sich nicht starten."_s);
    }
}

// Absence is the one outcome that callers handle themselves, by creating the key or refusing to
// read; other failures leave _read_key() as exceptions.
enum class KeyLookup { found, missing };

// Reads the key into `out`. A locked item is an error: its secret cannot be read without the
// user unlocking the keyring.
KeyLookup _read_key(WipedKey& out, const CallLimit& limit, bool reading) {
    // `reading` changes only the wording of the error, not the lookup.
    const QString locked_message = _locked_text(reading);
    const std::unique_ptr<GHashTable, HashTableUnref> attributes(
        secret_attributes_build(_key_schema(), KEY_ATTRIBUTE, KEY_ATTRIBUTE_VALUE, nullptr));
    GError* error = nullptr;
    // Asks for unlocking and for the secrets in the same call. Unlocking may prompt the user and
    // block this thread until there is an answer or the limit cancels the call.
    const std::unique_ptr<GList, ItemListFree> items(secret_service_search_sync(
        nullptr, _key_schema(), attributes.get(),
        static_cast<SecretSearchFlags>(SECRET_SEARCH_UNLOCK | SECRET_SEARCH_LOAD_SECRETS),
        limit.cancellable(), &error));
    if (error) {
        _throw_store_error(error, limit, reading);
    }
    if (!items) {
        // A locked collection may hide its items: that is not a missing key.
        if (_default_collection_locked(limit.cancellable()))
            throw SecretStorageError(STORE_PREFIX + locked_message);
        return KeyLookup::missing;
    }
    // The search does not ask for all matches, so the first item is the one to use.
    auto* item = static_cast<SecretItem*>(items->data);
    if (secret_item_get_locked(item)) {
        throw SecretStorageError(locked_message);
    }
    const std::unique_ptr<SecretValue, ValueUnref> value(secret_item_get_secret(item));
    gsize length = 0;
    const gchar* text = value ? secret_value_get(value.get(), &length) : nullptr;
    size_t decoded = 0;
    // The stored text must decode to exactly the key's length: a longer one does not fit the
    // buffer and fails in the decoder, a shorter one fails the comparison of lengths.
    if (!text ||
        sodium_base642bin(out.key.data(), out.key.size(), text, length, nullptr, &decoded, nullptr,
                          sodium_base64_VARIANT_ORIGINAL) != 0 ||
        decoded != out.key.size()) {
        throw SecretStorageError(
            u"Der Schlüssel für gespeicherte Passwörter im Schlüsselbund ist beschädigt."_s);
    }
    return KeyLookup::found;
}

// Stores a new random key and does not return it; the caller reads it back from the keyring. It is
// written as Base64 because the store function takes a zero-terminated text, which raw bytes could
// cut short.
void _create_key(const CallLimit& limit) {
    WipedKey fresh;
    randombytes_buf(fresh.key.data(), fresh.key.size());
    // The length includes the terminating zero: 32 key bytes make 44 characters, so 45 in all.
    std::array<char,
               sodium_base64_ENCODED_LEN(crypto_secretbox_KEYBYTES, sodium_base64_VARIANT_ORIGINAL)>
        text{};
    sodium_bin2base64(text.data(), text.size(), fresh.key.data(), fresh.key.size(),
                      sodium_base64_VARIANT_ORIGINAL);
    GError* error = nullptr;
    // libsecret updates an item with the same attributes instead of adding a second one, so a race
    // between two processes leaves a single key.
    const gboolean stored = secret_password_store_sync(
        _key_schema(), SECRET_COLLECTION_DEFAULT, "Lindora: Schlüssel für gespeicherte Passwörter",
        text.data(), limit.cancellable(), &error, KEY_ATTRIBUTE, KEY_ATTRIBUTE_VALUE, nullptr);
    // Cleared before the outcome is looked at, so that the failing path does it as well.
    sodium_memzero(text.data(), text.size());
    if (!stored || error) {
        _throw_store_error(error, limit, false);
    }
}

// Finds or creates the key, then seals the password with it. Key lookup and creation run under a
// single CallLimit, so a slow keyring cannot use up the time allowance more than once.
QString _protect_platform(const QByteArray& plain, const SecretCancel* cancel) {
    _ensure_sodium();
    const CallLimit limit(cancel);
    WipedKey key;
    if (_read_key(key, limit, false) == KeyLookup::missing) {
        _create_key(limit);
        // Read back what is stored, so that a first use in two processes at once ends with
        // both on the one key that the keyring kept.
        if (_read_key(key, limit, false) == KeyLookup::missing) {
            throw SecretStorageError(
                u"Der Schlüssel für gespeicherte Passwörter fehlt im Schlüsselbund."_s);
        }
    }
    // The layout that _unprotect_keyring() expects: nonce, authentication tag, ciphertext. A
    // password of 10 bytes takes 24 + 16 + 10 = 50 bytes before Base64.
    QByteArray sealed(crypto_secretbox_NONCEBYTES + crypto_secretbox_MACBYTES + plain.size(), '\0');
    auto* nonce = reinterpret_cast<unsigned char*>(sealed.data());
    // The nonce is stored openly in front because opening needs the same one. It must not repeat
    // under one key, and 24 random bytes make that practically impossible.
    randombytes_buf(nonce, crypto_secretbox_NONCEBYTES);
    crypto_secretbox_easy(nonce + crypto_secretbox_NONCEBYTES,
                          reinterpret_cast<const unsigned char*>(plain.constData()),
                          static_cast<unsigned long long>(plain.size()), nonce, key.key.data());
    return PREFIX_KEYRING + QString::fromLatin1(sealed.toBase64());
}

QString _unprotect_keyring(QStringView data, const SecretCancel* cancel) {
    // Decoded before the keyring is asked, so that a malformed text fails without a prompt to
    // unlock.
    const QByteArray sealed = _decode_base64(data);
    _ensure_sodium();
    const CallLimit limit(cancel);
    WipedKey key;
    if (_read_key(key, limit, true) == KeyLookup::missing) {
        throw SecretStorageError(u"Der Schlüssel für gespeicherte Passwörter fehlt im "
                                 u"Schlüsselbund dieses Benutzers."_s);
    }
    const qsizetype overhead = crypto_secretbox_NONCEBYTES + crypto_secretbox_MACBYTES;
    const QString unreadable = u"Das gespeicherte Passwort lässt sich mit dem Schlüssel dieses "
                               u"Benutzers nicht lesen (anderer Benutzer oder veränderte Daten)."_s;
    // Keeps the size computed below from going negative. Data of exactly this length passes and
    // stands for an empty plaintext.
    if (sealed.size() < overhead) {
        throw SecretStorageError(unreadable);
    }
    const auto* nonce = reinterpret_cast<const unsigned char*>(sealed.constData());
    WipedBytes plain(QByteArray(sealed.size() - overhead, '\0'));
    // Checks the authentication tag before it decrypts. A wrong key and changed data fail in the
    // same way, which is why one message names both.
    if (crypto_secretbox_open_easy(
            reinterpret_cast<unsigned char*>(plain.data()), nonce + crypto_secretbox_NONCEBYTES,
            static_cast<unsigned long long>(sealed.size() - crypto_secretbox_NONCEBYTES), nonce,
            key.key.data()) != 0) {
        throw SecretStorageError(unreadable);
    }
    return _decode_utf8(plain.get());
}

#endif

} // namespace

// The environment variable counts only as a whole number above 0; unset, unreadable, zero or
// negative gives the default. It is read anew for each keyring operation.
int secret_store_timeout_ms() {
    bool ok = false;
    const int value = qEnvironmentVariableIntValue("LINDORA_KEYRING_TIMEOUT_MS", &ok);
    return ok && value > 0 ? value : SECRET_STORE_TIMEOUT_MS;
}

// Atomic, since cancel() may be called on one thread while a watchdog polls on another.
struct SecretCancel::State {
    std::atomic<bool> cancelled{false};
};

SecretCancel::SecretCancel() : state_(std::make_unique<State>()) {}
// Defined after State, because unique_ptr can delete only a complete type.
SecretCancel::~SecretCancel() = default;

// Nothing here takes the flag back: an object once cancelled also ends later keyring operations
// that are given it.
void SecretCancel::cancel() noexcept {
    state_->cancelled = true;
}

bool SecretCancel::is_cancelled() const noexcept {
    return state_->cancelled;
}

namespace {

// An empty password is stored as empty text and never reaches the platform's protection, so it
// needs neither a key nor an unlocked keyring.
QString _protect(const QString& value, const SecretCancel* cancel) {
    if (value.isEmpty()) {
        return QString();
    }
    const WipedBytes plain(_encode_utf8(value));
    return _protect_platform(plain.get(), cancel);
}

// Tries the known prefixes in turn and hands on the text behind them. A form that belongs to the
// other platform is refused with a message of its own instead of being returned as if it were the
// password.
QString _unprotect(const QString& value, [[maybe_unused]] const SecretCancel* cancel) {
    if (value.isEmpty()) {
        return QString();
    }
    if (value.startsWith(PREFIX_DPAPI)) {
#ifdef Q_OS_WIN
        return _unprotect_dpapi(QStringView(value).mid(PREFIX_DPAPI.size()));
#else
        throw SecretStorageError(u"DPAPI-Geheimnis kann nur unter Windows gelesen werden."_s);
#endif
    }
    if (value.startsWith(PREFIX_FALLBACK)) {
        const WipedBytes bytes(_decode_base64(QStringView(value).mid(PREFIX_FALLBACK.size())));
        return _decode_utf8(bytes.get());
    }
    if (value.startsWith(PREFIX_KEYRING)) {
#ifdef Q_OS_WIN
        // Sealed with a key that only the Linux keyring of its user holds.
        throw SecretStorageError(u"Schlüsselbund-Geheimnis kann nur unter Linux gelesen werden."_s);
#else
        return _unprotect_keyring(QStringView(value).mid(PREFIX_KEYRING.size()), cancel);
#endif
    }
    // Without a known prefix the whole text is the password, as stored in the clear.
    return value;
}

} // namespace

QString protect_secret(const QString& value) {
    // Without a SecretCancel, only the time limit can end a keyring call early.
    return _protect(value, nullptr);
}

QString protect_secret(const QString& value, const SecretCancel& cancel) {
    return _protect(value, &cancel);
}

QString unprotect_secret(const QString& value) {
    return _unprotect(value, nullptr);
}

QString unprotect_secret(const QString& value, const SecretCancel& cancel) {
    return _unprotect(value, &cancel);
}

// Shared by the SecretTask and its worker. The mutex guards done, result and error; cancel needs
// no lock, as its flag is atomic.
struct SecretTask::State {
    SecretCancel cancel;
    mutable std::mutex mutex;
    std::condition_variable done_changed;
    bool done = false;
    QString result;
    std::exception_ptr error;
    std::thread thread;
};

// Starts the work at once. on_done runs on the worker thread, possibly before this constructor
// returns, and must not destroy the task: the destructor would then join its own thread.
SecretTask::SecretTask(Kind kind, QString value, std::function<void()> on_done)
    : state_(std::make_shared<State>()) {
    // The worker may use a plain pointer because the destructor joins it before the state is
    // released.
    State* state = state_.get();
    state_->thread = std::thread(
        [state, kind, value = std::move(value), on_done = std::move(on_done)]() mutable {
            QString result;
            std::exception_ptr error;
            try {
                result = kind == Kind::Protect ? protect_secret(value, state->cancel)
                                               : unprotect_secret(value, state->cancel);
            } catch (...) {
                // An exception that left the thread's function would end the program, so it is
                // kept for result() to throw.
                error = std::current_exception();
            }
            value.fill(QChar(0));
            {
                // Result, error and done change together under the lock, so a reader that sees
                // done also sees the outcome.
                const std::lock_guard lock(state->mutex);
                state->result = std::move(result);
                state->error = error;
                state->done = true;
            }
            state->done_changed.notify_all();
            // Called after the lock is released, so that on_done can call result() or is_done()
            // without a deadlock.
            if (on_done)
                on_done();
        });
}

SecretTask::~SecretTask() {
    // Cancelling first keeps the join short: the watchdog notices it at its next poll, where
    // otherwise the destructor could block for the full time limit.
    state_->cancel.cancel();
    if (state_->thread.joinable())
        state_->thread.join();
    // After the join nobody else touches the result, so no lock is taken.
    state_->result.fill(QChar(0));
}

void SecretTask::cancel() noexcept {
    state_->cancel.cancel();
}

// Returns false when the time runs out, and the work then goes on. The condition also covers a
// task that was done before the wait began and wake-ups without cause.
bool SecretTask::wait(int timeout_ms) {
    std::unique_lock lock(state_->mutex);
    return state_->done_changed.wait_for(lock, std::chrono::milliseconds(timeout_ms),
                                         [this] { return state_->done; });
}

bool SecretTask::is_done() const {
    const std::lock_guard lock(state_->mutex);
    return state_->done;
}

// Can be called repeatedly once the task is done: it returns a copy, or throws the worker's
// exception again in the calling thread. Before that it throws instead of waiting, so use wait()
// or on_done first.
QString SecretTask::result() const {
    const std::lock_guard lock(state_->mutex);
    if (!state_->done)
        throw SecretStorageError(u"Der Zugriff auf den Schlüsselbund läuft noch."_s);
    if (state_->error)
        std::rethrow_exception(state_->error);
    return state_->result;
}

} // namespace lindora
