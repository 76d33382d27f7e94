// SPDX-License-Identifier: MIT
// The checks the transfer makes of a driver file's field, on real files.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>
#include <vector>

#include "captured_streams.hpp"
#include "case_names.hpp"
#include "serial_transfer/serial_field.hpp"

namespace unit_test {
namespace {

using serial_transfer::field_buffer;
using serial_transfer::file_role;
using serial_transfer::SERIAL_FIELD_LENGTH;
using serial_transfer::SERIAL_FIELD_OFFSET;

using case_tables::by_case_name;

constexpr std::string_view UNSERIALIZED = "KELVORxxxxxxxx";

// A file of `length` bytes with `field` at the field's place, cut off where
// the file ends.
std::string file_with_field(std::string_view field, std::size_t length) {
    std::string bytes(SERIAL_FIELD_OFFSET, '.');
    bytes += field;
    bytes.resize(length, '.');
    return bytes;
}

// A driver file in the system's temporary folder, removed at the end.
class temporary_file {
public:
    explicit temporary_file(std::string_view bytes) {
        const int fd = ::mkstemp(path_.data());
        EXPECT_NE(fd, -1) << "mkstemp: " << std::strerror(errno);
        EXPECT_EQ(::write(fd, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
        ::close(fd);
    }
    ~temporary_file() { ::unlink(path_.c_str()); }
    temporary_file(const temporary_file&) = delete;
    temporary_file& operator=(const temporary_file&) = delete;

    const char* path() const { return path_.c_str(); }

private:
    std::string path_ = (std::filesystem::temp_directory_path() / "idgraft-unit-XXXXXX").string();
};

// What a read of the field came to: the status the run ended with, or 0
// where it went on, and the messages written.
struct read_outcome {
    int ended_with = 0;
    std::string messages;
    std::string field;
};

// Runs `steps` of a transfer, which may end the run, into `outcome`.
template <typename Steps>
void run_steps(read_outcome& outcome, Steps steps) {
    take_error_writes();
    try {
        steps();
    } catch (const run_ended& ended) {
        outcome.ended_with = ended.status;
    }
    for (const std::string& piece : take_error_writes()) outcome.messages += piece;
}

read_outcome read_field_of(const std::string& bytes) {
    const temporary_file file(bytes);
    read_outcome outcome;
    run_steps(outcome, [&] {
        field_buffer field{};
        const file::handle opened = serial_transfer::open_driver_file(file.path(), file_role::source);
        serial_transfer::read_serial_field(opened, file_role::source, field);
        file::close(opened);
        outcome.field.assign(field, SERIAL_FIELD_LENGTH);
    });
    return outcome;
}

struct field_read_case {
    std::string name;
    std::string file_bytes;
    int ended_with;
    std::string messages;
};

void PrintTo(const field_read_case& c, std::ostream* os) { *os << c.name; }

class field_read : public ::testing::TestWithParam<field_read_case> {};

TEST_P(field_read, takes_a_whole_field_with_the_product_tag_and_nothing_else) {
    const field_read_case& c = GetParam();

    const read_outcome outcome = read_field_of(c.file_bytes);

    EXPECT_EQ(outcome.ended_with, c.ended_with);
    EXPECT_EQ(outcome.messages, c.messages);
    if (c.ended_with == 0) {
        EXPECT_EQ(outcome.field, c.file_bytes.substr(SERIAL_FIELD_OFFSET, SERIAL_FIELD_LENGTH));
    }
}

constexpr std::size_t END_OF_FIELD = SERIAL_FIELD_OFFSET + SERIAL_FIELD_LENGTH;

std::vector<field_read_case> field_read_cases() {
    std::vector<field_read_case> cases = {
        {"ending_with_the_field", file_with_field("KELVOR12345678", END_OF_FIELD), 0, ""},
        {"one_byte_short_of_the_field", file_with_field("KELVOR12345678", END_OF_FIELD - 1), 1, "short read \n"},
        {"ending_before_the_field", file_with_field("", SERIAL_FIELD_OFFSET), 1, "short read \n"},
        {"empty", "", 1, "short read \n"},
        {"lower_case_tag", file_with_field("kelvor12345678", 256), 1, "File format changed!\n"},
    };
    // Each byte of the tag, changed on its own.
    for (std::size_t i = 0; i < 6; ++i) {
        std::string field(UNSERIALIZED);
        field[i] = '_';
        cases.push_back(
            {"tag_byte_" + std::to_string(i) + "_changed", file_with_field(field, 256), 1, "File format changed!\n"});
    }
    return cases;
}

INSTANTIATE_TEST_SUITE_P(driver_files, field_read, ::testing::ValuesIn(field_read_cases()), by_case_name);

// The check after the question: the target read, then its file given
// `changed` in place (the same file, as another program would write it),
// then checked against what was read.
read_outcome check_after_change(const std::string& original, const std::string& changed) {
    const temporary_file file(original);
    read_outcome outcome;
    run_steps(outcome, [&] {
        field_buffer field{};
        const file::handle opened = serial_transfer::open_driver_file(file.path(), file_role::target);
        serial_transfer::read_serial_field(opened, file_role::target, field);
        std::ofstream(file.path(), std::ios::binary | std::ios::trunc) << changed;
        serial_transfer::check_field_unchanged(opened, field);
        file::close(opened);
    });
    return outcome;
}

struct change_case {
    std::string name;
    std::string changed;
    int ended_with;
    std::string messages;
};

void PrintTo(const change_case& c, std::ostream* os) { *os << c.name; }

class field_check : public ::testing::TestWithParam<change_case> {};

TEST_P(field_check, lets_the_run_go_on_only_while_the_field_is_as_it_was_read) {
    const change_case& c = GetParam();

    const read_outcome outcome = check_after_change(file_with_field("KELVOR12345678", 256), c.changed);

    EXPECT_EQ(outcome.ended_with, c.ended_with);
    EXPECT_EQ(outcome.messages, c.messages);
}

// The file's bytes with the one at `offset` changed.
std::string changed_at(std::size_t offset) {
    std::string bytes = file_with_field("KELVOR12345678", 256);
    bytes[offset] = '#';
    return bytes;
}

const change_case FIELD_CHANGES[] = {
    {"unchanged", file_with_field("KELVOR12345678", 256), 0, ""},
    {"byte_before_the_field_changed", changed_at(SERIAL_FIELD_OFFSET - 1), 0, ""},
    {"byte_after_the_field_changed", changed_at(END_OF_FIELD), 0, ""},
    {"first_byte_of_the_field_changed", changed_at(SERIAL_FIELD_OFFSET), 1, "File format changed!\n"},
    {"last_byte_of_the_field_changed", changed_at(END_OF_FIELD - 1), 1, "File format changed!\n"},
    {"another_serial_number", file_with_field("KELVOR87654321", 256), 1, "File format changed!\n"},
    {"cut_inside_the_field", file_with_field("KELVOR12345678", END_OF_FIELD - 1), 1, "short read \n"},
    {"emptied", "", 1, "short read \n"},
};

INSTANTIATE_TEST_SUITE_P(changes, field_check, ::testing::ValuesIn(FIELD_CHANGES), by_case_name);

TEST(unserialized_field, is_exactly_the_tag_and_eight_x) {
    field_buffer field{};
    UNSERIALIZED.copy(field, SERIAL_FIELD_LENGTH);
    EXPECT_TRUE(serial_transfer::is_unserialized(field));
    for (std::size_t i = 0; i < SERIAL_FIELD_LENGTH; ++i) {
        SCOPED_TRACE("byte " + std::to_string(i) + " changed");
        field_buffer changed{};
        UNSERIALIZED.copy(changed, SERIAL_FIELD_LENGTH);
        changed[i] = 'X';
        EXPECT_FALSE(serial_transfer::is_unserialized(changed));
    }
}

}  // namespace
}  // namespace unit_test
