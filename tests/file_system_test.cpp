// SPDX-License-Identifier: MIT
// The read-back on the kernel's own file systems, put on a loop device over
// a disk that stores every write until it is told to lie, and then drops
// every write: status 0 only where the disk holds the field, save where the
// file system keeps it from being read from the disk (README names each).
#include <fcntl.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <iostream>
#include <optional>

#include "support/child_process.hpp"
#include "support/media.hpp"

namespace idgraft_test {
namespace {

struct file_system {
    std::string type;
    std::vector<std::string> make;  // the mkfs command, before the image
    std::string package;            // Debian's, which has the mkfs command
    std::string options;            // the mount's
    std::uint32_t block_size;       // the loop device's logical blocks
    std::uintmax_t image_size;      // no less than mkfs takes
};

constexpr std::uintmax_t MIB = 1 << 20;

const file_system EXT4 = {"ext4", {"mkfs.ext4", "-q", "-F"}, "e2fsprogs", "", 512, 64 * MIB};
const file_system EXT4_DATA_JOURNAL = {"ext4", {"mkfs.ext4", "-q", "-F"}, "e2fsprogs", "data=journal", 512, 64 * MIB};
// Blocks larger than a page, on a device whose sectors refuse idgraft's
// 4096-byte direct read: the read-back goes through the cache.
const file_system EXT4_64K_BLOCKS = {"ext4", {"mkfs.ext4", "-q", "-F", "-b", "65536"}, "e2fsprogs", "", 8192, 64 * MIB};
// Inline data takes inodes of 256 bytes, which the mkfs of Debian 11 does
// not give a file system this small by itself.
const file_system EXT4_INLINE_DATA = {
    "ext4", {"mkfs.ext4", "-q", "-F", "-I", "256", "-O", "inline_data"}, "e2fsprogs", "", 512, 64 * MIB};
const file_system XFS = {"xfs", {"mkfs.xfs", "-q", "-f"}, "xfsprogs", "", 512, 320 * MIB};
const file_system BTRFS = {"btrfs", {"mkfs.btrfs", "-q", "-f"}, "btrfs-progs", "", 512, 128 * MIB};

// Large enough for btrfs to cache its start in a folio larger than a page
// (up to 256 KiB), which a drop of less than the folio leaves cached.
constexpr std::size_t TARGET_LENGTH = 1 << 20;
// Small enough to be kept in the file's inode (ext4's inline_data) or in the
// file system's tree (btrfs), not in a block of its own.
constexpr std::size_t INLINE_LENGTH = 60;

struct file_system_case {
    std::string name;
    const file_system* kind;
    bool lying;             // the disk drops every write made by the run
    bool mapped_elsewhere;  // while another process maps the target
    std::size_t target_length;
    bool disk_can_tell;  // the read-back reaches the disk
};

void PrintTo(const file_system_case& c, std::ostream* os) { *os << c.name; }

// Where a case's disk is: its image, the medium that serves it, and the loop
// device with the file system mounted.
class disk_on_a_loop_device {
public:
    disk_on_a_loop_device(const file_system& kind, const scoped_temp_dir& dir) : kind_(kind), dir_(dir) {}

    // Why the case cannot run here, if it cannot; a failure of the set-up
    // fails the test.
    std::optional<std::string> make() {
        const std::filesystem::path image = dir_ / "disk.img";
        write_file(image, "");
        std::filesystem::resize_file(image, kind_.image_size);  // sparse
        std::vector<std::string> make = kind_.make;
        make.push_back(image.string());
        const int made = support::run_program(make, dir_ / "mkfs.log");
        if (made == 127) return make.front() + " is missing (Debian: " + kind_.package + ")";
        if (made != 0) ADD_FAILURE() << make.front() << ": " << read_file(dir_ / "mkfs.log");
        const lying_medium& medium = medium_.emplace("disk", image, lying_medium::where::apart);
        if (const std::optional<std::string>& failure = medium.failure()) {
            return "the medium cannot be mounted here: " + *failure;
        }
        return attach_and_mount(false);
    }

