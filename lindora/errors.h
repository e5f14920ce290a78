#pragma once

#include <QString>
#include <exception>
#include <stdexcept>

namespace lindora {

// Every failure of the program's own carries a fixed German message that reaches the user
// unchanged; what() holds the same text in UTF-8.
class Error : public std::runtime_error {
public:
    explicit Error(const QString& message)
        : std::runtime_error(message.toStdString()), message_(message) {}
    const QString& message() const noexcept { return message_; }

private:
    QString message_;
};

// Invalid values: "Name fehlt.", bad birthdays, templates that cannot be filled.
class ValueError : public Error {
public:
    using Error::Error;
};

class BirthdayParseError : public ValueError {
public:
    using ValueError::ValueError;
};

// A key that has no entry (for instance an unknown template key).
class LookupError : public Error {
public:
    using Error::Error;
};

class SecretStorageError : public Error {
public:
    using Error::Error;
};

class MailConfigurationError : public Error {
public:
    using Error::Error;
};

// A template with a fault: unknown placeholder, lone brace, positional field.
class TemplateError : public ValueError {
public:
    using ValueError::ValueError;
};

// What a failed delivery says about trying again.
enum class SendFailure {
    Permanent,  // refused for good (a 5xx reply) or a fault on our side
    Temporary,  // a 4xx reply or a connection that broke off: later the same day may work
    Unreachable // the server cannot be reached or answers nothing (refused, timeout, TLS, DNS)
};

// The SMTP dialogue failed; the text quotes the server's reply code and text where it answered.
class SmtpError : public Error {
public:
    explicit SmtpError(const QString& message, SendFailure failure = SendFailure::Permanent)
        : Error(message), failure_(failure) {}
    SendFailure failure() const noexcept { return failure_; }

private:
    SendFailure failure_;
};

// The database engine refused: its own text after a German sentence that names the file and
// what to do.
class DatabaseError : public Error {
public:
    using Error::Error;
};

// The process-wide platform services (scheduled task, autostart, OS calls) failed.
class PlatformError : public Error {
public:
    using Error::Error;
};

// The message a user sees for any exception: our own German text, or the engine's, the
// socket's or the operating system's own text for everything else.
QString error_message(const std::exception& error);

} // namespace lindora
