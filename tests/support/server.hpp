// The real server binary running in a fresh working directory with a
// throwaway certificate and key, listening on a free loopback port.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "process.hpp"

namespace qorin::testing {

struct Credentials {
    std::filesystem::path cert;
    std::filesystem::path key;
};

// A self-signed certificate for "localhost" and its key, written into `dir`
// by the system's openssl command. `key_algorithm` is an `openssl req -newkey`
// argument such as "ec", "rsa:2048" or "ed25519".
Credentials make_credentials(const std::filesystem::path& dir,
                             const std::string& key_algorithm = "ec");

// How RunningServer starts the binary, where the defaults do not fit.
struct ServerLaunch {
    std::string key_algorithm = "ec";
    // The host part of the listen argument, as typed ("127.0.0.1", "localhost").
    std::string listen_host = "127.0.0.1";
    // A command the binary runs under, with its arguments ("prlimit", "--nofile=...").
    std::vector<std::string> launcher;
    // The program itself: the released build, or a test build of it.
    std::filesystem::path binary = server_binary();
};

class RunningServer {
  public:
    // Starts the server towards `target` and waits for its "listen on" line.
    explicit RunningServer(const std::string& target, const std::string& key_algorithm = "ec");
    RunningServer(const std::string& target, const ServerLaunch& launch);

    std::uint16_t port() const { return port_; }
    // The listen argument the server was started with.
    std::string address() const { return listen_host_ + ":" + std::to_string(port_); }
    const TempDir& dir() const { return dir_; }
    const Credentials& credentials() const { return credentials_; }
    ChildProcess& process() { return *process_; }
    // The log file's contents so far.
    std::string log() const;

  private:
    TempDir dir_;
    Credentials credentials_;
    std::string listen_host_;
    std::uint16_t port_ = 0;
    std::unique_ptr<ChildProcess> process_;
};

}  // namespace qorin::testing
