// A callback that fails inside OpenSSL ends its handshake in OpenSSL's own
// way; nothing it throws may unwind through the library.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <cstdio>

#include "handshake_harness.hpp"
#include "tls_test_support.hpp"

namespace qorin::tls {
namespace {

using namespace qorin::tls::testing;

// Runs `body` in a child process, whose broken outputs cannot disturb the
// other tests; gives its exit status, or 128 + the signal that ended it.
int status_in_child(int (*body)()) {
    std::fflush(nullptr);
    const pid_t pid = ::fork();
    if (pid == 0) {
        int status = 98;
        try {
            status = body();
        } catch (...) {
            status = 99;  // something escaped the library's frames
        }
        ::_exit(status);
    }
    int status = 0;
    ::waitpid(pid, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

// Every log line now fails on both of its outputs' fallbacks: the log file
// cannot grow and standard error reports ENOSPC, so a logging call ends with
// a fatal stop, which throws.
bool break_logging() {
    std::signal(SIGXFSZ, SIG_IGN);
    const rlimit no_growth{1, RLIM_INFINITY};
    const int full = ::open("/dev/full", O_WRONLY);
    return ::setrlimit(RLIMIT_FSIZE, &no_growth) == 0 && full >= 0 &&
           ::dup2(full, STDERR_FILENO) == STDERR_FILENO;
}

TEST(TlsCallbacks, ALoggingFailureInTheAlertCallbackStaysInside) {
    static const UniquePkey key = rsa_test_key(2048);
    static const auto config = config_for(key.get());
    LogCapture log;  // the process's logger is installed before the child starts
    const int status = status_in_child([] {
        if (!break_logging())
            return 10;
        TestClient client;
        // No common suite: the server refuses and its alert callback logs
        // "Sending fatal alert", which now throws.
        SSL_CTX_set_ciphersuites(client.context(), "TLS_AES_128_CCM_SHA256");
        Handshake handshake(*config, client);
        const HandshakeOutcome outcome = handshake.run();
        if (outcome.client_ok || outcome.server_ok)
            return 11;
        if (outcome.alert_at_client != SSL_AD_HANDSHAKE_FAILURE)
            return 12;
        // The library is still usable: a good client completes its handshake.
        TestClient good;
        Handshake again(*config, good);
        const HandshakeOutcome second = again.run();
        return second.client_ok && second.server_ok ? 0 : 13;
    });
    EXPECT_EQ(status, 0);
}

}  // namespace
}  // namespace qorin::tls
