/*
 * Packs log files into gzip-compressed tar archives with compress_log and checks the result from
 * several sides. One test compares the gzip and tar fields byte by byte with values computed here,
 * and another lets the system's tar and gzip unpack the archive. The rest cover replacing an
 * existing archive, the errors returned for bad paths, and a write that fails in the last bytes.
 * The expected error texts and numbers are those of Linux.
 */
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <utime.h>

#include <csignal>
#include <string>

#include "qorinlib/log_archive.hpp"
#include "test_support.hpp"

namespace {

using qorin_test::TempDir;
namespace fs = std::filesystem;

// Log-like bytes that do not repeat with a short period.
std::string sample_content(std::size_t length) {
    std::string text;
    for (std::size_t i = 0; text.size() < length; ++i) {
        // 7919 and 100003 have no common factor, so the client number takes 100003 different
        // values before it repeats.
        text += "--2024-05-01--13:45:07." + std::to_string(i % 1000) + "--INFO client " +
                std::to_string(i * 7919 % 100003) + "\n";
    }
    // The loop overshoots by up to one line; the cut gives the exact length and may leave the last
    // line incomplete.
    text.resize(length);
    return text;
}

// Must return void because ASSERT_EQ leaves the function with a bare return; a failure here does
// not stop the calling test.
void set_mtime(const fs::path& path, std::int64_t seconds) {
    const utimbuf times{static_cast<time_t>(seconds), static_cast<time_t>(seconds)};
    ASSERT_EQ(::utime(path.c_str(), &times), 0);
}

// Gives digits + 1 bytes: octal_field(0644, 7) is "0000644" and a NUL. The NUL is added as a char,
// since appending it as a string literal would add nothing.
std::string octal_field(std::uint64_t value, int digits) {
    char buffer[32];
    std::snprintf(buffer, sizeof buffer, "%0*llo", digits, static_cast<unsigned long long>(value));
    return std::string(buffer) + '\0';
}

// Rounds up to whole tar blocks: 0 stays 0, 512 stays 512, and 777 and 1000 both become 1024.
std::size_t padded(std::size_t length) {
    return (length + 511) / 512 * 512;
}

// xfl is the gzip header's extra-flags byte expected for the level: 2 for best compression, 4 for
// fastest, 0 otherwise.
struct ArchiveCase {
    std::size_t length;
    std::uint32_t level;
    bool read_only;
    unsigned char xfl;
};

TEST(LogArchive, GzipAndTarFieldsToTheByte) {
    // The lengths cover an entry with no data, one that fills its block exactly, and ones needing
    // padding, such as 1000 with 24 bytes. The last row of 777s varies the level, where level 0
    // shares the flag of level 1.
    const ArchiveCase cases[] = {
        {0, 9, false, 2},   {512, 9, false, 2}, {1000, 9, true, 2}, {200'000, 9, false, 2},
        {777, 1, false, 4}, {777, 0, false, 4}, {777, 6, false, 0},
    };
    const std::int64_t mtime = 1714571107;  // 2024-05-01 13:45:07 UTC
    for (const ArchiveCase& c : cases) {
        SCOPED_TRACE("length " + std::to_string(c.length) + " level " + std::to_string(c.level));
        TempDir dir;
        const fs::path source = dir / "qorin_tls_server_1.log";
        const std::string content = sample_content(c.length);
        qorin_test::write_file(source, content);
        // Comes after the write, which would otherwise set the time to now; the permission change
        // follows because a read-only file could refuse that write.
        set_mtime(source, mtime);
        if (c.read_only)
            fs::permissions(source, fs::perms(0444));

        ASSERT_TRUE(qorinlib::logger::compress_log(source, dir / "a.tar.gz", c.level));

        const auto member = qorin_test::read_gzip_member(qorin_test::read_file(dir / "a.tar.gz"));
        ASSERT_TRUE(member);
        // Magic, deflate method, no flags and a zero time, then the level's flag and 0xff for an
        // unknown system. With no name or time stored, equal input can give equal bytes. The
        // explicit 8 keeps the NULs in the literal.
        EXPECT_EQ(member->header,
                  std::string("\x1f\x8b\x08\x00\x00\x00\x00\x00", 8) + char(c.xfl) + '\xff');
        EXPECT_EQ(member->bytes_after_trailer, 0u);
        const std::string& tar = member->content;
        // Both trailer fields describe the uncompressed tar, not the compressed bytes.
        EXPECT_EQ(member->crc, qorin_test::crc32_of(tar));
        EXPECT_EQ(member->isize, tar.size());
        // One header block, the padded data and two zero blocks that end the archive: length 1000
        // gives 512 + 1024 + 1024 = 2560, length 0 gives 1536.
        ASSERT_EQ(tar.size(), 512 + padded(c.length) + 1024);

        const std::string header = tar.substr(0, 512);
        EXPECT_EQ(header.substr(0, 100),
                  std::string("qorin_tls_server_1.log") + std::string(78, '\0'));
        EXPECT_EQ(header.substr(100, 8), c.read_only ? octal_field(0444, 7) : octal_field(0644, 7));
        EXPECT_EQ(header.substr(108, 8), octal_field(0, 7));
        EXPECT_EQ(header.substr(116, 8), octal_field(0, 7));
        // Eleven digits and a NUL: 200000 is stored as 00000606500.
        EXPECT_EQ(header.substr(124, 12), octal_field(c.length, 11));
        EXPECT_EQ(header.substr(136, 12), octal_field(static_cast<std::uint64_t>(mtime), 11));
        // The checksum field counts as eight spaces in its own sum, so it is blanked in a copy.
        // Bytes are added unsigned because char may be signed.
        std::string for_sum = header;
        for_sum.replace(148, 8, 8, ' ');
        unsigned sum = 0;
        for (char ch : for_sum)
            sum += static_cast<unsigned char>(ch);
        // Seven digits and a NUL, unlike the six digits, NUL and space that many tar programs
        // write.
        EXPECT_EQ(header.substr(148, 8), octal_field(sum, 7));
        EXPECT_EQ(header[156], '0');
        EXPECT_EQ(header.substr(157, 100), std::string(100, '\0'));
        EXPECT_EQ(header.substr(257, 8), std::string("ustar  \0", 8));
        // The user and group names, 32 bytes each, stay empty.
        EXPECT_EQ(header.substr(265, 64), std::string(64, '\0'));
        EXPECT_EQ(header.substr(329, 8), octal_field(0, 7));
        EXPECT_EQ(header.substr(337, 8), octal_field(0, 7));
        EXPECT_EQ(header.substr(345), std::string(167, '\0'));

        EXPECT_EQ(tar.substr(512, c.length), content);
        // Padding and end blocks are checked as one run of zeros: 24 + 1024 bytes for length 1000.
        EXPECT_EQ(tar.substr(512 + c.length),
                  std::string(padded(c.length) - c.length + 1024, '\0'));
    }
}

// Covers what the byte comparison cannot show: that independent tools accept the archive and
// restore name, content and modification time.
TEST(LogArchive, SystemTarAndGzipUnpackIt) {
    for (const std::size_t length : {std::size_t{0}, std::size_t{512}, std::size_t{300'000}}) {
        SCOPED_TRACE(length);
        TempDir dir;
        fs::create_directory(dir / "logs");
        const fs::path source = dir / "logs" / "app_3.log";
        const std::string content = sample_content(length);
        qorin_test::write_file(source, content);
        set_mtime(source, 1700000000);
        const fs::path archive = dir / "logs" / "app_3.log.tar.gz";
        ASSERT_TRUE(qorinlib::logger::compress_log(source, archive, 9));

        // The quotes keep the shell from splitting or expanding the path.
        const std::string quoted = "'" + archive.string() + "'";
        const auto test_gzip = qorin_test::run_command("gzip -t " + quoted);
        EXPECT_EQ(test_gzip.status, 0) << test_gzip.output;

        const auto listing = qorin_test::run_command("tar --numeric-owner -tvzf " + quoted);
        ASSERT_EQ(listing.status, 0) << listing.output;
        // One entry, no directory part, mode rw-r--r--, owner and group 0.
        EXPECT_EQ(listing.output.rfind("-rw-r--r-- 0/0 ", 0), 0u) << listing.output;
        EXPECT_NE(listing.output.find(" app_3.log\n"), std::string::npos) << listing.output;
        EXPECT_EQ(std::count(listing.output.begin(), listing.output.end(), '\n'), 1);

        fs::create_directory(dir / "out");
        const auto unpack =
            qorin_test::run_command("tar -xzf " + quoted + " -C '" + (dir / "out").string() + "'");
        ASSERT_EQ(unpack.status, 0) << unpack.output;
        EXPECT_EQ(qorin_test::read_file(dir / "out" / "app_3.log"), content);
        struct stat st {};
        ASSERT_EQ(::stat((dir / "out" / "app_3.log").c_str(), &st), 0);
        EXPECT_EQ(st.st_mtime, 1700000000);

        // The gzip tool's view of the member: one stream whose content is the tar.
        const auto tar_size = qorin_test::run_command("gzip -dc " + quoted + " | wc -c");
        // stoull skips any blanks wc puts before the number and stops at the newline. For 300000
        // bytes the tar has 512 + 300032 + 1024 = 301568.
        EXPECT_EQ(std::stoull(tar_size.output), 512 + padded(length) + 1024);
    }
}

TEST(LogArchive, ExistingArchiveIsReplacedNotAppended) {
    TempDir dir;
    qorin_test::write_file(dir / "a.log", "fresh\n");
    // Far larger than the new archive, so if the file were not truncated on opening, the old tail
    // would show in the size check below.
    qorin_test::write_file(dir / "a.log.tar.gz", std::string(100'000, 'x'));
    ASSERT_TRUE(qorinlib::logger::compress_log(dir / "a.log", dir / "a.log.tar.gz", 9));
    EXPECT_EQ(qorin_test::archived_content(dir / "a.log.tar.gz"), "fresh\n");
    EXPECT_LT(fs::file_size(dir / "a.log.tar.gz"), 1000u);
}

TEST(LogArchive, FailuresAreReturned) {
    TempDir dir;
    qorin_test::write_file(dir / "a.log", "x");
    fs::create_directory(dir / "sub");

    auto missing = qorinlib::logger::compress_log(dir / "none.log", dir / "n.tar.gz", 9);
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error().display(), "No such file or directory (os error 2)");

    // Joining an empty component leaves a trailing separator, so the path has no file name to give
    // the entry.
    auto no_name = qorinlib::logger::compress_log(dir / "sub" / "", dir / "s.tar.gz", 9);
    ASSERT_FALSE(no_name);
    EXPECT_EQ(no_name.error().display(), "Invalid source path");
    EXPECT_EQ(no_name.error().kind(), qorinlib::ErrorKind::InvalidInput);

    // Linux lets a directory be opened for reading and fails at the read, which gives error 21.
    auto directory = qorinlib::logger::compress_log(dir / "sub", dir / "d.tar.gz", 9);
    ASSERT_FALSE(directory);
    EXPECT_EQ(directory.error().display(), "Is a directory (os error 21)");

    // The missing directory "no" is not created for the archive.
    auto unwritable = qorinlib::logger::compress_log(dir / "a.log", dir / "no" / "a.tar.gz", 9);
    ASSERT_FALSE(unwritable);
    EXPECT_EQ(unwritable.error().kind(), qorinlib::ErrorKind::NotFound);
    EXPECT_EQ(qorin_test::read_file(dir / "a.log"), "x") << "the source is never touched";
}

// A gzip member ends in a 4-byte checksum and a 4-byte length, so cutting 4 bytes loses just the
// length. An error that late surfaces only if the final writes are checked.
TEST(LogArchive, FailureInTheTrailerIsAFailure) {
    TempDir dir;
    qorin_test::write_file(dir / "a.log", sample_content(5000));
    ASSERT_TRUE(qorinlib::logger::compress_log(dir / "a.log", dir / "whole.tar.gz", 9));
    // Measured from a complete run first; the second run packs the same source at the same level
    // and so needs the same number of bytes.
    const auto whole_size = fs::file_size(dir / "whole.tar.gz");

    // The file-size limit of the child lets everything but the last 4 bytes through.
    const auto child = qorin_test::run_in_child([&] {
        // By default this signal kills the process; ignored, it lets the write fail with EFBIG,
        // which is error 27. Signal setting and limit stay in the child.
        std::signal(SIGXFSZ, SIG_IGN);
        const rlimit limit{whole_size - 4, whole_size - 4};
        if (::setrlimit(RLIMIT_FSIZE, &limit) != 0)
            return 10;
        // The exit codes tell the parent which step went wrong: 10 for the limit, 11 for an
        // unexpected success, 12 for another error text.
        auto packed = qorinlib::logger::compress_log(dir / "a.log", dir / "cut.tar.gz", 9);
        if (packed)
            return 11;
        return packed.error().display() == "File too large (os error 27)" ? 0 : 12;
    });
    EXPECT_EQ(child.exit_status, 0) << child.err;
    // A file of exactly this size proves that the failure came in the last four bytes and not
    // earlier.
    EXPECT_EQ(fs::file_size(dir / "cut.tar.gz"), whole_size - 4);
}

}  // namespace