    // Whether `bytes` are anywhere on the disk, in a block the file system
    // uses or not.
    bool image_holds(std::string_view bytes) const {
        const int image = open((dir_ / "disk.img").c_str(), O_RDONLY | O_CLOEXEC);
        support::check(image != -1, "open the disk image");
        std::string extent;
        bool found = false;
        // Only where the sparse image has data; extents overlap by the
        // needle's length, for a copy across their bounds.
        for (off_t at = lseek(image, 0, SEEK_DATA); at != -1 && !found; at = lseek(image, at, SEEK_DATA)) {
            const off_t end = std::min(lseek(image, at, SEEK_HOLE), at + static_cast<off_t>(16 * MIB));
            extent.resize(static_cast<std::size_t>(end - at) + bytes.size());
            const ssize_t got = pread(image, extent.data(), extent.size(), at);
            support::check(got >= 0, "read the disk image");
            extent.resize(static_cast<std::size_t>(got));
            found = extent.find(bytes) != std::string::npos;
            at = end;
        }
        close(image);
        return found;
    }

    // The disk as the kernel's file system sees it now, for what the disk
    // holds.
    std::optional<std::string> remount_read_only() {
        mount_.reset();
        loop_.reset();
        return attach_and_mount(true);
    }

    std::filesystem::path file(std::string_view name) const { return dir_ / "fs" / name; }
    // Once the disk is made.
    void lie() {
        if (medium_) write_file(medium_->file("LIE"), "drop every write from now on");
    }
    std::uint64_t sectors_read() const { return loop_ ? loop_->sectors_read() : 0; }

private:
    std::optional<std::string> attach_and_mount(bool read_only) {
        if (!medium_) return "the disk was not made";
        loop_device& loop = loop_.emplace(medium_->file("DISK"), kind_.block_size);
        if (loop.failure()) return loop.failure();
        const mount& mounted = mount_.emplace(loop.path(), dir_ / "fs", kind_.type, kind_.options, read_only);
        loop.let_go();
        if (mounted.failure() == ENODEV) return "this kernel cannot mount " + kind_.type;
        if (mounted.failure() != 0) ADD_FAILURE() << "mount " << kind_.type << ": " << description(mounted.failure());
        return std::nullopt;
    }

