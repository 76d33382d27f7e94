// SPDX-License-Identifier: MIT
// Standard streams the caller left closed, or non-blocking and full.
#include <sys/stat.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>

#include "test_support.hpp"

namespace idgraft_test {
namespace {

class closed_streams : public ::testing::Test, protected driver_folder {};

struct closed_stream_case {
    std::string name;
    int fd;
    std::string_view target_field;
    std::string_view field_afterwards;
};

void PrintTo(const closed_stream_case& c, std::ostream* os) { *os << c.name; }

// The source's byte after the field would answer the question if it were
// read as the key.
class closed_stream : public closed_streams, public ::testing::WithParamInterface<closed_stream_case> {
protected:
    void SetUp() override {
        const closed_stream_case& c = GetParam();
        source_bytes[FIELD_OFFSET + FIELD_LENGTH] = 'y';
        target_bytes = driver_file(c.target_field);
        write_file(source, source_bytes);
        write_file(target, target_bytes);
    }

    std::string source_bytes = driver_file(SERIALIZED);
    std::string target_bytes;
};

TEST_P(closed_stream, is_never_mistaken_for_a_driver_file) {
    const closed_stream_case& c = GetParam();

    const run_result run = run_idgraft({.args = {source, target}, .input = "n", .closed_fds = {c.fd}});

    EXPECT_EQ(run.exit_status, 0);
    EXPECT_EQ(read_file(source), source_bytes);
    EXPECT_EQ(field_of(read_file(target)), c.field_afterwards);
}

// Where the null device is missing (a bare chroot) or closed to the user.
TEST_P(closed_stream, that_cannot_be_filled_stops_the_run_before_any_file_is_opened) {
    const closed_stream_case& c = GetParam();
    if (WINDOWS_BUILD) GTEST_SKIP() << "the Windows C runtime keeps the standard streams' numbers itself";
    if (!strace_can_trace()) GTEST_SKIP() << NO_STRACE;

    const run_result run = run_idgraft({
        .args = {source, target},
        .input = "y",
        .run_under = fault_injection({.call = "openat", .on = "/dev/null", .fault = "error=ENOENT"}),
        .closed_fds = {c.fd},
    });

    EXPECT_EQ(run.exit_status, 1);
    EXPECT_EQ(run.out, "");
    // With standard error closed, the report has nowhere to go.
    EXPECT_EQ(run.err, c.fd == 2 ? "" : "/dev/null: " + description(ENOENT) + "\n");
    EXPECT_EQ(read_file(source), source_bytes);
    EXPECT_EQ(read_file(target), target_bytes);
}

// Where the one poll for all three fails (ENOMEM), each is asked on its own.
TEST_P(closed_stream, is_found_where_poll_fails) {
    const closed_stream_case& c = GetParam();
    if (WINDOWS_BUILD) GTEST_SKIP() << "the Windows C runtime keeps the standard streams' numbers itself";
    if (!strace_can_trace()) GTEST_SKIP() << NO_STRACE;

    const run_result run = run_idgraft({
        .args = {source, target},
        .input = "n",
        .run_under = fault_injection({.call = "poll", .fault = "error=ENOMEM"}),
        .closed_fds = {c.fd},
    });

    EXPECT_EQ(run.exit_status, 0);
    EXPECT_EQ(read_file(source), source_bytes);
    EXPECT_EQ(field_of(read_file(target)), c.field_afterwards);
}

const closed_stream_case CLOSED_STREAMS[] = {
    {"input_declines", 0, OTHER_SERIAL, OTHER_SERIAL},
    {"output_loses_only_the_announcement", 1, UNSERIALIZED, SERIALIZED},
    {"error_loses_only_the_question", 2, OTHER_SERIAL, OTHER_SERIAL},
};

INSTANTIATE_TEST_SUITE_P(standard_streams, closed_stream, ::testing::ValuesIn(CLOSED_STREAMS), by_case_name);

// A bare chroot has no /dev/null; a run with its streams open never needs it.
TEST_F(closed_streams, needs_no_null_device_when_no_stream_is_closed) {
    if (!strace_can_trace()) GTEST_SKIP() << NO_STRACE;
    write_file(source, driver_file(SERIALIZED));
    write_file(target, driver_file(UNSERIALIZED));

    const run_result run = run_idgraft({
        .args = {source, target},
        .run_under = fault_injection({.call = "openat", .on = "/dev/null", .fault = "error=ENOENT"}),
    });

    EXPECT_EQ(run.exit_status, 0);
    EXPECT_EQ(run.err, "");
    EXPECT_EQ(run.out, announcement(SERIALIZED));
    EXPECT_EQ(field_of(read_file(target)), SERIALIZED);
}

// A reader that is slow, behind a pipe an earlier program left
// non-blocking, is waited for: only a reader that has gone loses a line.
class slow_reader : public closed_streams {};

TEST_F(slow_reader, of_standard_output_gets_the_announcement) {
    write_file(source, driver_file(SERIALIZED));
    write_file(target, driver_file(UNSERIALIZED));

    const run_result run = run_idgraft({.args = {source, target}, .full_nonblocking_outputs = {1}});

    EXPECT_EQ(run.exit_status, 0);
    EXPECT_EQ(after_filling(run.out), announcement(SERIALIZED));
    EXPECT_EQ(run.err, "");
    EXPECT_EQ(field_of(read_file(target)), SERIALIZED);
}

// Each line of the question in turn; the run sleeps while it waits.
TEST_F(slow_reader, of_standard_error_gets_the_whole_report_without_a_spin) {
    write_file(source, driver_file(SERIALIZED));
    write_file(target, driver_file(OTHER_SERIAL));

    const run_result run = run_idgraft({.args = {source, target}, .input = "n", .full_nonblocking_outputs = {2}});

    EXPECT_EQ(run.exit_status, 0);
    EXPECT_EQ(after_filling(run.err), overwrite_warning(OTHER_SERIAL));
    EXPECT_EQ(run.out, "");
    EXPECT_EQ(field_of(read_file(target)), OTHER_SERIAL);
    EXPECT_LT(run.processor_time, SLOW_READER / 2) << "it spun while it waited";
}

}  // namespace
}  // namespace idgraft_test
