// SPDX-License-Identifier: MIT
// Media that lie about writes, for the cases of the read-back: the suite's
// own FUSE file system (lying_medium.cpp), and kernel file systems on a
// loop device over the disk it serves.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "test_support.hpp"

namespace idgraft_test {

// Why the suite's FUSE media cannot be mounted here, if they cannot.
std::optional<std::string> why_no_lying_medium();

// The suite's FUSE file system, mounted for one case, serving `image` (which
// it changes as it stores writes) as `mode` says; unmounted at the end, or
// when the case's process ends. A medium under a kernel's file system is
// mounted `apart`, in a mount namespace of its own, which its server leaves
// last: a kernel file system that the system unmounts at the end of a
// case's namespace writes to it, so the server must not be the process
// whose end unmounts it.
class lying_medium {
public:
    enum class where : std::uint8_t { shared, apart };
    lying_medium(std::string_view mode, const std::filesystem::path& image, where mounted = where::shared);
    ~lying_medium();
    lying_medium(const lying_medium&) = delete;
    lying_medium& operator=(const lying_medium&) = delete;

    // Why it could not be mounted, if it could not.
    const std::optional<std::string>& failure() const { return failure_; }
    std::filesystem::path file(std::string_view name) const;

private:
    scoped_temp_dir dir_;
    // The root that the mount point is seen from: the server's, if apart.
    std::filesystem::path root_ = "/";
    std::filesystem::path mount_point_ = dir_ / "mounted";
    pid_t server_ = -1;
    std::optional<std::string> failure_;
};

// As an indexer, a file viewer or a backup tool keeps it: mapped, its first
// page touched, so that the system cannot drop that page from its cache.
class mapping {
public:
    explicit mapping(const std::filesystem::path& path);
    ~mapping();
    mapping(const mapping&) = delete;
    mapping& operator=(const mapping&) = delete;

    bool made() const;

private:
    void* address_;
    char touched_ = 0;
};

// Why a kernel file system cannot be put on a loop device here, if it
// cannot: it takes root, loop devices and the FUSE media.
std::optional<std::string> why_no_loop_device();

// Gives this process and the children it starts a mount namespace of their
// own, whose mounts no other process sees: when the case ends, however it
// ends (killed at its deadline too), the system unmounts them, and so
// detaches their loop devices, which are attached to be cleared on their
// last close. Why it cannot, where it cannot.
std::optional<std::string> keep_mounts_to_this_case();

// A loop device over `backing`, with logical blocks of `block_size` bytes,
// detached on its last close: held open until a mount holds it.
class loop_device {
public:
    loop_device(const std::filesystem::path& backing, std::uint32_t block_size);
    ~loop_device();
    loop_device(const loop_device&) = delete;
    loop_device& operator=(const loop_device&) = delete;

    const std::optional<std::string>& failure() const { return failure_; }
    std::filesystem::path path() const { return "/dev/loop" + std::to_string(number_); }
    // The 512-byte sectors read from the device since it was attached.
    std::uint64_t sectors_read() const;
    // Once a mount holds the device, its end is the mount's.
    void let_go();

private:
    int number_ = -1;
    int device_ = -1;
    std::optional<std::string> failure_;
};

// `device` mounted at `at` (which it makes), unmounted at the end.
class mount {
public:
    mount(const std::filesystem::path& device, const std::filesystem::path& at, const std::string& type,
          const std::string& options, bool read_only = false);
    ~mount();
    mount(const mount&) = delete;
    mount& operator=(const mount&) = delete;

    // The mount's errno, where it failed (ENODEV: the kernel cannot mount
    // that type), or 0.
    int failure() const { return failure_; }
    // Unmounts now; false where the system refused.
    bool unmount();

private:
    std::filesystem::path at_;
    int failure_ = 0;
    bool mounted_ = false;
};

}  // namespace idgraft_test
