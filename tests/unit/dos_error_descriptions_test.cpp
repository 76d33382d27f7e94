// SPDX-License-Identifier: MIT
// DOS error codes as idgraft's messages name them: each code with a
// description of its own, and the codes next to them by number.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "case_names.hpp"
#include "platform/dos/error_descriptions.hpp"

namespace unit_test {
namespace {

using case_tables::by_case_name;

struct error_case {
    std::string name;
    std::uint16_t code;
    std::string description;
};

void PrintTo(const error_case& c, std::ostream* os) { *os << c.name; }

class dos_error : public ::testing::TestWithParam<error_case> {};

TEST_P(dos_error, is_described_as_messages_name_it) {
    const error_case& c = GetParam();
    EXPECT_EQ(dos::describe_error(c.code), c.description);
}

// Each code described, and a code on either side of each run of them.
const error_case ERRORS[] = {
    {"0_no_error", 0, "DOS error 0"},
    {"1_invalid_function", 1, "DOS error 1"},
    {"2_file_not_found", 2, "No such file or directory"},
    {"3_path_not_found", 3, "No such file or directory"},
    {"4_too_many_open_files", 4, "Too many open files"},
    {"5_access_denied", 5, "Permission denied"},
    {"6_invalid_handle", 6, "Bad file descriptor"},
    {"7_memory_blocks_destroyed", 7, "DOS error 7"},
    {"8_insufficient_memory", 8, "Not enough memory"},
    {"9_invalid_memory_block", 9, "DOS error 9"},
    {"11_invalid_format", 11, "DOS error 11"},
    {"12_invalid_access_code", 12, "Invalid argument"},
    {"13_invalid_data", 13, "DOS error 13"},
    {"14_reserved", 14, "DOS error 14"},
    {"15_invalid_drive", 15, "No such device"},
    {"16_current_directory", 16, "DOS error 16"},
    {"18_no_more_files", 18, "DOS error 18"},
    {"19_write_protected", 19, "Read-only file system"},
    {"20_unknown_unit", 20, "DOS error 20"},
    {"21_drive_not_ready", 21, "Device not ready"},
    {"22_unknown_command", 22, "DOS error 22"},
    {"31_general_failure", 31, "DOS error 31"},
    {"32_sharing_violation", 32, "Permission denied"},
    {"33_lock_violation", 33, "Permission denied"},
    {"34_invalid_disk_change", 34, "DOS error 34"},
    {"65534_the_most_digits", 65534, "DOS error 65534"},
    {"65535_the_layers_illegal_seek", dos::ILLEGAL_SEEK, "Illegal seek"},
};

INSTANTIATE_TEST_SUITE_P(codes, dos_error, ::testing::ValuesIn(ERRORS), by_case_name);

// The numbered description is kept in one place, written over each time.
TEST(dos_error_number, leaves_no_digits_of_a_longer_one_before_it) {
    const std::string longer = dos::describe_error(65534);
    EXPECT_EQ(longer, "DOS error 65534");
    EXPECT_STREQ(dos::describe_error(7), "DOS error 7");
}

}  // namespace
}  // namespace unit_test
