/*
 * Makes a throwaway certificate with the openssl command, then starts the server on a free port,
 * trying new ports until it reports that it listens. Certificate, key, working directory and log
 * share the object's temporary directory, so the credentials are written there before the first
 * child starts.
 */
#include "server.hpp"

#include <stdexcept>

#include "loopback.hpp"

namespace qorin::testing {

namespace fs = std::filesystem;

Credentials make_credentials(const fs::path& dir, const std::string& key_algorithm) {
    Credentials c{dir / "cert.pem", dir / "key.pem"};
    std::vector<std::string> args = {"req", "-x509", "-newkey", key_algorithm};
    // Plain "ec" names no curve, so it has to be given separately.
    if (key_algorithm == "ec") {
        args.insert(args.end(), {"-pkeyopt", "ec_paramgen_curve:P-256"});
    }
    // -nodes writes the key unencrypted, so no passphrase is asked for.
    args.insert(args.end(),
                {"-nodes", "-keyout", c.key.string(), "-out", c.cert.string(), "-days", "30",
                 "-subj", "/CN=localhost", "-addext", "subjectAltName=DNS:localhost,IP:127.0.0.1"});
    const auto result = run_to_end("/usr/bin/openssl", args, dir);
    if (result.exit_status != 0)
        throw std::runtime_error("openssl req failed: " + result.err);
    return c;
}

namespace {

ServerLaunch launch_with_key(const std::string& key_algorithm) {
    ServerLaunch launch;
    launch.key_algorithm = key_algorithm;
    return launch;
}

}  // namespace

RunningServer::RunningServer(const std::string& target, const std::string& key_algorithm)
    : RunningServer(target, launch_with_key(key_algorithm)) {}

RunningServer::RunningServer(const std::string& target, const ServerLaunch& launch)
    : listen_host_(launch.listen_host) {
    credentials_ = make_credentials(dir_.path(), launch.key_algorithm);
    // The port is free when picked; another test could take it before the server
    // binds, so a failed start is tried again on a new port.
    for (int attempt = 0; attempt < 5; ++attempt) {
        // Set before the arguments are built, because address() reads port_.
        port_ = unused_port();
        std::vector<std::string> args = {"-l", address(),
                                         "-t", target,
                                         "-c", credentials_.cert.string(),
                                         "-k", credentials_.key.string()};
        fs::path program = launch.binary;
        // Another build gets its arguments unchanged.
        if (program == server_binary())
            args = server_arguments(std::move(args));
        if (!launch.launcher.empty()) {
            // The program goes in first and the launcher's arguments before it: {"prlimit",
            // "--nofile=64"} runs prlimit --nofile=64 program -l and so on.
            args.insert(args.begin(), program.string());
            args.insert(args.begin(), launch.launcher.begin() + 1, launch.launcher.end());
            program = launch.launcher.front();
        }
        process_ = std::make_unique<ChildProcess>(program, args, dir_.path());
        if (process_->wait_for_output("listen on "))
            return;
        // Ends a child that still runs without listening before the next attempt replaces it; the
        // last one is kept for its error output.
        process_->kill();
    }
    throw std::runtime_error("the server did not start: " + process_->err());
}

std::string RunningServer::log() const {
    return read_file(dir_.path() / "log" / "qorin_tls_server.log");
}

}  // namespace qorin::testing
