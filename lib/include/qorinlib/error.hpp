// The one error type of the program: every subsystem hands failures back as an
// `Error` value (inside a `Result`), and the caller decides what to do with it.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <utility>
#include <variant>

namespace qorinlib {

// Broad categories that callers branch on; each has a standard description that
// becomes the display text of an error made from a kind alone.
enum class ErrorKind {
    NotFound,
    PermissionDenied,
    ConnectionRefused,
    ConnectionReset,
    ConnectionAborted,
    NotConnected,
    AddrInUse,
    AddrNotAvailable,
    BrokenPipe,
    AlreadyExists,
    WouldBlock,
    InvalidInput,
    InvalidData,
    TimedOut,
    WriteZero,
    Interrupted,
    Unsupported,
    UnexpectedEof,
    OutOfMemory,
    IsADirectory,
    NotADirectory,
    StorageFull,
    Other,
};

// "InvalidData", as the kind appears in a detailed diagnostic.
std::string_view kind_name(ErrorKind kind);
// "unexpected end of file", the kind's standard description.
std::string_view kind_description(ErrorKind kind);
// The kind that an operating-system error code belongs to.
ErrorKind kind_of_os_error(int code);

// Quotes bytes for a diagnostic: read as UTF-8 (invalid sequences become U+FFFD),
// wrapped in double quotes, with '"' and '\' escaped, \n \r \t \0 spelled out and
// other control characters written as \u{hex}.
std::string quote_debug(std::string_view bytes);

class Error {
  public:
    // An operating-system error by its code (errno on POSIX).
    static Error os(int code);
    // An error from a std::error_code: system-category codes become OS errors.
    static Error from(const std::error_code& ec);
    // An error that has only a kind; it displays as the kind's description.
    static Error simple(ErrorKind kind);
    // An error made with a description; the detailed form quotes the description.
    static Error custom(ErrorKind kind, std::string message);
    // An error whose inner value has a diagnostic form of its own (a decoding
    // error such as InvalidByte(64, 32), or a TLS error such as General("...")).
    static Error custom(ErrorKind kind, std::string message, std::string inner_diagnostic);

    ErrorKind kind() const { return kind_; }
    std::optional<int> os_code() const { return os_code_; }

    // The text for log lines: "{} (os error {})" for OS errors, the message for
    // errors made with one, the kind's description otherwise.
    std::string display() const;
    // The detailed diagnostic form shown after a fatal stop's message.
    std::string diagnostic() const;

  private:
    Error(ErrorKind kind, std::optional<int> os_code, std::string message, std::string inner);

    ErrorKind kind_;
    std::optional<int> os_code_;
    std::string message_;
    std::string inner_diagnostic_;
    bool has_message_ = false;
};

// A value or the error that prevented it. A caller that needs more than an
// `Error` to decide (what a failed step was, where it failed) names its own
// error type.
template <class T, class E = Error>
class [[nodiscard]] Result {
  public:
    Result(T value) : state_(std::in_place_index<0>, std::move(value)) {}
    Result(E error) : state_(std::in_place_index<1>, std::move(error)) {}

    bool ok() const { return state_.index() == 0; }
    explicit operator bool() const { return ok(); }

    T& value() & { return std::get<0>(state_); }
    const T& value() const& { return std::get<0>(state_); }
    T&& value() && { return std::get<0>(std::move(state_)); }
    T& operator*() & { return value(); }
    T&& operator*() && { return std::move(*this).value(); }
    T* operator->() { return &value(); }
    const T* operator->() const { return &value(); }

    const E& error() const { return std::get<1>(state_); }

  private:
    std::variant<T, E> state_;
};

template <class E>
class [[nodiscard]] Result<void, E> {
  public:
    Result() = default;
    Result(E error) : error_(std::move(error)) {}

    bool ok() const { return !error_.has_value(); }
    explicit operator bool() const { return ok(); }
    const E& error() const { return *error_; }

  private:
    std::optional<E> error_;
};

}  // namespace qorinlib
