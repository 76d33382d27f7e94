// SPDX-License-Identifier: MIT
// The DOS command tail split into arguments in place: at blanks and tabs,
// one or many, at every length a tail can have, and never a byte written
// outside the tail.
#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <string>
#include <vector>

#include "case_names.hpp"
#include "platform/dos/command_tail.hpp"

namespace unit_test {
namespace {

using case_tables::by_case_name;

// Where the tail ends, the program segment prefix ends too: at 100h the
// program itself starts.
constexpr std::size_t TAIL_AREA = 128;
constexpr std::size_t LONGEST_TAIL = 127;
constexpr unsigned char CARRIAGE_RETURN = '\r';
constexpr unsigned char UNTOUCHED = 0xA5;

// The tail's area at 80h of the segment prefix, and what follows it.
struct segment_prefix_end {
    std::array<unsigned char, TAIL_AREA + 16> bytes;

    explicit segment_prefix_end(const std::string& text) {
        bytes.fill(UNTOUCHED);
        bytes[0] = static_cast<unsigned char>(text.size());
        std::memcpy(&bytes[1], text.data(), text.size());
        bytes[1 + text.size()] = CARRIAGE_RETURN;
    }
};

std::vector<std::string> split_by_the_suite(const std::string& text) {
    std::vector<std::string> words;
    std::size_t start = 0;
    while ((start = text.find_first_not_of(" \t", start)) != std::string::npos) {
        const std::size_t end = text.find_first_of(" \t", start);
        words.push_back(text.substr(start, end - start));
        start = end;
    }
    return words;
}

void expect_split_as_the_suite_splits(const std::string& text) {
    segment_prefix_end prefix(text);
    const int count = split_command_tail(prefix.bytes.data());

    const std::vector<std::string> expected = split_by_the_suite(text);
    ASSERT_EQ(count, static_cast<int>(expected.size()) + 1);
    EXPECT_STREQ(command_arguments[0], "IDGRAFT");
    for (std::size_t i = 0; i < expected.size(); ++i)
        EXPECT_EQ(command_arguments[i + 1], expected[i]) << "argument " << i + 1;
    EXPECT_EQ(command_arguments[count], nullptr);
    // A tail of 127 has its carriage return on the program's first byte,
    // which the end of the text is marked over.
    const std::size_t past_the_carriage_return = text.size() == LONGEST_TAIL ? 2 + text.size() : TAIL_AREA;
    for (std::size_t i = past_the_carriage_return; i < prefix.bytes.size(); ++i) {
        EXPECT_EQ(prefix.bytes[i], UNTOUCHED) << "byte " << i << " past the tail's area";
    }
}

// Words, blanks and tabs, runs of each, mixed differently for each length.
std::string varied_tail(std::size_t length) {
    static constexpr char BYTES[] = "ab\t cdE  1\t\t/?.x\xE9";
    std::string text;
    unsigned state = static_cast<unsigned>(length) * 2654435761U;
    for (std::size_t i = 0; i < length; ++i) {
        state = (state * 1103515245U) + 12345U;
        text += BYTES[(state >> 16) % (sizeof BYTES - 1)];
    }
    return text;
}

TEST(dos_command_tail, of_every_length_to_127_is_split_at_blanks_and_tabs) {
    for (std::size_t length = 0; length <= LONGEST_TAIL; ++length) {
        SCOPED_TRACE("tail of " + std::to_string(length) + ": \"" + varied_tail(length) + "\"");
        expect_split_as_the_suite_splits(varied_tail(length));
    }
}

struct tail_case {
    std::string name;
    std::string text;
};

void PrintTo(const tail_case& c, std::ostream* os) { *os << c.name; }

class dos_command_tail_of : public ::testing::TestWithParam<tail_case> {};

TEST_P(dos_command_tail_of, is_split_at_blanks_and_tabs) {
    const tail_case& c = GetParam();
    expect_split_as_the_suite_splits(c.text);
}

std::string one_letter_arguments(std::size_t count) {
    std::string text = "a";
    for (std::size_t i = 1; i < count; ++i) text += " a";
    return text;
}

const tail_case TAILS[] = {
    {"nothing", ""},
    {"blanks_only", "     "},
    {"tabs_only", "\t\t"},
    {"as_a_shell_passes_two_paths", " ORIGINAL.SYS NEW.SYS"},
    {"repeated_blanks_and_tabs_between", "A.SYS \t  \t B.SYS"},
    {"blanks_after_the_last", " A.SYS B.SYS   "},
    {"a_tab_after_the_last", " A.SYS B.SYS\t"},
    {"the_most_arguments_a_tail_holds", one_letter_arguments(64)},
    {"one_argument_of_127", std::string(LONGEST_TAIL, 'x')},
    {"a_blank_then_one_argument_of_126", " " + std::string(126, 'x')},
};

INSTANTIATE_TEST_SUITE_P(tails, dos_command_tail_of, ::testing::ValuesIn(TAILS), by_case_name);

}  // namespace
}  // namespace unit_test
