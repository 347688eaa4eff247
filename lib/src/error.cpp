/*
 * Builds the program's error values and turns them into text. The factories fill one private
 * constructor in three shapes: a system code with its message, a bare kind, or a kind with a
 * message and a ready-made diagnostic. Both text forms then test the code first, the message flag
 * second and fall back to the kind, so the two agree on which shape they see. Kind texts come from
 * a single table, and quoting goes through the shared UTF-8 decoder.
 */
#include "qorinlib/error.hpp"

#include <fmt/format.h>

#include <cstring>

#include "os_error.hpp"
#include "qorinlib/utf8.hpp"

namespace qorinlib {

namespace {

// Both views point at string literals, so they stay valid after the struct is gone.
struct KindInfo {
    std::string_view name;
    std::string_view description;
};

KindInfo info(ErrorKind kind) {
    // Without a default label, compilers that check enum switches can report a kind added without
    // its texts. Other, or a value outside the enum, reaches the return below the switch.
    switch (kind) {
        case ErrorKind::NotFound:
            return {"NotFound", "entity not found"};
        case ErrorKind::PermissionDenied:
            return {"PermissionDenied", "permission denied"};
        case ErrorKind::ConnectionRefused:
            return {"ConnectionRefused", "connection refused"};
        case ErrorKind::ConnectionReset:
            return {"ConnectionReset", "connection reset"};
        case ErrorKind::ConnectionAborted:
            return {"ConnectionAborted", "connection aborted"};
        case ErrorKind::NotConnected:
            return {"NotConnected", "not connected"};
        case ErrorKind::AddrInUse:
            return {"AddrInUse", "address in use"};
        case ErrorKind::AddrNotAvailable:
            return {"AddrNotAvailable", "address not available"};
        case ErrorKind::BrokenPipe:
            return {"BrokenPipe", "broken pipe"};
        case ErrorKind::AlreadyExists:
            return {"AlreadyExists", "entity already exists"};
        case ErrorKind::WouldBlock:
            return {"WouldBlock", "operation would block"};
        case ErrorKind::InvalidInput:
            return {"InvalidInput", "invalid input parameter"};
        case ErrorKind::InvalidData:
            return {"InvalidData", "invalid data"};
        case ErrorKind::TimedOut:
            return {"TimedOut", "timed out"};
        case ErrorKind::WriteZero:
            return {"WriteZero", "write zero"};
        case ErrorKind::Interrupted:
            return {"Interrupted", "operation interrupted"};
        case ErrorKind::Unsupported:
            return {"Unsupported", "unsupported"};
        case ErrorKind::UnexpectedEof:
            return {"UnexpectedEof", "unexpected end of file"};
        case ErrorKind::OutOfMemory:
            return {"OutOfMemory", "out of memory"};
        case ErrorKind::IsADirectory:
            return {"IsADirectory", "is a directory"};
        case ErrorKind::NotADirectory:
            return {"NotADirectory", "not a directory"};
        case ErrorKind::StorageFull:
            return {"StorageFull", "no storage space"};
        case ErrorKind::Other:
            break;
    }
    return {"Other", "other error"};
}

}  // namespace

std::string_view kind_name(ErrorKind kind) {
    return info(kind).name;
}
std::string_view kind_description(ErrorKind kind) {
    return info(kind).description;
}

std::string quote_debug(std::string_view bytes) {
    std::string out = "\"";
    // The loop has no increment because decode_utf8 moves i by at least one byte, even on an
    // invalid sequence.
    for (std::size_t i = 0; i < bytes.size();) {
        const char32_t cp = decode_utf8(bytes, i).value_or(U'\uFFFD');
        switch (cp) {
            case U'"':
                out += "\\\"";
                break;
            case U'\\':
                out += "\\\\";
                break;
            case U'\n':
                out += "\\n";
                break;
            case U'\r':
                out += "\\r";
                break;
            case U'\t':
                out += "\\t";
                break;
            case U'\0':
                out += "\\0";
                break;
            default:
                if (cp < 0x20 || (cp >= 0x7F && cp < 0xA0)) {
                    out += fmt::format("\\u{{{:x}}}", static_cast<std::uint32_t>(cp));
                } else {
                    append_utf8(out, cp);
                }
        }
    }
    out += '"';
    return out;
}

Error::Error(ErrorKind kind, std::optional<int> os_code, std::string message, std::string inner)
    : kind_(kind),
      os_code_(os_code),
      message_(std::move(message)),
      inner_diagnostic_(std::move(inner)) {}

Error Error::os(int code) {
    return Error(kind_of_os_error(code), code, os_error_message(code), {});
}

Error Error::from(const std::error_code& ec) {
    // Networking libraries keep system errors in categories of their own ("asio.system").
    const std::string_view category = ec.category().name();
    // Category objects compare by identity, so the name tests also catch a system category that is
    // a separate object.
    if (ec.category() == std::system_category() || ec.category() == std::generic_category() ||
        category == "system" || category == "generic" || category == "asio.system") {
        return os(ec.value());
    }
    return custom(ErrorKind::Other, ec.message());
}

Error Error::simple(ErrorKind kind) {
    return Error(kind, std::nullopt, {}, {});
}

Error Error::custom(ErrorKind kind, std::string message) {
    // Quoted before the message is moved from on the next line; the reverse order would quote a
    // moved-from string.
    std::string inner = quote_debug(message);
    Error e(kind, std::nullopt, std::move(message), std::move(inner));
    // Marks the message as deliberate, so an empty one displays as empty text instead of the
    // kind's description.
    e.has_message_ = true;
    return e;
}

Error Error::custom(ErrorKind kind, std::string message, std::string inner_diagnostic) {
    Error e(kind, std::nullopt, std::move(message), std::move(inner_diagnostic));
    e.has_message_ = true;
    return e;
}

std::string Error::display() const {
    // Must come before the flag test: OS errors carry a message but leave has_message_ false, and
    // would otherwise lose both text and code.
    if (os_code_)
        return fmt::format("{} (os error {})", message_, *os_code_);
    if (has_message_)
        return message_;
    return std::string(kind_description(kind_));
}

std::string Error::diagnostic() const {
    if (os_code_) {
        return fmt::format("Os {{ code: {}, kind: {}, message: {} }}", *os_code_, kind_name(kind_),
                           quote_debug(message_));
    }
    if (has_message_) {
        return fmt::format("Custom {{ kind: {}, error: {} }}", kind_name(kind_), inner_diagnostic_);
    }
    // Only errors made by simple get here, for example Kind(TimedOut).
    return fmt::format("Kind({})", kind_name(kind_));
}

}  // namespace qorinlib