    const file_system& kind_;
    const scoped_temp_dir& dir_;
    std::optional<lying_medium> medium_;
    std::optional<loop_device> loop_;
    std::optional<mount> mount_;
};

// The file written and flushed to the disk while it stores every write.
void write_to_disk(const std::filesystem::path& path, std::string_view bytes) {
    write_file(path, bytes);
    const int file = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    const bool flushed = file != -1 && fsync(file) == 0;
    const int error = errno;
    if (file != -1) close(file);
    EXPECT_TRUE(flushed) << path << ": " << description(error);
}

class on_a_file_system : public ::testing::TestWithParam<file_system_case> {};

TEST_P(on_a_file_system, status_0_only_where_the_disk_holds_the_field) {
    if (const std::optional<std::string> why = why_no_loop_device()) GTEST_SKIP() << *why;
    const file_system_case& c = GetParam();
    if (const std::optional<std::string> why = keep_mounts_to_this_case()) GTEST_SKIP() << *why;
    const scoped_temp_dir dir;
    disk_on_a_loop_device disk(*c.kind, dir);
    if (const std::optional<std::string> why = disk.make()) GTEST_SKIP() << *why;
    ASSERT_FALSE(HasFailure());
    driver_folder folder;
    write_file(folder.source, driver_file(SERIALIZED));
    write_to_disk(disk.file("KELVOR.SYS"), driver_file(UNSERIALIZED, c.target_length));
    ASSERT_FALSE(HasFailure());
    std::optional<mapping> elsewhere;
    if (c.mapped_elsewhere) {
        elsewhere.emplace(disk.file("KELVOR.SYS"));
        ASSERT_TRUE(elsewhere->made()) << "mmap: " << std::strerror(errno);
    }
    if (c.lying) disk.lie();
    const std::uint64_t sectors_before = disk.sectors_read();

    const run_result run = run_idgraft({.args = {folder.source, disk.file("KELVOR.SYS")}});

    // cppcheck-suppress duplicateExpression ; the device has read more since
    const std::uint64_t sectors_read = disk.sectors_read() - sectors_before;
    std::cout << "sectors read from the disk during the run: " << sectors_read << "\n";
    const bool reported = c.lying && c.disk_can_tell;
    EXPECT_EQ(run.exit_status, reported ? 1 : 0);
    EXPECT_EQ(run.out, announcement(SERIALIZED));
    EXPECT_EQ(run.err, reported ? "Write of serial number failed! \n" : "");
    if (c.disk_can_tell) {
        EXPECT_NE(sectors_read, 0U) << "the read-back did not reach the disk";
    }
    if (c.lying) {
        // Nothing the run wrote reached the disk, in any block.
        EXPECT_FALSE(disk.image_holds(SERIALIZED));
        return;
    }
    elsewhere.reset();
    if (const std::optional<std::string> why = disk.remount_read_only()) FAIL() << *why;
    EXPECT_EQ(field_of(read_file(disk.file("KELVOR.SYS"))), SERIALIZED);
}

const file_system_case FILE_SYSTEMS[] = {
    {"ext4_honest", &EXT4, false, false, TARGET_LENGTH, true},
    {"ext4_data_journal_honest", &EXT4_DATA_JOURNAL, false, false, TARGET_LENGTH, true},
    {"ext4_64k_blocks_honest", &EXT4_64K_BLOCKS, false, false, TARGET_LENGTH, true},
    {"xfs_honest", &XFS, false, false, TARGET_LENGTH, true},
    {"btrfs_honest", &BTRFS, false, false, TARGET_LENGTH, true},
    {"ext4_dropping_every_write", &EXT4, true, false, TARGET_LENGTH, true},
    {"ext4_data_journal_dropping_every_write", &EXT4_DATA_JOURNAL, true, false, TARGET_LENGTH, true},
    {"ext4_64k_blocks_dropping_every_write", &EXT4_64K_BLOCKS, true, false, TARGET_LENGTH, true},
    {"xfs_dropping_every_write", &XFS, true, false, TARGET_LENGTH, true},
    {"btrfs_dropping_every_write", &BTRFS, true, false, TARGET_LENGTH, true},
    {"ext4_dropping_every_write_mapped_elsewhere", &EXT4, true, true, TARGET_LENGTH, true},
    {"xfs_dropping_every_write_mapped_elsewhere", &XFS, true, true, TARGET_LENGTH, true},
    // The page another process maps stays cached, and these read it.
    {"ext4_data_journal_mapped_elsewhere_cannot_tell", &EXT4_DATA_JOURNAL, true, true, TARGET_LENGTH, false},
    {"ext4_64k_blocks_mapped_elsewhere_cannot_tell", &EXT4_64K_BLOCKS, true, true, TARGET_LENGTH, false},
    {"btrfs_mapped_elsewhere_cannot_tell", &BTRFS, true, true, TARGET_LENGTH, false},
    // The field is read from the file system's cached metadata.
    {"ext4_inline_data_cannot_tell", &EXT4_INLINE_DATA, true, false, INLINE_LENGTH, false},
    {"btrfs_inline_cannot_tell", &BTRFS, true, false, INLINE_LENGTH, false},
};

INSTANTIATE_TEST_SUITE_P(file_systems, on_a_file_system, ::testing::ValuesIn(FILE_SYSTEMS), by_case_name);

}  // namespace
}  // namespace idgraft_test
