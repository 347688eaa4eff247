// Error codes of POSIX systems (errno values): their text and their kind.
#include <cerrno>
#include <cstring>

#include "os_error.hpp"
#include "qorinlib/error.hpp"

namespace qorinlib {

// The text is copied into the returned string before buf goes out of scope, so the result does not
// depend on this call's stack or on a later lookup.
std::string os_error_message(int code) {
    // strerror_r in its GNU form may return a static string instead of filling buf.
    char buf[256] = {};
#if defined(_GNU_SOURCE)
    return ::strerror_r(code, buf, sizeof buf);
#else
    ::strerror_r(code, buf, sizeof buf);
    // The other form returns an int status and writes into buf; the zero fill leaves an empty
    // string if nothing is written.
    return buf;
#endif
}

// Several codes can share one kind, so the code cannot be recovered from the result; a code
// without a case here becomes Other.
ErrorKind kind_of_os_error(int code) {
    switch (code) {
        case ENOENT:
            return ErrorKind::NotFound;
        case EACCES:
        case EPERM:
            return ErrorKind::PermissionDenied;
        case ECONNREFUSED:
            return ErrorKind::ConnectionRefused;
        case ECONNRESET:
            return ErrorKind::ConnectionReset;
        case ECONNABORTED:
            return ErrorKind::ConnectionAborted;
        case ENOTCONN:
            return ErrorKind::NotConnected;
        case EADDRINUSE:
            return ErrorKind::AddrInUse;
        case EADDRNOTAVAIL:
            return ErrorKind::AddrNotAvailable;
        case EPIPE:
            return ErrorKind::BrokenPipe;
        case EEXIST:
            return ErrorKind::AlreadyExists;
        // EWOULDBLOCK has the same value on Linux, where a case of its own would be a duplicate
        // label and fail to compile.
        case EAGAIN:
            return ErrorKind::WouldBlock;
        case EINVAL:
            return ErrorKind::InvalidInput;
        case ETIMEDOUT:
            return ErrorKind::TimedOut;
        case EINTR:
            return ErrorKind::Interrupted;
        case ENOSYS:
        case EOPNOTSUPP:
            return ErrorKind::Unsupported;
        case ENOMEM:
            return ErrorKind::OutOfMemory;
        case EISDIR:
            return ErrorKind::IsADirectory;
        case ENOTDIR:
            return ErrorKind::NotADirectory;
        case ENOSPC:
            return ErrorKind::StorageFull;
        default:
            return ErrorKind::Other;
    }
}

}  // namespace qorinlib
