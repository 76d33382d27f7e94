// SPDX-License-Identifier: MIT
// The lying media: the suite's FUSE server, mappings, loop devices and
// mounts.
#include "support/media.hpp"

#include <fcntl.h>
#include <linux/loop.h>
#include <sched.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/mman.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <fstream>
#include <thread>

#include "support/child_process.hpp"

namespace idgraft_test {

using support::check;

namespace {

constexpr std::chrono::seconds MOUNT_DEADLINE{10};

bool is_mount_point(const std::filesystem::path& path) {
    struct stat self = {};
    struct stat parent = {};
    return stat(path.c_str(), &self) == 0 && stat(path.parent_path().c_str(), &parent) == 0 &&
           self.st_dev != parent.st_dev;
}

}  // namespace

std::optional<std::string> why_no_lying_medium() {
    if (WINDOWS_BUILD) {
        return "wine reads through the system's cache whatever the handle asks: FILE_FLAG_NO_BUFFERING is not "
               "passed on to the file system";
    }
    if (std::string_view(LYING_MEDIUM_PROGRAM).empty()) {
        return "libfuse 3 was not found when the tests were built (Debian: libfuse3-dev, and fuse3 to mount it): "
               "it makes the media";
    }
    if (!std::filesystem::exists("/dev/fuse")) return "this system has no /dev/fuse to mount the media";
    if (access("/dev/fuse", R_OK | W_OK) != 0) {
        return "/dev/fuse, which mounts the media, cannot be opened by this user (" + description(errno) + ")";
    }
    return std::nullopt;
}

lying_medium::lying_medium(std::string_view mode, const std::filesystem::path& image, where mounted) {
    std::filesystem::create_directory(mount_point_);
    const std::filesystem::path log = dir_ / "log";
    const std::string mode_name(mode);
    server_ = fork();
    check(server_ >= 0, "fork");
    if (server_ == 0) {
        support::join_the_case(log);
        if (mounted == where::apart && unshare(CLONE_NEWNS) == -1) _exit(126);
        execl(LYING_MEDIUM_PROGRAM, "lying_medium", mode_name.c_str(), image.c_str(), mount_point_.c_str(), nullptr);
        _exit(127);
    }
    if (mounted == where::apart) root_ = "/proc/" + std::to_string(server_) + "/root";
    const std::filesystem::path seen = root_ / mount_point_.relative_path();
    const auto deadline = std::chrono::steady_clock::now() + MOUNT_DEADLINE;
    while (!is_mount_point(seen) && std::chrono::steady_clock::now() < deadline) {
        if (waitpid(server_, nullptr, WNOHANG) == server_) {
            server_ = -1;
            break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    if (!is_mount_point(seen)) failure_ = read_file(log);
}

std::filesystem::path lying_medium::file(std::string_view name) const {
    return root_ / mount_point_.relative_path() / name;
}

lying_medium::~lying_medium() {
    if (server_ <= 0) return;
    kill(server_, SIGTERM);  // it unmounts as it ends
    waitpid(server_, nullptr, 0);
}

namespace {

// The first page, which holds the field.
constexpr std::size_t MAPPED_LENGTH = 4096;

}  // namespace

mapping::mapping(const std::filesystem::path& path) : address_(MAP_FAILED) {
    const int file = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (file == -1) return;
    address_ = mmap(nullptr, MAPPED_LENGTH, PROT_READ, MAP_SHARED, file, 0);
    close(file);
    if (address_ == MAP_FAILED) return;
    // cppcheck-suppress nullPointerOutOfMemory ; mmap fails with MAP_FAILED, never a null pointer
    touched_ = *static_cast<volatile const char*>(address_);
}

mapping::~mapping() {
    if (address_ != MAP_FAILED) munmap(address_, MAPPED_LENGTH);
}

bool mapping::made() const { return address_ != MAP_FAILED; }

std::optional<std::string> why_no_loop_device() {
    if (std::optional<std::string> no_medium = why_no_lying_medium()) return no_medium;
    if (geteuid() != 0) return std::string("loop devices and mounts need root");
    if (!std::filesystem::exists("/dev/loop-control")) {
        return std::string("this system has no /dev/loop-control to attach loop devices");
    }
    return std::nullopt;
}

namespace {

// The mount that `path` lies on, as far as this root shows mounts: the
// first folder up from it that is a mount point, or nothing where the way
// up reaches a root that is none (a chroot's).
std::optional<std::filesystem::path> mount_point_of(std::filesystem::path path) {
    for (;; path = path.parent_path()) {
        if (is_mount_point(path)) return path;
        if (path == path.parent_path()) return std::nullopt;
    }
}

}  // namespace

std::optional<std::string> keep_mounts_to_this_case() {
    check(unshare(CLONE_NEWNS) == 0, "unshare(CLONE_NEWNS)");
    // Private, or a mount made here would appear where the folder's mount
    // is shared with other namespaces (systemd shares every mount).
    if (::mount("none", "/", nullptr, MS_REC | MS_PRIVATE, nullptr) == 0) return std::nullopt;
    const std::optional<std::filesystem::path> temporary = mount_point_of(std::filesystem::temp_directory_path());
    if (temporary && ::mount("none", temporary->c_str(), nullptr, MS_REC | MS_PRIVATE, nullptr) == 0) {
        return std::nullopt;
    }
    return "neither / nor the mount of the temporary folder can be made private here (a chroot whose root is no "
           "mount point?), so the case's mounts could appear elsewhere";
}

namespace {

// The loop device at `path` with `file` attached, or -1 with errno.
int attached_device(const std::filesystem::path& path, int file, std::uint32_t block_size) {
    const int device = open(path.c_str(), O_RDWR | O_CLOEXEC);
    if (device == -1) return -1;
    loop_config config{};
    config.fd = static_cast<std::uint32_t>(file);
    config.block_size = block_size;
    config.info.lo_flags = LO_FLAGS_AUTOCLEAR;
    if (ioctl(device, LOOP_CONFIGURE, &config) == 0) return device;
    const int error = errno;
    close(device);
    errno = error;
    return -1;
}

}  // namespace

loop_device::loop_device(const std::filesystem::path& backing, std::uint32_t block_size) {
    const int control = open("/dev/loop-control", O_RDWR | O_CLOEXEC);
    const int file = open(backing.c_str(), O_RDWR | O_CLOEXEC);
    if (control == -1 || file == -1) failure_ = "open: " + description(errno);
    // Another job on the machine may take the free device first (EBUSY).
    for (int attempt = 0; attempt < 10 && !failure_ && device_ == -1; ++attempt) {
        number_ = ioctl(control, LOOP_CTL_GET_FREE);
        if (number_ < 0) {
            failure_ = "LOOP_CTL_GET_FREE: " + description(errno);
        } else {
            device_ = attached_device(path(), file, block_size);
            if (device_ == -1 && errno != EBUSY) failure_ = path().string() + ": " + description(errno);
        }
    }
    if (device_ == -1 && !failure_) failure_ = "every free loop device was taken by another job first";
    if (file != -1) close(file);
    if (control != -1) close(control);
}

loop_device::~loop_device() { let_go(); }

void loop_device::let_go() {
    if (device_ != -1) close(device_);
    device_ = -1;
}

std::uint64_t loop_device::sectors_read() const {
    // The fields of /sys/block/NAME/stat: reads, reads merged, sectors read, ...
    std::ifstream stat("/sys/block/loop" + std::to_string(number_) + "/stat");
    std::uint64_t reads = 0;
    std::uint64_t merged = 0;
    std::uint64_t sectors = 0;
    stat >> reads >> merged >> sectors;
    check(!stat.fail(), "read the loop device's statistics");
    return sectors;
}

mount::mount(const std::filesystem::path& device, const std::filesystem::path& at, const std::string& type,
             const std::string& options, bool read_only)
    : at_(at) {
    std::filesystem::create_directories(at);
    unsigned long flags = 0;
    if (read_only) flags |= MS_RDONLY;
    mounted_ = ::mount(device.c_str(), at.c_str(), type.c_str(), flags, options.c_str()) == 0;
    if (!mounted_) failure_ = errno;
}

mount::~mount() {
    if (mounted_ && !unmount()) umount2(at_.c_str(), MNT_DETACH);
}

bool mount::unmount() {
    if (!mounted_) return true;
    mounted_ = umount2(at_.c_str(), 0) != 0;
    return !mounted_;
}

}  // namespace idgraft_test
