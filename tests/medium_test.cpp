// SPDX-License-Identifier: MIT
// The read-back on media that accept a write and store something else, or
// nothing: status 0 only where the medium holds the field.
#include <fcntl.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <optional>
#include <thread>

#include "test_support.hpp"

namespace idgraft_test {
namespace {

constexpr std::chrono::seconds MOUNT_DEADLINE{10};

// The suite's own file system, mounted for one case: it starts with
// `image`'s bytes and treats writes as `mode` says (see lying_medium.cpp).
class lying_medium {
public:
    lying_medium(std::string_view mode, std::string_view image) {
        write_file(dir_ / "image", image);
        std::filesystem::create_directory(mount_point_);
        const std::string log = (dir_ / "log").string();
        server_ = fork();
        if (server_ == 0) {
            const int output = open(log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
            if (output == -1 || dup2(output, 1) == -1 || dup2(output, 2) == -1) _exit(126);
            const std::string mode_name(mode);
            execl(LYING_MEDIUM_PROGRAM,
                  "lying_medium",
                  mode_name.c_str(),
                  (dir_ / "image").c_str(),
                  mount_point_.c_str(),
                  nullptr);
            _exit(127);
        }
        const auto deadline = std::chrono::steady_clock::now() + MOUNT_DEADLINE;
        while (!std::filesystem::exists(driver_file()) && std::chrono::steady_clock::now() < deadline) {
            if (waitpid(server_, nullptr, WNOHANG) == server_) {
                server_ = -1;
                break;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        if (!std::filesystem::exists(driver_file())) failure_ = read_file(dir_ / "log");
    }

    ~lying_medium() {
        if (server_ <= 0) return;
        kill(server_, SIGTERM);  // it unmounts as it ends
        waitpid(server_, nullptr, 0);
    }

    lying_medium(const lying_medium&) = delete;
    lying_medium& operator=(const lying_medium&) = delete;

    // Why it could not be mounted, if it could not.
    const std::optional<std::string>& failure() const { return failure_; }
    std::filesystem::path driver_file() const { return mount_point_ / "KELVOR.SYS"; }
    // What the medium holds, past any cache.
    std::string medium() const { return read_file(mount_point_ / "MEDIUM"); }

private:
    scoped_temp_dir dir_;
    std::filesystem::path mount_point_ = dir_ / "mounted";
    pid_t server_ = -1;
    std::optional<std::string> failure_;
};

// As an indexer, a file viewer or a backup tool keeps it: mapped, its first
// page touched, so that the system cannot drop that page from its cache.
class mapping {
public:
    explicit mapping(const std::filesystem::path& path) {
        const int file = open(path.c_str(), O_RDONLY | O_CLOEXEC);
        if (file == -1) return;
        address_ = mmap(nullptr, LENGTH, PROT_READ, MAP_SHARED, file, 0);
        close(file);
        if (address_ == MAP_FAILED) return;
        // cppcheck-suppress nullPointerOutOfMemory ; mmap fails with MAP_FAILED, never a null pointer
        touched_ = *static_cast<volatile const char*>(address_);
    }
    ~mapping() {
        if (address_ != MAP_FAILED) munmap(address_, LENGTH);
    }
    mapping(const mapping&) = delete;
    mapping& operator=(const mapping&) = delete;

    bool made() const { return address_ != MAP_FAILED; }

private:
    static constexpr std::size_t LENGTH = 4096;
    void* address_ = MAP_FAILED;
    char touched_ = 0;
};

struct medium_case {
    std::string name;
    std::string_view mode;
    bool mapped_elsewhere;
    bool holds_the_field;  // after the write, as an honest medium does
};

void PrintTo(const medium_case& c, std::ostream* os) { *os << c.name; }

class on_a_medium : public ::testing::TestWithParam<medium_case> {};

TEST_P(on_a_medium, status_0_only_where_the_field_reads_back_from_it) {
    if (WINDOWS_BUILD) {
        GTEST_SKIP() << "wine reads through the system's cache whatever the handle asks: FILE_FLAG_NO_BUFFERING "
                        "is not passed on to the file system";
    }
    if (std::string_view(LYING_MEDIUM_PROGRAM).empty()) {
        GTEST_SKIP() << "libfuse 3 was not found when the tests were built (Debian: libfuse3-dev, and fuse3 to "
                        "mount it): it makes the media";
    }
    if (!std::filesystem::exists("/dev/fuse")) GTEST_SKIP() << "this system has no /dev/fuse to mount the media";
    const medium_case& c = GetParam();
    // Long enough for a write 512 bytes further on to leave its length as it
    // is: the kernel drops its cached pages when a file's length changes.
    const std::string target_bytes = driver_file(UNSERIALIZED, 1024);
    lying_medium medium(c.mode, target_bytes);
    if (const std::optional<std::string>& failure = medium.failure()) {
        GTEST_SKIP() << "the medium cannot be mounted here: " << *failure;
    }
    driver_folder folder;
    write_file(folder.source, driver_file(SERIALIZED));
    std::optional<mapping> elsewhere;
    if (c.mapped_elsewhere) {
        elsewhere.emplace(medium.driver_file());
        ASSERT_TRUE(elsewhere->made()) << "mmap: " << std::strerror(errno);
    }

    const run_result run = run_idgraft({.args = {folder.source, medium.driver_file()}});

    EXPECT_EQ(run.exit_status, c.holds_the_field ? 0 : 1);
    EXPECT_EQ(run.out, announcement(SERIALIZED));
    EXPECT_EQ(run.err, c.holds_the_field ? "" : "Write of serial number failed! \n");
    EXPECT_EQ(field_of(medium.medium()), c.holds_the_field ? SERIALIZED : UNSERIALIZED);
}

const medium_case MEDIA[] = {
    {"honest", "honest", false, true},
    {"honest_mapped_elsewhere", "honest", true, true},
    {"dropping_every_write", "drops_writes", false, false},
    {"dropping_every_write_mapped_elsewhere", "drops_writes", true, false},
    {"writing_512_bytes_further_on", "writes_further_on", false, false},
    {"writing_512_bytes_further_on_mapped_elsewhere", "writes_further_on", true, false},
};

INSTANTIATE_TEST_SUITE_P(media, on_a_medium, ::testing::ValuesIn(MEDIA), by_case_name);

}  // namespace
}  // namespace idgraft_test
