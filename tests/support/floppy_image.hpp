// SPDX-License-Identifier: MIT
// Files on a FAT floppy image, through mtools: for the cases that boot a
// real DOS kernel from one.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

#include "test_support.hpp"

namespace idgraft_test::support {

// The packed boot floppy `name` of the folder that the tests were given
// (-DIDGRAFT_TEST_DOS_SYSTEMS), or, with no path, why there is none.
struct boot_floppy {
    std::filesystem::path path;
    std::string why_none;
};
boot_floppy find_boot_floppy(std::string_view name);

// The boot floppy `packed` (gzip), unpacked to `image`.
void unpack_floppy(const std::filesystem::path& packed, const std::filesystem::path& image);

// `file` copied into the image's root folder, replacing one of its name.
void put_on_floppy(const std::filesystem::path& image, const std::filesystem::path& file, const scoped_temp_dir& dir);

// The bytes of the image's file `name`; empty where it has none.
std::string floppy_file(const std::filesystem::path& image, std::string_view name, const scoped_temp_dir& dir);

}  // namespace idgraft_test::support
