// SPDX-License-Identifier: MIT
// Driver files, their folders, and the texts idgraft writes about them.
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <fstream>
#include <sstream>

#include "support/child_process.hpp"
#include "test_support.hpp"

namespace idgraft_test {

using support::check;

std::string driver_file(std::string_view field, std::size_t length) {
    std::string bytes(std::max(length, FIELD_OFFSET + FIELD_LENGTH), '\0');
    for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<char>((i * 37 + 11) & 0xFF);
    bytes.replace(FIELD_OFFSET, field.size(), field);
    bytes.resize(length);
    return bytes;
}

std::string field_of(const std::string& file_bytes) { return file_bytes.substr(FIELD_OFFSET, FIELD_LENGTH); }

std::string with_field(std::string file_bytes, std::string_view field) {
    return file_bytes.replace(FIELD_OFFSET, FIELD_LENGTH, field);
}

std::string description(int error) { return std::strerror(error); }

void write_file(const std::filesystem::path& path, std::string_view bytes) {
    std::ofstream file(path, std::ios::binary | std::ios::trunc);
    file.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    check(file.good(), "write fixture");
}

std::string read_file(const std::filesystem::path& path) {
    std::ifstream file(path, std::ios::binary);
    std::ostringstream bytes;
    bytes << file.rdbuf();
    return bytes.str();
}

std::string as_written(std::string_view text, line_end end) {
    std::string written;
    for (const char c : text) {
        if (c == '\n' && end == line_end::cr_lf) written += '\r';
        written += c;
    }
    return written;
}

std::string announcement(std::string_view shown_field, line_end end) {
    return as_written("Setting serial number to " + std::string(shown_field) + "\n", end);
}

std::string key_prompt_line(line_end end) { return as_written("Press Y to continue, any other key to quit\n", end); }

std::string overwrite_warning(std::string_view shown_field, line_end end) {
    return as_written("WARNING: the target file is NOT unserialized.\nIt has the serial number " +
                          std::string(shown_field) + "\n",
                      end) +
           key_prompt_line(end);
}

std::string usage_message(line_end end) {
    return as_written(
        "usage: idgraft <original> <new>\n"
        "  where <original> is the KELVOR.SYS with the serial number\n"
        "  and   <new> is the KELVOR.SYS to be serialized\n",
        end);
}

scoped_temp_dir::scoped_temp_dir() {
    std::string pattern = (std::filesystem::temp_directory_path() / "idgraft-test-XXXXXX").string();
    check(mkdtemp(pattern.data()) != nullptr, "mkdtemp");
    path_ = std::filesystem::canonical(pattern);
    using std::filesystem::perms;
    std::filesystem::permissions(
        path_, perms::owner_all | perms::group_read | perms::group_exec | perms::others_read | perms::others_exec);
}

scoped_temp_dir::~scoped_temp_dir() {
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
}

void give_to_unprivileged_user(const std::filesystem::path& path) {
    if (geteuid() == 0) check(chown(path.c_str(), UNPRIVILEGED_ID, UNPRIVILEGED_ID) == 0, "chown");
}

}  // namespace idgraft_test
