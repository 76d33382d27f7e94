// SPDX-License-Identifier: MIT
// What the run writes: the announcement, the question, the usage, and
// paths in reports, as scripts and logs take them.
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <iterator>

#include "test_support.hpp"

namespace idgraft_test {
namespace {

class written : public ::testing::Test, protected driver_folder {};

// A write to a pipe or a terminal may take part of the line: the rest
// follows. One that takes nothing gives the announcement up, and the
// transfer goes on. strace does not make the call, and reports what
// `fault` says as written; those bytes are lost.
struct short_announcement_case {
    std::string name;
    std::string fault;
    std::size_t bytes_lost;
    bool given_up;
};

void PrintTo(const short_announcement_case& c, std::ostream* os) { *os << c.name; }

class short_announcement : public ::testing::TestWithParam<short_announcement_case>, protected driver_folder {};

TEST_P(short_announcement, is_completed_or_given_up_and_the_transfer_goes_on) {
    if (!strace_can_trace()) GTEST_SKIP() << NO_STRACE;
    if (WINDOWS_BUILD) GTEST_SKIP() << "wine makes writes of its own before the announcement's";
    const short_announcement_case& c = GetParam();
    write_file(source, driver_file(SERIALIZED));
    write_file(target, driver_file(UNSERIALIZED));

    const run_result run = run_idgraft({
        .args = {source, target},
        .run_under = fault_injection({.call = "write", .fault = c.fault}),
    });

    EXPECT_EQ(run.exit_status, 0);
    EXPECT_EQ(run.err, "");
    EXPECT_EQ(run.out, c.given_up ? "" : announcement(SERIALIZED).substr(c.bytes_lost));
    EXPECT_EQ(field_of(read_file(target)), SERIALIZED);
}

const short_announcement_case SHORT_ANNOUNCEMENTS[] = {
    {"five_bytes_taken", "retval=5", 5, false},
    {"one_byte_taken", "retval=1", 1, false},
    {"nothing_taken", "retval=0", 0, true},
};

INSTANTIATE_TEST_SUITE_P(writes, short_announcement, ::testing::ValuesIn(SHORT_ANNOUNCEMENTS), by_case_name);

// The run's writes to its standard streams, as strace recorded them.
std::vector<std::string> writes_to(int fd, const std::filesystem::path& trace) {
    const std::vector<std::string> lines = trace_lines(trace);
    const std::string call = "write(" + std::to_string(fd) + ",";
    std::vector<std::string> writes;
    std::copy_if(lines.begin(), lines.end(), std::back_inserter(writes), [&](const std::string& line) {
        return line.starts_with(call);
    });
    return writes;
}

TEST_F(written, announces_in_one_write) {
    if (!strace_can_trace()) GTEST_SKIP() << NO_STRACE;
    if (WINDOWS_BUILD) GTEST_SKIP() << "wine makes writes of its own";
    write_file(source, driver_file(SERIALIZED));
    write_file(target, driver_file(UNSERIALIZED));
    const std::filesystem::path trace = dir / "trace";

    const run_result run =
        run_idgraft({.args = {source, target}, .run_under = under_strace({"-o", trace, "-e", "trace=write"})});

    EXPECT_EQ(run.exit_status, 0);
    EXPECT_EQ(run.out, announcement(SERIALIZED));
    EXPECT_EQ(writes_to(1, trace).size(), 1U) << read_file(trace);
}

// As `stdbuf -e 4096 idgraft a b`, or a preloaded library's setvbuf, makes
// it for a program that writes through stdio.
const std::vector<std::string> FULLY_BUFFERED_STANDARD_ERROR = {"/usr/bin/stdbuf", "-e", "4096"};

// Whether a library preloaded into idgraft runs there: not in the
// sanitizer build, whose runtime must come first, nor under qemu-user,
// whose ARM loader cannot load this machine's library. Asked once, of the
// usage, which must come out as it always does.
bool preloaded_library_runs() {
    static const bool runs = [] {
        const run_result usage = run_idgraft({.run_under = FULLY_BUFFERED_STANDARD_ERROR});
        return usage.exit_status == 1 && usage.err.starts_with("usage: idgraft") && usage.err.ends_with("serialized\n");
    }();
    return runs;
}

class before_the_wait : public written, public ::testing::WithParamInterface<bool> {};

// The whole question is out before the run waits for its answer, whatever
// buffering the caller chose for standard error.
TEST_P(before_the_wait, the_whole_question_is_shown) {
    if (!strace_can_trace()) GTEST_SKIP() << NO_STRACE;
    if (WINDOWS_BUILD) GTEST_SKIP() << "wine makes calls of its own";
    const bool fully_buffered = GetParam();
    if (fully_buffered && !preloaded_library_runs()) {
        GTEST_SKIP() << "a library preloaded with stdbuf cannot run in this build (the sanitizers' runtime must "
                        "come first; qemu-user's loader is not this machine's)";
    }
    write_file(source, driver_file(SERIALIZED));
    write_file(target, driver_file(OTHER_SERIAL));
    const std::filesystem::path trace = dir / "trace";
    std::vector<std::string> command = under_strace({"-o", trace, "-e", "trace=write,read,poll,ppoll"});
    if (fully_buffered) {
        command.insert(command.end(), FULLY_BUFFERED_STANDARD_ERROR.begin(), FULLY_BUFFERED_STANDARD_ERROR.end());
    }

    const run_result run = run_idgraft({.args = {source, target}, .input = "n", .run_under = command});

    EXPECT_EQ(run.exit_status, 0);
    EXPECT_EQ(run.err, overwrite_warning(OTHER_SERIAL));
    const std::vector<std::string> calls = trace_lines(trace);
    // The check of the standard streams polls them for no event at all.
    const auto is_wait = [](const std::string& line) {
        return line.find("{fd=0, events=POLLIN") != std::string::npos || line.starts_with("read(0,");
    };
    const auto prompt = std::find_if(
        calls.begin(), calls.end(), [](const std::string& line) { return line.starts_with("write(2, \"Press Y"); });
    EXPECT_NE(prompt, calls.end()) << read_file(trace);
    EXPECT_EQ(std::find_if(calls.begin(), prompt, is_wait), prompt) << read_file(trace);
}

INSTANTIATE_TEST_SUITE_P(standard_error, before_the_wait, ::testing::Bool(), [](const auto& test) {
    return test.param ? "made_fully_buffered_by_the_caller" : "as_the_system_gives_it";
});

struct broken_output_case {
    std::string name;
    std::string_view target_field;
    std::string input;
    std::string err;
};

void PrintTo(const broken_output_case& c, std::ostream* os) { *os << c.name; }

class broken_output : public written, public ::testing::WithParamInterface<broken_output_case> {};

// As in `idgraft a b | true`, or a log reader that has gone.
TEST_P(broken_output, loses_only_the_announcement) {
    const broken_output_case& c = GetParam();
    write_file(source, driver_file(SERIALIZED));
    const std::string target_bytes = driver_file(c.target_field);
    write_file(target, target_bytes);

    const run_result run = run_idgraft({.args = {source, target}, .input = c.input, .broken_output = true});

    EXPECT_EQ(run.signal, 0);
    EXPECT_EQ(run.exit_status, 0);
    EXPECT_EQ(run.err, c.err);
    EXPECT_EQ(read_file(target), with_field(target_bytes, SERIALIZED));
}

const broken_output_case BROKEN_OUTPUTS[] = {
    {"fresh_target", UNSERIALIZED, "", ""},
    {"confirmed_overwrite", OTHER_SERIAL, "y", overwrite_warning(OTHER_SERIAL)},
};

INSTANTIATE_TEST_SUITE_P(reader_gone, broken_output, ::testing::ValuesIn(BROKEN_OUTPUTS), by_case_name);

class usage : public ::testing::TestWithParam<std::vector<std::string>> {};

TEST_P(usage, is_shown_on_standard_error_with_status_1) {
    const run_result run = run_idgraft({.args = GetParam()});

    EXPECT_EQ(run.exit_status, 1);
    EXPECT_EQ(run.out, "");
    EXPECT_EQ(run.err, usage_message());
}

// With one argument, a path that does not exist: it is not opened.
INSTANTIATE_TEST_SUITE_P(fewer_than_two_arguments, usage,
                         ::testing::Values(std::vector<std::string>{},
                                           std::vector<std::string>{"/nonexistent/original.sys"}),
                         [](const auto& test) { return test.index == 0 ? "none" : "one"; });

// Paths come from the medium; messages show them so that none can send the
// terminal a control. The file is still opened by its raw bytes.
struct path_case {
    std::string name;
    std::string file_name;  // in a folder that does not exist
    std::string shown;
    std::string_view why_not_on_windows{};  // empty when the Windows build shows it too
    int error_on_windows = ENOENT;          // Windows refuses some names outright
};

void PrintTo(const path_case& c, std::ostream* os) { *os << c.name; }

class shown_path : public ::testing::TestWithParam<path_case>, protected driver_folder {};

TEST_P(shown_path, is_escaped_where_either_file_cannot_be_opened) {
    const path_case& c = GetParam();
    if (WINDOWS_BUILD && !c.why_not_on_windows.empty()) GTEST_SKIP() << c.why_not_on_windows;
    const std::string path = "/nonexistent/" + c.file_name;
    const int error = WINDOWS_BUILD ? c.error_on_windows : ENOENT;
    const std::string report = as_written("/nonexistent/" + c.shown + ": " + description(error) + "\n");
    write_file(source, driver_file(SERIALIZED));

    const run_result as_source = run_idgraft({.args = {path, target}});
    const run_result as_target = run_idgraft({.args = {source, path}});

    EXPECT_EQ(as_source.exit_status, 2);
    EXPECT_EQ(as_source.err, report);
    EXPECT_EQ(as_target.exit_status, 1);
    EXPECT_EQ(as_target.err, report);
}

constexpr std::string_view WINE_MENDS_MALFORMED_NAMES =
    "wine hands the Windows build a byte that is not part of UTF-8 in an argument as U+FFFD";

// Each rule once; the in-process tests take every edge of them.
const path_case PATHS[] = {
    {"controls_delete_and_malformed_utf8",
     "\x1b[2J\x9b\xc2\x9b\x7f\xc3\xa9\\x",
     "\\x1B[2J\\x9B\\xC2\\x9B\\x7F\xc3\xa9\\x",
     WINE_MENDS_MALFORMED_NAMES},
    {"ascii_controls_and_delete", "KELVOR\r\n\t\x7f.SYS", "KELVOR\\x0D\\x0A\\x09\\x7F.SYS", {}, EINVAL},
    {"backslashes_as_they_are", "a\\b\\KELVOR.SYS", "a\\b\\KELVOR.SYS"},
    {"printable_utf8_as_it_is",
     "\xe6\x97\xa5\xe6\x9c\xac/\xd0\x9a\xd0\xbe\xd0\xbf\xd0\xb8\xd1\x8f \xf0\x9f\x98\x80.SYS",
     "\xe6\x97\xa5\xe6\x9c\xac/\xd0\x9a\xd0\xbe\xd0\xbf\xd0\xb8\xd1\x8f \xf0\x9f\x98\x80.SYS"},
    {"right_to_left_override", "a\xe2\x80\xae.", "a\\xE2\\x80\\xAE."},
};

INSTANTIATE_TEST_SUITE_P(paths, shown_path, ::testing::ValuesIn(PATHS), by_case_name);

// A report of up to 4096 bytes, what a pipe takes whole, reaches a log that
// other runs write to in one piece; a longer one in as few writes as its
// length allows, none of which splits a character or a shown escape.
struct long_line_case {
    std::string name;
    std::size_t length;         // of the whole line
    std::size_t writes;         // it is written in
    std::size_t first_write;    // its length
    std::size_t placed_at = 0;  // where `placed` starts in the line, or 0 for nothing placed
    std::string_view placed{};  // path bytes: a character, or a control byte shown escaped
};

void PrintTo(const long_line_case& c, std::ostream* os) { *os << c.name; }

class long_report : public ::testing::TestWithParam<long_line_case> {};

constexpr std::string_view MISSING_FOLDER = "/nonexistent/";
constexpr std::string_view THREE_BYTE_CHARACTER = "\xe6\x97\xa5";
constexpr std::string_view ESCAPED_BYTE = "\x01";  // shown as \x01, four bytes

// Appends to `path` until its report would have `length` bytes: control
// bytes, each shown as four, in file names short enough for the system.
void fill_shown_path(std::string& path, std::size_t& shown, std::size_t length) {
    constexpr std::size_t NAME_LENGTH = 200;
    std::size_t in_name = 0;
    while (shown + 4 <= length) {
        if (in_name == NAME_LENGTH) {
            path += '/';
            ++shown;
            in_name = 0;
        } else {
            path += '\x01';
            shown += 4;
            ++in_name;
        }
    }
    for (; shown < length; ++shown) path += 'a';
}

TEST_P(long_report, reaches_a_shared_log_in_as_few_writes_as_its_length_allows) {
    if (WINDOWS_BUILD) GTEST_SKIP() << "the Windows C runtime writes standard error in pieces of its own";
    const long_line_case& c = GetParam();
    const std::string ending = ": " + description(ENOENT) + "\n";
    std::string path(MISSING_FOLDER);
    std::size_t shown = path.size();
    if (c.placed_at != 0) {
        fill_shown_path(path, shown, c.placed_at);
        path += c.placed;
        shown += c.placed == ESCAPED_BYTE ? 4 : c.placed.size();
    }
    fill_shown_path(path, shown, c.length - ending.size());

    const run_result run = run_idgraft({.args = {path, "absent.sys"}, .error_writes_apart = true});

    EXPECT_EQ(run.exit_status, 2);
    ASSERT_EQ(run.err.size(), c.length);
    EXPECT_TRUE(run.err.ends_with(ending));
    ASSERT_EQ(run.err_writes.size(), c.writes);
    EXPECT_EQ(run.err_writes.front().size(), c.first_write);
    for (const std::string& piece : run.err_writes) {
        const auto first = static_cast<unsigned char>(piece.front());
        EXPECT_FALSE(first >= 0x80 && first <= 0xBF) << "a write begins inside a character";
        // The path holds no backslash of its own: each one begins an escape.
        EXPECT_EQ(piece.find('\\', piece.size() - std::min<std::size_t>(piece.size(), 3)), std::string::npos)
            << "a write ends inside an escape";
    }
}

// Each rule once; the in-process tests take every split point.
const long_line_case LONG_LINES[] = {
    {"of_4096_bytes", 4096, 1, 4096},
    {"of_4097_bytes", 4097, 2, 4096},
    {"with_a_character_across_the_4096th_byte", 4200, 2, 4094, 4094, THREE_BYTE_CHARACTER},
    {"with_an_escape_across_the_4096th_byte", 4200, 2, 4094, 4094, ESCAPED_BYTE},
};

INSTANTIATE_TEST_SUITE_P(lines, long_report, ::testing::ValuesIn(LONG_LINES), by_case_name);

}  // namespace
}  // namespace idgraft_test
