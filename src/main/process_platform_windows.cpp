#include <fcntl.h>
#include <io.h>
#include <windows.h>
// shellapi.h needs windows.h first.
#include <shellapi.h>

#include <cstdio>
#include <memory>

#include "main/process_platform.hpp"
#include "qorinlib/utf8.hpp"

namespace qorin {

namespace {

// UTF-16 to UTF-8, except that an unpaired surrogate is encoded as its own
// three bytes (ED A0..BF xx), which the strict UTF-8 decoder refuses. The C runtime's
// argv would have turned it into '?' through the ANSI code page instead.
std::string to_utf8_keeping_invalid(const wchar_t* text) {
    std::string out;
    for (const wchar_t* p = text; *p != 0; ++p) {
        const char32_t unit = static_cast<char16_t>(*p);
        const char32_t next = static_cast<char16_t>(p[1]);
        if (unit >= 0xD800 && unit <= 0xDBFF && next >= 0xDC00 && next <= 0xDFFF) {
            qorinlib::append_utf8(out, 0x10000 + ((unit - 0xD800) << 10) + (next - 0xDC00));
            ++p;
        } else {
            qorinlib::append_utf8(out, unit);
        }
    }
    return out;
}

}  // namespace

// The command line is taken as wide text and split by the system's own rules;
// the narrow argv of the C runtime is ignored.
std::vector<std::string> process_arguments(std::span<char* const>) {
    int count = 0;
    const std::unique_ptr<LPWSTR, decltype(&::LocalFree)> wide(
        ::CommandLineToArgvW(::GetCommandLineW(), &count), &::LocalFree);
    std::vector<std::string> arguments;
    if (!wide)
        return arguments;
    for (int i = 0; i < count; ++i)
        arguments.push_back(to_utf8_keeping_invalid(wide.get()[i]));
    return arguments;
}

// Windows has no SIGPIPE (a failed send is an error of that call) and no
// soft descriptor limit to raise. What it does have is text mode on the C
// runtime's streams, which would turn each "\n" of the help and error texts
// into "\r\n" when redirected.
void prepare_process() {
    ::_setmode(::_fileno(stdout), _O_BINARY);
    ::_setmode(::_fileno(stderr), _O_BINARY);
}

// Windows has no SIGHUP: a console program is asked for nothing but its end,
// so no reload request ever arrives and the wait lasts until it is cancelled.
ReloadSignal::ReloadSignal(const asio::any_io_executor& executor) : signals_(executor) {}

}  // namespace qorin
