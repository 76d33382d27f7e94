// SPDX-License-Identifier: MIT
// The transfer as scripts run it: arguments, files, messages, exit statuses.
#include <pty.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <iterator>
#include <thread>

#include "test_support.hpp"

namespace idgraft_test {
namespace {

// What a row does to the run, or to its target, to bring about its case.
using provoke_step = void (*)(run_options&, const std::filesystem::path& target);

std::string with_field(std::string file_bytes, std::string_view field) {
    return file_bytes.replace(FIELD_OFFSET, FIELD_LENGTH, field);
}

std::string description(int error) { return std::strerror(error); }

class transfer : public ::testing::Test, protected driver_folder {};

TEST_F(transfer, writes_the_source_field_into_an_unserialized_target_and_nothing_else) {
    const std::string source_bytes = driver_file(SERIALIZED, 57);  // the shortest file that holds a field
    const std::string target_bytes = driver_file(UNSERIALIZED, 300);
    write_file(source, source_bytes);
    write_file(target, target_bytes);

    const run_result run = run_idgraft({.args = {source, target}, .input_file = "/dev/null"});

    EXPECT_EQ(run.exit_status, 0);
    EXPECT_EQ(run.out, announcement(SERIALIZED));
    EXPECT_EQ(run.err, "");
    EXPECT_EQ(read_file(target), with_field(target_bytes, SERIALIZED));
    EXPECT_EQ(read_file(source), source_bytes);
}

TEST_F(transfer, ignores_arguments_after_the_second) {
    write_file(source, driver_file(SERIALIZED));
    write_file(target, driver_file(UNSERIALIZED));

    const run_result run = run_idgraft({.args = {source, target, "third", "--fourth"}});

    EXPECT_EQ(run.exit_status, 0);
    EXPECT_EQ(run.out, announcement(SERIALIZED));
    EXPECT_EQ(run.err, "");
    EXPECT_EQ(field_of(read_file(target)), SERIALIZED);
}

TEST_F(transfer, copies_zero_bytes_whole_and_shows_the_field_up_to_the_first) {
    std::string source_serial = "KELVOR12-45678";
    source_serial[8] = '\0';
    // Differs from the unserialized field only in its last byte.
    const std::string target_serial("KELVORxxxxxxx\0", FIELD_LENGTH);
    write_file(source, driver_file(source_serial));
    write_file(target, driver_file(target_serial));

    const run_result run = run_idgraft({.args = {source, target}, .input = "y"});

    EXPECT_EQ(run.exit_status, 0);
    EXPECT_EQ(run.err, overwrite_warning("KELVORxxxxxxx"));
    EXPECT_EQ(run.out, announcement("KELVOR12"));
    EXPECT_EQ(field_of(read_file(target)), source_serial);
}

// Bytes that a file read or written as text would change: Windows text mode
// turns CR LF into LF and back and ends the read at a Ctrl-Z.
TEST_F(transfer, copies_line_end_and_end_of_file_bytes_unchanged) {
    const std::string source_serial = "KELVOR\r\n\x1a\n12\r4";
    const std::string target_bytes = driver_file(UNSERIALIZED);
    write_file(source, driver_file(source_serial));
    write_file(target, target_bytes);

    const run_result run = run_idgraft({.args = {source, target}});

    EXPECT_EQ(run.exit_status, 0);
    EXPECT_EQ(run.err, "");
    EXPECT_EQ(run.out, announcement("KELVOR\\x0D\\x0A\\x1A\\x0A12\\x0D4"));
    EXPECT_EQ(read_file(target), with_field(target_bytes, source_serial));
}

TEST_F(transfer, an_unserialized_file_given_twice_is_written_back_without_a_question) {
    const std::string bytes = driver_file(UNSERIALIZED);
    write_file(source, bytes);

    const run_result run = run_idgraft({.args = {source, source}, .input_file = "/dev/null"});

    EXPECT_EQ(run.exit_status, 0);
    EXPECT_EQ(run.out, announcement(UNSERIALIZED));
    EXPECT_EQ(run.err, "");
    EXPECT_EQ(read_file(source), bytes);
}

TEST_F(transfer, a_serialized_file_given_twice_asks_and_rewrites_the_same_bytes) {
    const std::string bytes = driver_file(SERIALIZED);
    write_file(source, bytes);

    const run_result run = run_idgraft({.args = {source, source}, .input = "y"});

    EXPECT_EQ(run.exit_status, 0);
    EXPECT_EQ(run.err, overwrite_warning(SERIALIZED));
    EXPECT_EQ(run.out, announcement(SERIALIZED));
    EXPECT_EQ(read_file(source), bytes);
}

TEST_F(transfer, works_on_a_4_GiB_target_and_keeps_its_length) {
    constexpr std::uintmax_t four_gib = std::uintmax_t{1} << 32;
    write_file(source, driver_file(SERIALIZED));
    write_file(target, driver_file(UNSERIALIZED));
    std::filesystem::resize_file(target, four_gib);  // sparse: takes no room

    const run_result run = run_idgraft({.args = {source, target}});

    EXPECT_EQ(run.exit_status, 0);
    EXPECT_EQ(run.err, "");
    EXPECT_EQ(std::filesystem::file_size(target), four_gib);
    std::string head(256, '\0');
    std::ifstream(target, std::ios::binary).read(head.data(), static_cast<std::streamsize>(head.size()));
    EXPECT_EQ(head, with_field(driver_file(UNSERIALIZED), SERIALIZED));
}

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

TEST_F(transfer, announces_in_one_write) {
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

class before_the_wait : public transfer, public ::testing::WithParamInterface<bool> {};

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

class broken_output : public transfer, public ::testing::WithParamInterface<broken_output_case> {};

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

struct closed_stream_case {
    std::string name;
    int fd;
    std::string_view target_field;
    std::string_view field_afterwards;
};

void PrintTo(const closed_stream_case& c, std::ostream* os) { *os << c.name; }

// The source's byte after the field would answer the question if it were
// read as the key.
class closed_stream : public transfer, public ::testing::WithParamInterface<closed_stream_case> {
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
TEST_F(transfer, needs_no_null_device_when_no_stream_is_closed) {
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

class usage : public ::testing::TestWithParam<std::vector<std::string>> {};

TEST_P(usage, is_shown_on_standard_error_with_status_1) {
    const run_result run = run_idgraft({.args = GetParam()});

    EXPECT_EQ(run.exit_status, 1);
    EXPECT_EQ(run.out, "");
    EXPECT_EQ(run.err,
              as_written("usage: idgraft <original> <new>\n"
                         "  where <original> is the KELVOR.SYS with the serial number\n"
                         "  and   <new> is the KELVOR.SYS to be serialized\n"));
}

// With one argument, a path that does not exist: it is not opened.
INSTANTIATE_TEST_SUITE_P(fewer_than_two_arguments, usage,
                         ::testing::Values(std::vector<std::string>{},
                                           std::vector<std::string>{"/nonexistent/original.sys"}),
                         [](const auto& test) { return test.index == 0 ? "none" : "one"; });

// A driver file that fails one check, in either role.
enum class fault : std::uint8_t { missing, empty_path, directory, write_protected, fifo, too_short, lower_case_tag };

struct failure_case {
    std::string name;
    bool bad_source;  // otherwise the target is bad and the source good
    fault kind;
};

void PrintTo(const failure_case& c, std::ostream* os) { *os << c.name; }

bool fails_to_open(fault kind) {
    return kind == fault::missing || kind == fault::empty_path || kind == fault::directory ||
           kind == fault::write_protected;
}

std::string expected_line(const failure_case& c, const std::string& path) {
    switch (c.kind) {
        case fault::missing: return path + ": " + description(ENOENT) + "\n";
        case fault::empty_path: return description(ENOENT) + "\n";
        // Windows refuses to open a directory as a file.
        case fault::directory: return path + ": " + description(WINDOWS_BUILD ? EACCES : EISDIR) + "\n";
        case fault::write_protected: return path + ": " + description(EACCES) + "\n";
        case fault::fifo:
            return (c.bad_source ? "Couldn't seek in source file: " : "Couldn't seek in file: ") + description(ESPIPE) +
                   "\n";
        case fault::too_short: return "short read \n";
        case fault::lower_case_tag: return "File format changed!\n";
    }
    return {};
}

// Makes the faulty file; returns the argument that names it.
std::string make_faulty_file(fault kind, const std::filesystem::path& path) {
    using std::filesystem::perms;
    switch (kind) {
        case fault::missing: break;
        case fault::empty_path: return "";
        case fault::directory: std::filesystem::create_directory(path); break;
        case fault::write_protected:
            write_file(path, driver_file(SERIALIZED));
            std::filesystem::permissions(path, perms::owner_read | perms::group_read | perms::others_read);
            give_to_unprivileged_user(path);
            break;
        case fault::fifo: mkfifo(path.c_str(), 0666); break;
        case fault::too_short: write_file(path, driver_file(SERIALIZED, 56)); break;
        case fault::lower_case_tag: write_file(path, driver_file("kelvor4F7Q2K9A")); break;
    }
    return path;
}

std::optional<std::string> regular_file_bytes(const std::filesystem::path& path) {
    if (!std::filesystem::is_regular_file(path)) return std::nullopt;
    return read_file(path);
}

class failing_file : public ::testing::TestWithParam<failure_case> {
protected:
    scoped_temp_dir dir;
};

TEST_P(failing_file, is_reported_and_nothing_is_written) {
    const failure_case& c = GetParam();
    if (WINDOWS_BUILD && c.kind == fault::fifo) GTEST_SKIP() << "Windows has no FIFOs";
    if (WINDOWS_BUILD && c.kind == fault::write_protected) {
        GTEST_SKIP() << "wine lets root write a read-only file, and another user would need a wine prefix of its own";
    }
    const std::filesystem::path bad = dir / "bad.sys";
    const std::string bad_argument = make_faulty_file(c.kind, bad);
    // A bad source goes with a missing target: only the source may be reported.
    const std::filesystem::path other = dir / (c.bad_source ? "absent.sys" : "good.sys");
    if (!c.bad_source) {
        write_file(other, driver_file(SERIALIZED));
        give_to_unprivileged_user(other);
    }
    const auto bad_before = regular_file_bytes(bad);
    const auto other_before = regular_file_bytes(other);

    const run_result run = run_idgraft({
        .args = c.bad_source ? std::vector<std::string>{bad_argument, other}
                             : std::vector<std::string>{other, bad_argument},
        .input = "y",
        .unprivileged = c.kind == fault::write_protected,
    });

    EXPECT_EQ(run.err, as_written(expected_line(c, bad_argument)));
    EXPECT_EQ(run.exit_status, c.bad_source && fails_to_open(c.kind) ? 2 : 1);
    EXPECT_EQ(run.out, "");
    EXPECT_EQ(regular_file_bytes(bad), bad_before);
    EXPECT_EQ(regular_file_bytes(other), other_before);
}

std::vector<failure_case> failure_cases() {
    const std::pair<const char*, fault> kinds[] = {
        {"missing", fault::missing},
        {"empty_path", fault::empty_path},
        {"directory", fault::directory},
        {"write_protected", fault::write_protected},
        {"fifo_cannot_seek", fault::fifo},
        {"shorter_than_the_field", fault::too_short},
        {"lower_case_tag", fault::lower_case_tag},
    };
    std::vector<failure_case> cases;
    for (const bool bad_source : {true, false}) {
        for (const auto& [name, kind] : kinds) {
            cases.push_back({std::string(bad_source ? "source_" : "target_") + name, bad_source, kind});
        }
    }
    return cases;
}

INSTANTIATE_TEST_SUITE_P(each_check_in_both_roles, failing_file, ::testing::ValuesIn(failure_cases()), by_case_name);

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

// Names in any script, as a stick from abroad holds them: on Windows, the
// manifest makes the arguments and the file calls UTF-8.
TEST_F(transfer, serializes_copies_whose_names_are_cyrillic_or_cjk) {
    const std::filesystem::path cyrillic = dir / "\xd0\x9a\xd0\xbe\xd0\xbf\xd0\xb8\xd1\x8f.SYS";
    const std::filesystem::path cjk = dir / "\xe6\x97\xa5\xe6\x9c\xac.SYS";
    write_file(cyrillic, driver_file(SERIALIZED));
    write_file(cjk, driver_file(UNSERIALIZED));

    const run_result run = run_idgraft({.args = {cyrillic, cjk}});
    const run_result missing = run_idgraft({.args = {cjk, dir / "\xe6\x97\xa5\xe6\x9c\xac-missing.SYS"}});

    EXPECT_EQ(run.exit_status, 0);
    EXPECT_EQ(run.err, "");
    EXPECT_EQ(run.out, announcement(SERIALIZED));
    EXPECT_EQ(field_of(read_file(cjk)), SERIALIZED);
    EXPECT_EQ(missing.exit_status, 1);
    EXPECT_EQ(missing.err,
              as_written((dir / "\xe6\x97\xa5\xe6\x9c\xac-missing.SYS").string() + ": " + description(ENOENT) + "\n"));
}

// The question can last as long as the operator likes; what was approved is
// checked again after the answer, and nothing is written when it changed.
struct change_case {
    std::string name;
    provoke_step provoke;
    std::string report;
    std::string target_afterwards;
};

void PrintTo(const change_case& c, std::ostream* os) { *os << c.name; }

class during_the_question : public ::testing::TestWithParam<change_case>, protected driver_folder {};

TEST_P(during_the_question, a_changed_target_is_reported_and_left_as_it_is) {
    const change_case& c = GetParam();
    write_file(source, driver_file(SERIALIZED));
    write_file(target, driver_file(OTHER_SERIAL));
    run_options options{.args = {source, target}, .input = "y"};
    c.provoke(options, target);
    if (!strace_can_trace() && !options.run_under.empty()) GTEST_SKIP() << NO_STRACE;

    const run_result run = run_idgraft(options);

    EXPECT_EQ(run.exit_status, 1);
    EXPECT_EQ(run.out, "");
    EXPECT_EQ(run.err, overwrite_warning(OTHER_SERIAL) + as_written(c.report));
    EXPECT_EQ(read_file(target), c.target_afterwards);
}

constexpr std::string_view THIRD_SERIAL = "KELVORQQ777777";

const change_case CHANGES[] = {
    {"truncated_to_nothing",
     [](run_options& o, const std::filesystem::path& target) {
         o.during_question = [target] { std::filesystem::resize_file(target, 0); };
     },
     "short read \n",
     ""},
    {"serialized_again",
     [](run_options& o, const std::filesystem::path& target) {
         o.during_question = [target] { write_file(target, driver_file(THIRD_SERIAL)); };
     },
     "File format changed!\n",
     driver_file(THIRD_SERIAL)},
    {"tag_gone",
     [](run_options& o, const std::filesystem::path& target) {
         o.during_question = [target] { write_file(target, driver_file("XXXXXXZZ000001")); };
     },
     "File format changed!\n",
     driver_file("XXXXXXZZ000001")},
    // The second lseek on the target, after the answer. EIO: the Windows C
    // runtime calls an error it cannot name EINVAL.
    {"seek_fails",
     [](run_options& o, const std::filesystem::path& target) {
         o.run_under = fault_injection({.call = "lseek", .on = target, .calls_that_succeed = 1});
     },
     "Couldn't seek in file: " + description(WINDOWS_BUILD ? EINVAL : EIO) + "\n",
     driver_file(OTHER_SERIAL)},
};

INSTANTIATE_TEST_SUITE_P(changes, during_the_question, ::testing::ValuesIn(CHANGES), by_case_name);

// Failures of the write itself, after the announcement.
struct write_failure_case {
    std::string name;
    provoke_step provoke;
    std::string report;
    std::string field_afterwards;
    std::string_view why_not_on_windows{};         // empty when the Windows build shows it too
    std::string_view field_before = UNSERIALIZED;  // any other is overwritten after a y
};

void PrintTo(const write_failure_case& c, std::ostream* os) { *os << c.name; }

class failing_write : public ::testing::TestWithParam<write_failure_case>, protected driver_folder {};

TEST_P(failing_write, follows_the_announcement_and_ends_with_status_1) {
    const write_failure_case& c = GetParam();
    if (WINDOWS_BUILD && !c.why_not_on_windows.empty()) GTEST_SKIP() << c.why_not_on_windows;
    write_file(source, driver_file(SERIALIZED));
    const std::string target_bytes = driver_file(c.field_before);
    write_file(target, target_bytes);
    const bool asked = c.field_before != UNSERIALIZED;
    run_options options{.args = {source, target}, .input = "y", .merge_output = true};
    c.provoke(options, target);
    if (!strace_can_trace() && !options.run_under.empty()) GTEST_SKIP() << NO_STRACE;

    const run_result run = run_idgraft(options);

    EXPECT_EQ(run.exit_status, 1);
    // One pipe for both streams, as with 2>&1: the order is the order written.
    EXPECT_EQ(run.out, (asked ? overwrite_warning(c.field_before) : "") + announcement(SERIALIZED) + c.report);
    EXPECT_EQ(read_file(target), with_field(target_bytes, c.field_afterwards));
}

// Where the medium gives back other bytes than it took, or none: the
// read-back is one read of the first block, from below the cache; under
// wine, the second read of the target, through the handle reopened for it.
std::vector<std::string> fault_in_the_read_back(const std::filesystem::path& target, std::string_view fault) {
    return fault_injection(WINDOWS_BUILD
                               ? injected_fault{.call = "read", .on = target, .calls_that_succeed = 1, .fault = fault}
                               : injected_fault{.call = "pread64", .on = target, .fault = fault});
}

const std::string WRITE_FAILED = as_written("Write of serial number failed! \n");
// The Windows C runtime has no EIO: it calls an error it cannot name EINVAL.
const std::string SEEK_FAILED =
    as_written("Couldn't seek in file: " + description(WINDOWS_BUILD ? EINVAL : EIO) + "\n");
const std::string PARTLY_WRITTEN = std::string(SERIALIZED.substr(0, 7)) + std::string(UNSERIALIZED.substr(7));

constexpr std::string_view KILLED_BY_THE_LIMIT =
    "wine takes SIGXFSZ back to its default action, so the limit kills the run instead of failing the write";

const write_failure_case WRITE_FAILURES[] = {
    // A file size limit at the field's offset refuses the write outright...
    {"write_refused",
     [](run_options& o, const std::filesystem::path&) { o.file_size_limit = FIELD_OFFSET; },
     WRITE_FAILED,
     std::string(UNSERIALIZED),
     KILLED_BY_THE_LIMIT},
    // ...and one inside the field lets only its first 7 bytes through.
    {"write_cut_short",
     [](run_options& o, const std::filesystem::path&) { o.file_size_limit = FIELD_OFFSET + 7; },
     WRITE_FAILED,
     PARTLY_WRITTEN,
     KILLED_BY_THE_LIMIT},
    // The second lseek on the target.
    {"seek_before_the_write_fails",
     [](run_options& o, const std::filesystem::path& target) {
         o.run_under = fault_injection({.call = "lseek", .on = target, .calls_that_succeed = 1});
     },
     SEEK_FAILED,
     std::string(UNSERIALIZED)},
    // A write that the system reports as done, but that never reached the
    // file.
    {"write_reported_done_but_lost",
     [](run_options& o, const std::filesystem::path& target) {
         o.run_under = fault_injection({.call = "write", .on = target, .fault = "retval=14"});
     },
     WRITE_FAILED,
     std::string(UNSERIALIZED)},
    // The read-back finds the bytes it wanted, but they were never written.
    {"write_fails_over_the_same_bytes",
     [](run_options& o, const std::filesystem::path& target) {
         o.run_under = fault_injection({.call = "write", .on = target});
     },
     WRITE_FAILED,
     std::string(SERIALIZED),
     {},
     SERIALIZED},
    // Where a local file system reports a lost write: the page cache took the
    // field, the medium did not.
    {"flushing_the_target_fails",
     [](run_options& o, const std::filesystem::path& target) {
         o.run_under = fault_injection({.call = "fdatasync", .on = target});
     },
     WRITE_FAILED,
     std::string(SERIALIZED),
     "the flush is made by wine's server, out of reach of a tracer of the run"},
    {"reading_back_fails",
     [](run_options& o, const std::filesystem::path& target) {
         o.run_under = fault_in_the_read_back(target, "error=EIO");
     },
     WRITE_FAILED,
     std::string(SERIALIZED)},
    // Up to the middle of the field.
    {"read_back_cut_short",
     [](run_options& o, const std::filesystem::path& target) {
         o.run_under = fault_in_the_read_back(target, "retval=50");
     },
     WRITE_FAILED,
     std::string(SERIALIZED)},
    // The third lseek on the target.
    {"seek_before_the_read_back_fails",
     [](run_options& o, const std::filesystem::path& target) {
         o.run_under = fault_injection({.call = "lseek", .on = target, .calls_that_succeed = 2});
     },
     SEEK_FAILED,
     std::string(SERIALIZED)},
    // Where a network file system reports a lost write.
    {"closing_the_target_fails",
     [](run_options& o, const std::filesystem::path& target) {
         o.run_under = fault_injection({.call = "close", .on = target});
     },
     WRITE_FAILED,
     std::string(SERIALIZED),
     "wine does not pass a failed close on to the Windows build"},
};

INSTANTIATE_TEST_SUITE_P(write_failures, failing_write, ::testing::ValuesIn(WRITE_FAILURES), by_case_name);

// The read-back comes from the medium: from below the cache, through
// O_DIRECT set on the descriptor that wrote, or where the file system
// refuses that, with the cached page dropped first. A target with no
// storage behind it (the system says EINVAL at the flush) is no failure.
struct read_back_case {
    std::string name;
    std::string refused;  // strace's inject= for a refusal of O_DIRECT, or empty
    std::vector<std::string> calls_after_the_flush;
};

void PrintTo(const read_back_case& c, std::ostream* os) { *os << c.name; }

class read_back : public transfer, public ::testing::WithParamInterface<read_back_case> {};

TEST_P(read_back, follows_the_flush_and_comes_before_the_close) {
    if (WINDOWS_BUILD) GTEST_SKIP() << "the flush is made by wine's server, out of reach of a tracer of the run";
    if (!strace_can_trace()) GTEST_SKIP() << NO_STRACE;
    const read_back_case& c = GetParam();
    write_file(source, driver_file(SERIALIZED));
    write_file(target, driver_file(UNSERIALIZED));
    const std::filesystem::path trace = dir / "trace";
    std::vector<std::string> options = {"-o",
                                        trace,
                                        "-e",
                                        "trace=lseek,read,pread64,write,fdatasync,fadvise64,fcntl,close",
                                        "-e",
                                        "inject=fdatasync:error=EINVAL"};
    if (!c.refused.empty()) options.insert(options.end(), {"-e", "inject=" + c.refused});
    options.insert(options.end(), {"-P", target});

    const run_result run = run_idgraft({.args = {source, target}, .run_under = under_strace(options)});

    EXPECT_EQ(run.exit_status, 0);
    EXPECT_EQ(run.err, "");
    EXPECT_EQ(run.out, announcement(SERIALIZED));
    EXPECT_EQ(field_of(read_file(target)), SERIALIZED);
    std::vector<std::string> calls = {"lseek", "read", "lseek", "write", "fdatasync", "lseek"};
    calls.insert(calls.end(), c.calls_after_the_flush.begin(), c.calls_after_the_flush.end());
    calls.emplace_back("close");
    EXPECT_EQ(traced_calls(trace), calls) << read_file(trace);
    const std::vector<std::string> lines = trace_lines(trace);
    const auto call = [&](std::string_view name) {
        return std::find_if(lines.begin(), lines.end(), [&](const auto& l) { return l.starts_with(name); });
    };
    // One aligned block from the start, as a disk of 4096-byte sectors takes it.
    if (const auto direct = call("pread64"); direct != lines.end()) {
        EXPECT_NE(direct->find(", 4096, 0)"), std::string::npos) << *direct;
    }
    // The page that holds the field, and no more of the cache.
    if (const auto dropped = call("fadvise64"); dropped != lines.end()) {
        EXPECT_NE(dropped->find(", 0, " + std::to_string(sysconf(_SC_PAGESIZE)) + ", POSIX_FADV_DONTNEED)"),
                  std::string::npos)
            << *dropped;
    }
}

const read_back_case READ_BACKS[] = {
    {"from_below_the_cache", "", {"fcntl", "pread64"}},
    {"O_DIRECT_refused_at_the_fcntl", "fcntl:error=EINVAL:when=1", {"fcntl", "fadvise64", "read"}},
    // The flag is cleared again: the plain read would fail with it too.
    {"O_DIRECT_refused_at_the_read", "pread64:error=EINVAL", {"fcntl", "pread64", "fcntl", "fadvise64", "read"}},
};

INSTANTIATE_TEST_SUITE_P(read_backs, read_back, ::testing::ValuesIn(READ_BACKS), by_case_name);

// A session leader without a controlling terminal that opened a terminal
// without O_NOCTTY would make it its own, and take signals from its keys.
TEST(terminal_as_driver_file, never_becomes_the_controlling_terminal) {
    if (WINDOWS_BUILD) GTEST_SKIP() << "Windows has no controlling terminals";
    if (!strace_can_trace()) GTEST_SKIP() << NO_STRACE;
    int master = -1;
    int slave = -1;
    ASSERT_EQ(openpty(&master, &slave, nullptr, nullptr, nullptr), 0);
    char terminal_name[64] = {};
    ASSERT_EQ(ttyname_r(slave, terminal_name, sizeof terminal_name), 0);
    const std::string terminal = terminal_name;
    std::atomic<bool> done = false;
    std::atomic<pid_t> session = 0;
    // The session the terminal belongs to, seen from the master's side.
    std::thread watch([&] {
        while (!done) {
            pid_t sid = 0;
            if (ioctl(master, TIOCGSID, &sid) == 0) session = sid;
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
    });

    // strace -D leaves idgraft the leader of the new session, and holds it
    // before the seek, long enough to be seen.
    const run_result run = run_idgraft({
        .args = {terminal, "absent.sys"},
        .new_session = true,
        .run_under = under_strace(
            {"-D", "-o", "/dev/null", "-e", "trace=lseek", "-e", "inject=lseek:delay_enter=300000", "-P", terminal}),
    });
    done = true;
    watch.join();
    close(master);
    close(slave);

    EXPECT_EQ(run.exit_status, 1);
    EXPECT_EQ(run.err, "Couldn't seek in source file: " + description(ESPIPE) + "\n");
    EXPECT_EQ(session, 0) << "idgraft's session took the terminal";
}

}  // namespace
}  // namespace idgraft_test
