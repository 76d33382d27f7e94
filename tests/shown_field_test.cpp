// SPDX-License-Identifier: MIT
// Fields as the warning and the announcement show them: bytes from a driver
// file never reach the terminal as controls.
#include <gtest/gtest.h>

#include "test_support.hpp"

namespace idgraft_test {
namespace {

struct shown_case {
    std::string name;
    std::string field;  // 14 bytes
    std::string shown;
};

void PrintTo(const shown_case& c, std::ostream* os) { *os << c.name; }

class shown_field : public ::testing::TestWithParam<shown_case>, protected driver_folder {};

// The target holds the same field, so both messages show it.
TEST_P(shown_field, is_escaped_in_the_warning_and_the_announcement) {
    const shown_case& c = GetParam();
    ASSERT_EQ(c.field.size(), FIELD_LENGTH);
    const std::string bytes = driver_file(c.field);
    write_file(source, bytes);
    write_file(target, bytes);

    const run_result run = run_idgraft({.args = {source, target}, .input = "y"});

    EXPECT_EQ(run.exit_status, 0);
    EXPECT_EQ(run.err, overwrite_warning(c.shown));
    EXPECT_EQ(run.out, announcement(c.shown));
    EXPECT_EQ(read_file(target), bytes);
}

const shown_case SHOWN_FIELDS[] = {
    {"clear_screen", "KELVOR\x1b[2J\x1b[HZ", R"(KELVOR\x1B[2J\x1B[HZ)"},
    {"backslash_and_line_feed", "KELVORAB\\CD\nEF", R"(KELVORAB\\CD\x0AEF)"},
    {"erase_the_lines_above", "KELVOR\r\x1b[A\x1b[J!", R"(KELVOR\x0D\x1B[A\x1B[J!)"},
    {"terminal_queries", "KELVOR\x1b[c\x1b[6n!", R"(KELVOR\x1B[c\x1B[6n!)"},
    {"window_title", "KELVOR\x1b]0;X\x07!!", R"(KELVOR\x1B]0;X\x07!!)"},
    {"delete_and_bytes_above_ascii",
     "KELVOR\x7f\x80\x9b\xff"
     "abcd",
     R"(KELVOR\x7F\x80\x9B\xFFabcd)"},
    {"printable_ascii_as_it_is", "KELVOR %s%n~`!", "KELVOR %s%n~`!"},
    {"stops_at_a_zero_byte", std::string("KELVOR\x1b\0\x1b[2Jab", FIELD_LENGTH), R"(KELVOR\x1B)"},
};

INSTANTIATE_TEST_SUITE_P(fields, shown_field, ::testing::ValuesIn(SHOWN_FIELDS), by_case_name);

}  // namespace
}  // namespace idgraft_test
