// SPDX-License-Identifier: MIT
// lying_medium MODE IMAGE MOUNTPOINT: a file system of one file whose bytes
// are IMAGE's, kept in IMAGE itself (which may be a sparse disk image of
// hundreds of megabytes), for the cases of the read-back. Runs in the
// foreground until SIGTERM, then unmounts.
//
// As a driver file, KELVOR.SYS: MODE says what it does with a write:
// "honest" stores it, "drops_writes" stores nothing, "writes_further_on"
// stores it 512 bytes further on; it reports every write done. The kernel
// keeps the file's pages cached from one open to the next (kernel_cache),
// so what idgraft wrote stays in the cache whatever the medium holds: only
// a read from below the cache shows it. MEDIUM, read-only, holds the same
// bytes and is never cached.
//
// As a disk, MODE "disk": DISK, for a loop device to put a kernel's file
// system on, is honest until anything is written to LIE; from then on it
// drops every write. DISK is never cached, so that every read and write of
// the loop device reaches it, and the switch holds as soon as the write to
// LIE returns.
#define FUSE_USE_VERSION 31
#include <fcntl.h>
#include <fuse.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <iterator>
#include <string_view>
#include <utility>

namespace {

enum class write_mode : std::uint8_t { honest, drops_writes, writes_further_on, disk };

constexpr off_t FURTHER_ON = 512;
constexpr std::string_view DRIVER_FILE = "/KELVOR.SYS";
constexpr std::string_view MEDIUM_FILE = "/MEDIUM";
constexpr std::string_view DISK_FILE = "/DISK";
constexpr std::string_view LIE_FILE = "/LIE";

write_mode mode = write_mode::honest;
bool lying = false;  // the disk, once told to
int image = -1;      // the stored bytes

bool is_served(std::string_view path) {
    if (mode == write_mode::disk) return path == DISK_FILE || path == LIE_FILE;
    return path == DRIVER_FILE || path == MEDIUM_FILE;
}

bool is_writable(std::string_view path) { return path == DRIVER_FILE || path == DISK_FILE || path == LIE_FILE; }

int get_attributes(const char* path, struct stat* attributes, fuse_file_info* /*file*/) {
    *attributes = {};
    if (path == std::string_view("/")) {
        attributes->st_mode = S_IFDIR | 0755;
        attributes->st_nlink = 2;
        return 0;
    }
    if (!is_served(path)) return -ENOENT;
    struct stat stored = {};
    if (fstat(image, &stored) == -1) return -errno;
    attributes->st_mode = S_IFREG | (is_writable(path) ? 0666 : 0444);
    attributes->st_nlink = 1;
    attributes->st_size = path == LIE_FILE ? 0 : stored.st_size;
    return 0;
}

int open_file(const char* path, fuse_file_info* file) {
    if (!is_served(path)) return -ENOENT;
    if (!is_writable(path) && (file->flags & O_ACCMODE) != O_RDONLY) return -EACCES;
    file->direct_io = path == DRIVER_FILE ? 0 : 1;
    return 0;
}

int read_file(const char* path, char* into, std::size_t size, off_t offset, fuse_file_info* /*file*/) {
    if (path == LIE_FILE) return 0;
    const ssize_t count = pread(image, into, size, offset);
    return count == -1 ? -errno : static_cast<int>(count);
}

int store(const char* bytes, std::size_t size, off_t offset) {
    for (std::size_t done = 0; done < size;) {
        const ssize_t written = pwrite(image, bytes + done, size - done, offset + static_cast<off_t>(done));
        if (written == -1) return -errno;
        done += static_cast<std::size_t>(written);
    }
    return static_cast<int>(size);
}

int write_file(const char* path, const char* bytes, std::size_t size, off_t offset, fuse_file_info* /*file*/) {
    if (path == LIE_FILE) lying = true;
    const bool stored = (mode == write_mode::honest || (mode == write_mode::disk && !lying)) && path != LIE_FILE;
    if (stored) return store(bytes, size, offset);
    if (mode == write_mode::writes_further_on) return store(bytes, size, offset + FURTHER_ON);
    return static_cast<int>(size);
}

int flush_file(const char* /*path*/, int /*data_only*/, fuse_file_info* /*file*/) { return 0; }

void* start(fuse_conn_info* /*connection*/, fuse_config* config) {
    config->kernel_cache = mode == write_mode::disk ? 0 : 1;
    return nullptr;
}

bool parse_mode(std::string_view name) {
    constexpr std::pair<std::string_view, write_mode> MODES[] = {
        {"honest", write_mode::honest},
        {"drops_writes", write_mode::drops_writes},
        {"writes_further_on", write_mode::writes_further_on},
        {"disk", write_mode::disk},
    };
    const auto* found =
        std::find_if(std::begin(MODES), std::end(MODES), [&](const auto& m) { return m.first == name; });
    if (found == std::end(MODES)) return false;
    mode = found->second;
    return true;
}

}  // namespace

// cppcheck-suppress constParameter ; fuse_main takes char*, as main gives them
int main(int argc, char* argv[]) {
    if (argc != 4 || !parse_mode(argv[1])) {
        std::fprintf(stderr, "usage: lying_medium honest|drops_writes|writes_further_on|disk IMAGE MOUNTPOINT\n");
        return 2;
    }
    image = open(argv[2], O_RDWR | O_CLOEXEC);
    if (image == -1) {
        std::perror(argv[2]);
        return 2;
    }
    fuse_operations operations{};
    operations.getattr = get_attributes;
    operations.open = open_file;
    operations.read = read_file;
    operations.write = write_file;
    operations.fsync = flush_file;
    operations.init = start;
    // In the foreground, one request at a time.
    char foreground[] = "-f";
    char single_threaded[] = "-s";
    char* fuse_argv[] = {argv[0], foreground, single_threaded, argv[3], nullptr};
    return fuse_main(4, fuse_argv, &operations, nullptr);
}
