/*
 * Reads and writes whole files, unpacks archives independently of the library's own code, and runs
 * code or shell commands in other processes. To check an archive, archived_content reads the file,
 * read_gzip_member inflates it and splits off the trailer, and tar_entry_content cuts out the
 * packed file; data that is cut short gives an empty optional. run_in_child forks, collects both
 * output streams through pipes until they close or the limit passes, and then reaps the child.
 */
#include "test_support.hpp"

#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>
#include <zlib.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <thread>
#include <vector>

namespace qorin_test {

// A missing file gives an empty string just like an empty one, so use fs::exists where the
// difference matters.
std::string read_file(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream content;
    content << in.rdbuf();
    return content.str();
}

void write_file(const std::filesystem::path& path, const std::string& content) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << content;
}

std::uint32_t crc32_of(const std::string& bytes) {
    return static_cast<std::uint32_t>(
        crc32_z(crc32(0, nullptr, 0), reinterpret_cast<const Bytef*>(bytes.data()), bytes.size()));
}

namespace {

// Reads four bytes, lowest first, starting from the top one: 01 02 00 00 gives 0x0201, or 513. The
// cast keeps bytes from 0x80 up from being sign-extended. The caller makes sure that four bytes
// are there.
std::uint32_t le32(const std::string& bytes, std::size_t at) {
    std::uint32_t value = 0;
    for (int i = 3; i >= 0; --i)
        value = (value << 8) | static_cast<unsigned char>(bytes[at + i]);
    return value;
}

}  // namespace

std::optional<GzipMember> read_gzip_member(const std::string& bytes) {
    // A 10-byte header and an 8-byte trailer are the least a member can have.
    if (bytes.size() < 18)
        return std::nullopt;
    GzipMember member;
    member.header = bytes.substr(0, 10);
    z_stream z{};
    // Negative window bits select raw deflate, so zlib neither reads the header nor checks the
    // trailer; both are handed to the caller.
    if (inflateInit2(&z, -MAX_WBITS) != Z_OK)
        return std::nullopt;
    z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(bytes.data() + 10));
    z.avail_in = static_cast<uInt>(bytes.size() - 10);
    std::vector<char> out(1 << 16);
    int status = Z_OK;
    // Ends at Z_STREAM_END or on an error. Input that is cut short stops making progress and ends
    // as Z_BUF_ERROR.
    while (status == Z_OK) {
        z.next_out = reinterpret_cast<Bytef*>(out.data());
        z.avail_out = static_cast<uInt>(out.size());
        status = inflate(&z, Z_NO_FLUSH);
        member.content.append(out.data(), out.size() - z.avail_out);
    }
    // avail_in is what inflate left unread. For a 100-byte member, 90 bytes go in and 8 remain, so
    // the data ends at 10 + 82 = 92 and the trailer fills the rest exactly.
    const std::size_t deflate_end = 10 + (bytes.size() - 10 - z.avail_in);
    inflateEnd(&z);
    if (status != Z_STREAM_END || deflate_end + 8 > bytes.size())
        return std::nullopt;
    // The checksum and length are only extracted here, not compared with the content.
    member.crc = le32(bytes, deflate_end);
    member.isize = le32(bytes, deflate_end + 4);
    member.bytes_after_trailer = bytes.size() - deflate_end - 8;
    return member;
}

std::optional<std::string> tar_entry_content(const std::string& tar) {
    if (tar.size() < 512)
        return std::nullopt;
    // A tar header is one 512-byte block with the size at offset 124 as octal digits:
    // "00000000014" means 12 bytes.
    const std::uint64_t size = std::stoull(tar.substr(124, 11), nullptr, 8);
    if (tar.size() < 512 + size)
        return std::nullopt;
    return tar.substr(512, size);
}

std::optional<std::string> archived_content(const std::filesystem::path& archive) {
    auto member = read_gzip_member(read_file(archive));
    if (!member)
        return std::nullopt;
    return tar_entry_content(member->content);
}

CommandResult run_command(const std::string& command) {
    CommandResult result;
    std::FILE* pipe = ::popen((command + " 2>&1").c_str(), "r");
    if (pipe == nullptr)
        return result;
    char buffer[4096];
    std::size_t got;
    while ((got = std::fread(buffer, 1, sizeof buffer, pipe)) > 0)
        result.output.append(buffer, got);
    const int status = ::pclose(pipe);
    result.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return result;
}

ChildResult run_in_child(const std::function<int()>& body, std::chrono::seconds limit) {
    int out_pipe[2], err_pipe[2];
    if (::pipe(out_pipe) != 0 || ::pipe(err_pipe) != 0)
        throw std::runtime_error("pipe failed");
    // Text still buffered at the fork would be copied into the child and written a second time,
    // into the pipe.
    std::fflush(nullptr);
    const pid_t pid = ::fork();
    if (pid < 0)
        throw std::runtime_error("fork failed");
    if (pid == 0) {
        ::dup2(out_pipe[1], STDOUT_FILENO);
        ::dup2(err_pipe[1], STDERR_FILENO);
        ::close(out_pipe[0]), ::close(out_pipe[1]), ::close(err_pipe[0]), ::close(err_pipe[1]);
        int status = 100;
        try {
            status = body();
        } catch (...) {
            // An exception must not unwind past this point, or the child would go on running the
            // parent's tests.
            status = 99;
        }
        // _exit does not flush stdio buffers, so output still held there would be lost.
        std::fflush(nullptr);
        ::_exit(status);
    }
    ::close(out_pipe[1]);
    ::close(err_pipe[1]);

    ChildResult result;
    // Both pipes are watched together; reading them in turn could stall a child that has filled
    // the other one.
    pollfd fds[2] = {{out_pipe[0], POLLIN, 0}, {err_pipe[0], POLLIN, 0}};
    std::string* sinks[2] = {&result.out, &result.err};
    const auto deadline = std::chrono::steady_clock::now() + limit;
    int open_streams = 2;
    while (open_streams > 0 && std::chrono::steady_clock::now() < deadline) {
        // The 100 ms timeout brings a silent child's loop back to the deadline check.
        if (::poll(fds, 2, 100) <= 0)
            continue;
        for (int i = 0; i < 2; ++i) {
            if (fds[i].fd < 0 || fds[i].revents == 0)
                continue;
            char buffer[4096];
            const ssize_t got = ::read(fds[i].fd, buffer, sizeof buffer);
            if (got > 0) {
                sinks[i]->append(buffer, static_cast<std::size_t>(got));
            } else {
                ::close(fds[i].fd);
                // poll skips negative descriptors, so the closed stream is not reported again.
                fds[i].fd = -1;
                --open_streams;
            }
        }
    }
    // Streams still open here mean that the limit has passed; the kill lets waitpid return.
    if (open_streams > 0)
        ::kill(pid, SIGKILL);
    for (auto& fd : fds) {
        if (fd.fd >= 0)
            ::close(fd.fd);
    }
    int status = 0;
    ::waitpid(pid, &status, 0);
    result.exit_status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return result;
}

}  // namespace qorin_test
