// SPDX-License-Identifier: MIT
// The rules by which messages show bytes from a driver file or its medium,
// edge by edge, and where a long message line is split.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "captured_streams.hpp"
#include "case_names.hpp"
#include "serial_transfer/shown_text.hpp"

namespace unit_test {
namespace {

using serial_transfer::field_buffer;
using serial_transfer::message_line;

using case_tables::by_case_name;

struct shown_byte_case {
    std::string name;
    unsigned char byte;
    std::string shown;
};

void PrintTo(const shown_byte_case& c, std::ostream* os) { *os << c.name; }

class shown_field_byte : public ::testing::TestWithParam<shown_byte_case> {};

TEST_P(shown_field_byte, is_shown_by_the_rule_of_its_range) {
    const shown_byte_case& c = GetParam();
    field_buffer field{};
    const std::string bytes = "KELVORab" + std::string(1, static_cast<char>(c.byte)) + "cdefg";
    bytes.copy(field, bytes.size());

    const serial_transfer::shown_field shown = serial_transfer::field_as_text(field);

    EXPECT_EQ(std::string(shown.text, shown.length), "KELVORab" + c.shown + "cdefg");
    EXPECT_EQ(shown.text[shown.length], '\0');
}

// The bounds of printable ASCII and of the bytes above it, and the one
// printable byte that is escaped.
const shown_byte_case SHOWN_BYTES[] = {
    {"first_control", 0x01, R"(\x01)"},
    {"last_control", 0x1F, R"(\x1F)"},
    {"blank", 0x20, " "},
    {"before_the_backslash", 0x5B, "["},
    {"backslash", 0x5C, R"(\\)"},
    {"after_the_backslash", 0x5D, "]"},
    {"tilde", 0x7E, "~"},
    {"delete", 0x7F, R"(\x7F)"},
    {"first_above_ascii", 0x80, R"(\x80)"},
    {"last_above_ascii", 0xFF, R"(\xFF)"},
};

INSTANTIATE_TEST_SUITE_P(bytes, shown_field_byte, ::testing::ValuesIn(SHOWN_BYTES), by_case_name);

std::string joined(const std::vector<std::string>& writes) {
    std::string all;
    for (const std::string& piece : writes) all += piece;
    return all;
}

std::vector<std::string> writes_of_path(const std::string& path, bool names_are_utf8) {
    take_error_writes();
    message_line line;
    line.add_path(path.c_str(), names_are_utf8);
    line.write();
    return take_error_writes();
}

struct path_case {
    std::string name;
    std::string path;
    std::string shown;
    bool names_are_utf8 = true;
};

void PrintTo(const path_case& c, std::ostream* os) { *os << c.name; }

class shown_path : public ::testing::TestWithParam<path_case> {};

TEST_P(shown_path, shows_each_byte_by_its_rule) {
    const path_case& c = GetParam();
    EXPECT_EQ(joined(writes_of_path(c.path, c.names_are_utf8)), c.shown);
}

const path_case PATHS[] = {
    {"overlong_surrogate_and_beyond_unicode",
     "\xc0\xaf\xed\xa0\x80\xf4\x90\x80\x80",
     "\\xC0\\xAF\\xED\\xA0\\x80\\xF4\\x90\\x80\\x80"},
    {"cut_off_sequence_at_the_end", "KELVOR\xe6\x97", "KELVOR\\xE6\\x97"},
    {"last_c1_control_and_first_printable_after_it", "\xc2\x9f\xc2\xa0", "\\xC2\\x9F\xc2\xa0"},
    // The first and last character of each range of well-formed UTF-8.
    {"edges_of_well_formed_utf8",
     " \xdf\xbf.\xe0\xa0\x80.\xed\x9f\xbf.\xee\x80\x80.\xef\xbf\xbd.\xf0\x90\x80\x80.\xf4\x8f\xbf\xbf",
     " \xdf\xbf.\xe0\xa0\x80.\xed\x9f\xbf.\xee\x80\x80.\xef\xbf\xbd.\xf0\x90\x80\x80.\xf4\x8f\xbf\xbf"},
    // Just outside them: a control, an overlong form, the first C1 control,
    // the second byte's bounds in the E0, ED, F0 and F4 rows, a third and a
    // fourth byte that is no continuation, a character cut off.
    {"just_outside_well_formed_utf8",
     "\x1f.\xc1\xbf.\xc2\x80.\xe0\x9f\xbf.\xed\xa0\x80.\xf0\x8f\xbf\xbf.\xf4\x90\x80\x80.\xe1\x80\x7f.\xf1\x80\x80\xc0."
     "\xe6\x97",
     "\\x1F.\\xC1\\xBF.\\xC2\\x80.\\xE0\\x9F\\xBF.\\xED\\xA0\\x80.\\xF0\\x8F\\xBF\\xBF.\\xF4\\x90\\x80\\x80."
     "\\xE1\\x80\\x7F."
     "\\xF1\\x80\\x80\\xC0.\\xE6\\x97"},
    // The first and second bytes at the edges of every row of the rules of
    // well-formed UTF-8; then A with grave accent (U+00C0), U+4200F and the
    // character after the Arabic letter mark, whose code points are just
    // past those of controls.
    {"row_edges_of_well_formed_utf8",
     "\xc3\x80.\xe1\x80\x80.\xec\x80\x80.\xe1\xbf\x80.\xe0\xbf\x80.\xee\xa0\x80.\xed\x80\x80.\xf1\x80\x80\x80."
     "\xf3\x80\x80\x80.\xf0\xbf\x80\x80.\xf1\xbf\x80\x80.\xf4\x80\x80\x80.\xf1\x82\x80\x8f.\xd8\x9d",
     "\xc3\x80.\xe1\x80\x80.\xec\x80\x80.\xe1\xbf\x80.\xe0\xbf\x80.\xee\xa0\x80.\xed\x80\x80.\xf1\x80\x80\x80."
     "\xf3\x80\x80\x80.\xf0\xbf\x80\x80.\xf1\xbf\x80\x80.\xf4\x80\x80\x80.\xf1\x82\x80\x8f.\xd8\x9d"},
    // Just outside those edges.
    {"just_outside_the_row_edges",
     "\xc2\x7f.\xc3\xc0.\xe0\xc0\x80.\xe1\x7f\x80.\xe1\xc0\x80.\xed\x7f\x80.\xee\x7f\x80.\xee\xc0\x80."
     "\xf0\x8f\x80\x80.\xf0\xc0\x80\x80.\xf1\x7f\x80\x80.\xf1\xc0\x80\x80.\xf4\x7f\x80\x80.\xf5\x80\x80\x80",
     "\\xC2\\x7F.\\xC3\\xC0.\\xE0\\xC0\\x80.\\xE1\\x7F\\x80.\\xE1\\xC0\\x80.\\xED\\x7F\\x80.\\xEE\\x7F\\x80."
     "\\xEE\\xC0\\x80.\\xF0\\x8F\\x80\\x80.\\xF0\\xC0\\x80\\x80.\\xF1\\x7F\\x80\\x80.\\xF1\\xC0\\x80\\x80."
     "\\xF4\\x7F\\x80\\x80.\\xF5\\x80\\x80\\x80"},
    // Controls a terminal acts on without showing them: the Arabic letter
    // mark, the left-to-right and right-to-left marks, the line and
    // paragraph separators, the embeddings and overrides, the isolates, and
    // the noncharacters U+FFFE and U+FFFF; each beside a neighbour shown as
    // it is.
    {"invisible_controls_and_their_neighbours",
     "\xd8\x9b\xd8\x9c.\xe2\x80\x8d\xe2\x80\x8e\xe2\x80\x8f\xe2\x80\x90."
     "\xe2\x80\xa7\xe2\x80\xa8\xe2\x80\xa9\xe2\x80\xaa"
     "\xe2\x80\xae\xe2\x80\xaf.\xe2\x81\xa5\xe2\x81\xa6\xe2\x81\xa9\xe2\x81\xaa.\xef\xbf\xbd\xef\xbf\xbe\xef\xbf\xbf",
     "\xd8\x9b\\xD8\\x9C.\xe2\x80\x8d\\xE2\\x80\\x8E\\xE2\\x80\\x8F\xe2\x80\x90."
     "\xe2\x80\xa7\\xE2\\x80\\xA8\\xE2\\x80\\xA9"
     "\\xE2\\x80\\xAA\\xE2\\x80\\xAE\xe2\x80\xaf.\xe2\x81\xa5\\xE2\\x81\\xA6\\xE2\\x81\\xA9\xe2\x81\xaa.\xef\xbf\xbd"
     "\\xEF\\xBF\\xBE\\xEF\\xBF\\xBF"},
    // In a legacy code page every byte above ASCII is a character of its
    // own: only the controls and delete are escaped.
    {"legacy_code_page_bytes_above_ascii_as_they_are", "\xe9t\xe9\x9b\xc2\x9f\xff", "\xe9t\xe9\x9b\xc2\x9f\xff", false},
    {"legacy_code_page_controls_and_delete", "a\x1b[2J\x7f\x01", "a\\x1B[2J\\x7F\\x01", false},
};

INSTANTIATE_TEST_SUITE_P(paths, shown_path, ::testing::ValuesIn(PATHS), by_case_name);

constexpr std::size_t LINE = serial_transfer::MESSAGE_LINE_SIZE;

struct line_length_case {
    std::string name;
    std::size_t length;
    std::vector<std::size_t> writes;
};

void PrintTo(const line_length_case& c, std::ostream* os) { *os << c.name; }

class long_line : public ::testing::TestWithParam<line_length_case> {};

TEST_P(long_line, is_written_in_as_few_writes_as_its_length_allows) {
    const line_length_case& c = GetParam();
    const std::string path(c.length, 'a');

    const std::vector<std::string> writes = writes_of_path(path, true);

    std::vector<std::size_t> lengths(writes.size());
    std::transform(
        writes.begin(), writes.end(), lengths.begin(), [](const std::string& piece) { return piece.size(); });
    EXPECT_EQ(lengths, c.writes);
    EXPECT_EQ(joined(writes), path);
}

const line_length_case LINE_LENGTHS[] = {
    {"of_one_byte", 1, {1}},
    {"one_byte_short_of_a_pipe_write", LINE - 1, {LINE - 1}},
    {"of_one_pipe_write", LINE, {LINE}},
    {"one_byte_over", LINE + 1, {LINE, 1}},
    {"of_two_pipe_writes_and_more", (2 * LINE) + 5, {LINE, LINE, 5}},
};

INSTANTIATE_TEST_SUITE_P(lengths, long_line, ::testing::ValuesIn(LINE_LENGTHS), by_case_name);

// A character or an escape placed at each point around the end of the
// first write: it goes whole into the first write where it fits, or else
// whole into the second.
struct split_case {
    std::string name;
    std::string placed;  // path bytes
    std::string shown;   // as the message shows them
};

void PrintTo(const split_case& c, std::ostream* os) { *os << c.name; }

class split_point : public ::testing::TestWithParam<split_case> {};

TEST_P(split_point, never_falls_inside_a_character_or_an_escape) {
    const split_case& c = GetParam();
    for (std::size_t at = LINE - c.shown.size() - 1; at <= LINE; ++at) {
        SCOPED_TRACE("placed at byte " + std::to_string(at));
        const std::string tail(100, 'z');
        const std::string shown = std::string(at, 'a') + c.shown + tail;
        const std::size_t first = at + c.shown.size() <= LINE ? LINE : at;

        const std::vector<std::string> writes = writes_of_path(std::string(at, 'a') + c.placed + tail, true);

        ASSERT_EQ(writes.size(), 2U);
        EXPECT_EQ(writes[0], shown.substr(0, first));
        EXPECT_EQ(writes[1], shown.substr(first));
    }
}

const split_case SPLITS[] = {
    {"two_byte_character", "\xc3\xa9", "\xc3\xa9"},
    {"three_byte_character", "\xe6\x97\xa5", "\xe6\x97\xa5"},
    {"four_byte_character", "\xf0\x9f\x98\x80", "\xf0\x9f\x98\x80"},
    {"escaped_control", "\x01", R"(\x01)"},
};

INSTANTIATE_TEST_SUITE_P(placed, split_point, ::testing::ValuesIn(SPLITS), by_case_name);

}  // namespace
}  // namespace unit_test
