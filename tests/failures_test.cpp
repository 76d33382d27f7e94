// SPDX-License-Identifier: MIT
// Driver files that fail a check, change during the question, or fail to
// take the field: each reported, with nothing or only what the failure
// left written.
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>

#include "test_support.hpp"

namespace idgraft_test {
namespace {

// What a row does to the run, or to its target, to bring about its case.
using case_arrangement = void (*)(run_options&, const std::filesystem::path& target);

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

// The question can last as long as the operator likes; what was approved is
// checked again after the answer, and nothing is written when it changed.
struct change_case {
    std::string name;
    case_arrangement arrange;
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
    c.arrange(options, target);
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
    case_arrangement arrange;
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
    c.arrange(options, target);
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

// The read-back comes from the medium: the cached start of the file dropped
// first, since some file systems answer even O_DIRECT from their cache, then
// from below the cache, through O_DIRECT set on the descriptor that wrote,
// or through the cache where the file system refuses that. A target with no
// storage behind it (the system says EINVAL at the flush) is no failure.
struct read_back_case {
    std::string name;
    std::string refused;  // strace's inject= for a refusal of O_DIRECT, or empty
    std::vector<std::string> calls_after_the_flush;
};

void PrintTo(const read_back_case& c, std::ostream* os) { *os << c.name; }

long block_size(const std::filesystem::path& path) {
    struct stat status = {};
    EXPECT_EQ(stat(path.c_str(), &status), 0) << std::strerror(errno);
    return status.st_blksize;
}

class read_back : public ::testing::TestWithParam<read_back_case>, protected driver_folder {};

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
    // The cached start of the file, dropped before the read: all of the
    // block that holds the field, and not the whole file (a length of 0).
    const auto dropped = call("fadvise64");
    ASSERT_NE(dropped, lines.end());
    const std::string_view range = ", 0, ";
    const std::size_t length_at = dropped->find(range);
    ASSERT_NE(length_at, std::string::npos) << *dropped;
    const unsigned long length = std::stoul(dropped->substr(length_at + range.size()));
    EXPECT_GE(length, static_cast<unsigned long>(std::max<long>(sysconf(_SC_PAGESIZE), block_size(target))))
        << *dropped;
    EXPECT_NE(dropped->find(", POSIX_FADV_DONTNEED)"), std::string::npos) << *dropped;
}

const read_back_case READ_BACKS[] = {
    {"from_below_the_cache", "", {"fadvise64", "fcntl", "pread64"}},
    {"O_DIRECT_refused_at_the_fcntl", "fcntl:error=EINVAL:when=1", {"fadvise64", "fcntl", "read"}},
    // The flag is cleared again: the plain read would fail with it too.
    {"O_DIRECT_refused_at_the_read", "pread64:error=EINVAL", {"fadvise64", "fcntl", "pread64", "fcntl", "read"}},
};

INSTANTIATE_TEST_SUITE_P(read_backs, read_back, ::testing::ValuesIn(READ_BACKS), by_case_name);

}  // namespace
}  // namespace idgraft_test
