// SPDX-License-Identifier: MIT
// lying_medium MODE IMAGE MOUNTPOINT: a file system of one driver file,
// KELVOR.SYS, whose bytes start as IMAGE's, for the cases of the read-back.
// MODE says what it does with a write: "honest" stores it, "drops_writes"
// stores nothing, "writes_further_on" stores it 512 bytes further on; it
// reports every write done. The kernel keeps the file's pages cached from
// one open to the next (kernel_cache), so what idgraft wrote stays in the
// cache whatever the medium holds: only a read from below the cache shows
// it. MEDIUM, read-only, holds the same bytes and is never cached. Runs in
// the foreground until SIGTERM, then unmounts.
#define FUSE_USE_VERSION 31
#include <fcntl.h>
#include <fuse.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>
#include <string_view>
#include <utility>

namespace {

enum class write_mode : std::uint8_t { honest, drops_writes, writes_further_on };

constexpr off_t FURTHER_ON = 512;
constexpr std::string_view DRIVER_FILE = "/KELVOR.SYS";
constexpr std::string_view MEDIUM_FILE = "/MEDIUM";

write_mode mode = write_mode::honest;
std::string medium;  // the file's bytes as stored

int get_attributes(const char* path, struct stat* attributes, fuse_file_info* /*file*/) {
    *attributes = {};
    if (path == std::string_view("/")) {
        attributes->st_mode = S_IFDIR | 0755;
        attributes->st_nlink = 2;
        return 0;
    }
    if (path != DRIVER_FILE && path != MEDIUM_FILE) return -ENOENT;
    attributes->st_mode = S_IFREG | (path == DRIVER_FILE ? 0666 : 0444);
    attributes->st_nlink = 1;
    attributes->st_size = static_cast<off_t>(medium.size());
    return 0;
}

int open_file(const char* path, fuse_file_info* file) {
    if (path == DRIVER_FILE) return 0;
    if (path != MEDIUM_FILE) return -ENOENT;
    if ((file->flags & O_ACCMODE) != O_RDONLY) return -EACCES;
    file->direct_io = 1;
    return 0;
}

int read_file(const char* /*path*/, char* into, std::size_t size, off_t offset, fuse_file_info* /*file*/) {
    if (offset >= static_cast<off_t>(medium.size())) return 0;
    const std::size_t count = std::min(size, medium.size() - static_cast<std::size_t>(offset));
    std::copy_n(medium.begin() + offset, count, into);
    return static_cast<int>(count);
}

void store(const char* bytes, std::size_t size, off_t offset) {
    const auto at = static_cast<std::size_t>(offset);
    if (medium.size() < at + size) medium.resize(at + size);
    medium.replace(at, size, bytes, size);
}

int write_file(const char* /*path*/, const char* bytes, std::size_t size, off_t offset, fuse_file_info* /*file*/) {
    if (mode == write_mode::honest) store(bytes, size, offset);
    if (mode == write_mode::writes_further_on) store(bytes, size, offset + FURTHER_ON);
    return static_cast<int>(size);
}

int flush_file(const char* /*path*/, int /*data_only*/, fuse_file_info* /*file*/) { return 0; }

void* start(fuse_conn_info* /*connection*/, fuse_config* config) {
    config->kernel_cache = 1;
    return nullptr;
}

bool parse_mode(std::string_view name) {
    constexpr std::pair<std::string_view, write_mode> MODES[] = {
        {"honest", write_mode::honest},
        {"drops_writes", write_mode::drops_writes},
        {"writes_further_on", write_mode::writes_further_on},
    };
    const auto* found =
        std::find_if(std::begin(MODES), std::end(MODES), [&](const auto& m) { return m.first == name; });
    if (found == std::end(MODES)) return false;
    mode = found->second;
    return true;
}

}  // namespace

int main(int argc, char* argv[]) {
    if (argc != 4 || !parse_mode(argv[1])) {
        std::fprintf(stderr, "usage: lying_medium honest|drops_writes|writes_further_on IMAGE MOUNTPOINT\n");
        return 2;
    }
    std::ifstream image(argv[2], std::ios::binary);
    if (!image) {
        std::perror(argv[2]);
        return 2;
    }
    medium.assign(std::istreambuf_iterator<char>(image), std::istreambuf_iterator<char>());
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
