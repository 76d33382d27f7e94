// SPDX-License-Identifier: MIT
#include "support/floppy_image.hpp"

#include "support/child_process.hpp"

namespace idgraft_test::support {

boot_floppy find_boot_floppy(std::string_view name) {
    if (std::string_view(DOS_SYSTEMS_FOLDER).empty()) {
        return {{},
                "no folder of DOS boot floppies was given (-DIDGRAFT_TEST_DOS_SYSTEMS=FOLDER, holding " +
                    std::string(name) + ")"};
    }
    const std::filesystem::path path = std::filesystem::path(DOS_SYSTEMS_FOLDER) / name;
    if (!std::filesystem::exists(path)) return {{}, path.string() + " is missing"};
    return {path, ""};
}

void unpack_floppy(const std::filesystem::path& packed, const std::filesystem::path& image) {
    const int status = run_program({"gzip", "-dc", packed.string()}, image);
    check(status == 0, ("gzip -dc " + packed.string() + ": " + read_file(image)).c_str());
}

void put_on_floppy(const std::filesystem::path& image, const std::filesystem::path& file, const scoped_temp_dir& dir) {
    const int status = run_program({"mcopy", "-o", "-i", image.string(), file.string(), "::"}, dir / "mtools.log");
    check(status == 0, ("mcopy " + file.string() + ": " + read_file(dir / "mtools.log")).c_str());
}

std::string floppy_file(const std::filesystem::path& image, std::string_view name, const scoped_temp_dir& dir) {
    const std::filesystem::path copy = dir / "copied";
    std::filesystem::remove(copy);
    const int status =
        run_program({"mcopy", "-n", "-i", image.string(), "::" + std::string(name), copy.string()}, dir / "mtools.log");
    return status == 0 ? read_file(copy) : "";
}

}  // namespace idgraft_test::support
