// Error codes of Windows (GetLastError and WSAGetLastError values, which share
// one number space): their text and their kind.
#include <windows.h>
#include <winsock2.h>

#include "os_error.hpp"
#include "qorinlib/error.hpp"

namespace qorinlib {

// The system allocates the text, which is copied into a string and then released with LocalFree.
// Trailing line ends go but the full stop stays: "Access is denied.\r\n" becomes "Access is
// denied."
std::string os_error_message(int code) {
    char* text = nullptr;
    // With ALLOCATE_BUFFER the buffer argument is really the address of a pointer, hence the cast.
    // IGNORE_INSERTS is needed because some texts hold placeholders such as %1 and no arguments
    // are passed.
    const DWORD length = ::FormatMessageA(
        FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
        nullptr, static_cast<DWORD>(code), 0, reinterpret_cast<char*>(&text), 0, nullptr);
    // A failed lookup leaves text null and length 0, which gives an empty message here.
    std::string message(text != nullptr ? text : "", length);
    ::LocalFree(text);
    // The system's texts end in ".\r\n"; a log line carries only the sentence.
    while (!message.empty() && (message.back() == '\n' || message.back() == '\r'))
        message.pop_back();
    // Codes without a system text end up here, so the caller gets a non-empty string in either
    // case.
    if (message.empty())
        message = "Unknown error";
    return message;
}

// Winsock codes start at 10000, above the file and memory codes listed here, so both sets fit in
// one switch without clashing labels.
ErrorKind kind_of_os_error(int code) {
    switch (code) {
        case ERROR_FILE_NOT_FOUND:
        case ERROR_PATH_NOT_FOUND:
            return ErrorKind::NotFound;
        case ERROR_ACCESS_DENIED:
        case WSAEACCES:
            return ErrorKind::PermissionDenied;
        case WSAECONNREFUSED:
            return ErrorKind::ConnectionRefused;
        case WSAECONNRESET:
            return ErrorKind::ConnectionReset;
        case WSAECONNABORTED:
            return ErrorKind::ConnectionAborted;
        case WSAENOTCONN:
            return ErrorKind::NotConnected;
        case WSAEADDRINUSE:
            return ErrorKind::AddrInUse;
        case WSAEADDRNOTAVAIL:
            return ErrorKind::AddrNotAvailable;
        case ERROR_BROKEN_PIPE:
        case ERROR_NO_DATA:
            return ErrorKind::BrokenPipe;
        case ERROR_ALREADY_EXISTS:
        case ERROR_FILE_EXISTS:
            return ErrorKind::AlreadyExists;
        case WSAEWOULDBLOCK:
            return ErrorKind::WouldBlock;
        case ERROR_INVALID_PARAMETER:
        case WSAEINVAL:
            return ErrorKind::InvalidInput;
        case WSAETIMEDOUT:
        case ERROR_SEM_TIMEOUT:
            return ErrorKind::TimedOut;
        case WSAEINTR:
            return ErrorKind::Interrupted;
        case ERROR_CALL_NOT_IMPLEMENTED:
        case ERROR_NOT_SUPPORTED:
        case WSAEOPNOTSUPP:
            return ErrorKind::Unsupported;
        case ERROR_NOT_ENOUGH_MEMORY:
        case ERROR_OUTOFMEMORY:
            return ErrorKind::OutOfMemory;
        // No case gives IsADirectory: Windows commonly answers an attempt to open a directory as a
        // file with ERROR_ACCESS_DENIED, which maps to PermissionDenied.
        case ERROR_DIRECTORY:
            return ErrorKind::NotADirectory;
        case ERROR_DISK_FULL:
        case ERROR_HANDLE_DISK_FULL:
            return ErrorKind::StorageFull;
        default:
            return ErrorKind::Other;
    }
}

}  // namespace qorinlib
