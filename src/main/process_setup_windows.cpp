#include <fcntl.h>
#include <io.h>

#include <cstdio>

#include "main/process_setup.hpp"

namespace qorin {

// Windows has no SIGPIPE (a failed send is an error of that call) and no
// soft descriptor limit to raise. What it does have is text mode on the C
// runtime's streams, which would turn each "\n" of the help and error texts
// into "\r\n" when redirected.
void prepare_process() {
    ::_setmode(::_fileno(stdout), _O_BINARY);
    ::_setmode(::_fileno(stderr), _O_BINARY);
}

}  // namespace qorin
