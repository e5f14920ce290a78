#pragma once

#include <QString>
#include <functional>
#include <memory>

namespace lindora {

// Stored forms of the SMTP password:
//   ""                 no password
//   "dpapi:" Base64    protected by the Windows Data Protection API (current user)
//   "keyring:" Base64  nonce and ciphertext under a per-user key kept in the Secret Service
//   "base64:" Base64   unprotected, read only
//   anything else      a clear-text password from older releases
inline const QString PREFIX_DPAPI = QStringLiteral("dpapi:");
inline const QString PREFIX_FALLBACK = QStringLiteral("base64:");
inline const QString PREFIX_KEYRING = QStringLiteral("keyring:");

// The Secret Service schema of the keyring item that holds the per-user key. One item per
// user, created on first use in the default collection.
inline constexpr const char KEYRING_SCHEMA_NAME[] = "de.lindora.PasswordKey";

// How long one call of the platform's secret store may take: a keyring that waits for an
// unlock prompt nobody can see, or a service that hangs, then ends in SecretStorageError.
// LINDORA_KEYRING_TIMEOUT_MS when it holds a number of milliseconds, else the constant.
inline constexpr int SECRET_STORE_TIMEOUT_MS = 25000;
int secret_store_timeout_ms();

// Cancels the secret-store calls made under it; cancel() may be called from any thread.
class SecretCancel {
public:
    SecretCancel();
    ~SecretCancel();
    SecretCancel(const SecretCancel&) = delete;
    SecretCancel& operator=(const SecretCancel&) = delete;
    void cancel() noexcept;
    bool is_cancelled() const noexcept;

private:
    struct State;
    std::unique_ptr<State> state_;
};

// Returns the text to store for the password. Failures of the platform's protection raise
// SecretStorageError with the platform's text.
QString protect_secret(const QString& value);
QString protect_secret(const QString& value, const SecretCancel& cancel);

// Returns the password for a stored text. Raises SecretStorageError when the platform cannot
// read it (a "dpapi:" text off Windows, a locked or missing keyring, another user's key,
// tampered data) and ValueError for malformed Base64 or bytes that are not UTF-8.
QString unprotect_secret(const QString& value);
QString unprotect_secret(const QString& value, const SecretCancel& cancel);

// One call of the secret store (protect or unprotect) on a thread of its own, so that the
// interface never waits for the keyring: it starts the task, shows a wait cursor, offers to
// cancel, and takes the result once on_done has been called. Every failure is a
// SecretStorageError (or ValueError) with a German message: a missing Secret Service says what
// to install, a locked keyring says that it is locked, a call beyond the time limit says so.
class SecretTask {
public:
    enum class Kind { Protect, Unprotect };
    // on_done is called once, on the task's thread, when the result is ready.
    SecretTask(Kind kind, QString value, std::function<void()> on_done = {});
    // Cancels a call still running and waits for the thread to end.
    ~SecretTask();
    SecretTask(const SecretTask&) = delete;
    SecretTask& operator=(const SecretTask&) = delete;

    void cancel() noexcept;
    // True once the result is ready; waits up to timeout_ms for it.
    bool wait(int timeout_ms);
    bool is_done() const;
    // The stored text (Protect) or the password (Unprotect); throws the call's error. Only
    // after is_done().
    QString result() const;

private:
    struct State;
    std::shared_ptr<State> state_;
};
} // namespace lindora
