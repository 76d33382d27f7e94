// SPDX-License-Identifier: MIT
// The answer to the overwrite question when standard input is no terminal:
// its first byte answers, and anything but y or Y declines with status 0.
#include <gtest/gtest.h>

#include <csignal>

#include <algorithm>
#include <cstdint>

#include "test_support.hpp"

namespace idgraft_test {
namespace {

enum class input_from : std::uint8_t { pipe, file, dev_null, directory };

struct answer_case {
    std::string name;
    input_from from;
    std::string input;
    bool overwrites;
};

void PrintTo(const answer_case& c, std::ostream* os) { *os << c.name; }

class answer : public ::testing::TestWithParam<answer_case>, protected driver_folder {};

TEST_P(answer, decides_whether_a_serialized_target_is_overwritten) {
    const answer_case& c = GetParam();
    write_file(source, driver_file(SERIALIZED));
    const std::string target_bytes = driver_file(OTHER_SERIAL);
    write_file(target, target_bytes);
    run_options options{.args = {source, target}};
    switch (c.from) {
        case input_from::pipe: options.input = c.input; break;
        case input_from::file:
            write_file(dir / "answer", c.input);
            options.input_file = dir / "answer";
            break;
        case input_from::dev_null: options.input_file = "/dev/null"; break;
        case input_from::directory: options.input_file = "/"; break;
    }

    const run_result run = run_idgraft(options);

    EXPECT_EQ(run.exit_status, 0);
    EXPECT_EQ(run.err, overwrite_warning(OTHER_SERIAL));
    EXPECT_EQ(run.out, c.overwrites ? announcement(SERIALIZED) : "");
    std::string expected = target_bytes;
    if (c.overwrites) expected.replace(FIELD_OFFSET, FIELD_LENGTH, SERIALIZED);
    EXPECT_EQ(read_file(target), expected);
}

const answer_case ANSWERS[] = {
    {"y", input_from::pipe, "y", true},
    {"Y", input_from::pipe, "Y", true},
    {"first_byte_of_a_line", input_from::pipe, "yes\n", true},
    {"n", input_from::pipe, "n", false},
    {"Enter", input_from::pipe, "\n", false},
    {"end_of_input", input_from::pipe, "", false},
    {"Y_from_a_file", input_from::file, "Y\n", true},
    {"dev_null", input_from::dev_null, "", false},
    // A read error: `idgraft a b < /`.
    {"directory", input_from::directory, "", false},
};

INSTANTIATE_TEST_SUITE_P(from_a_pipe_or_a_file, answer, ::testing::ValuesIn(ANSWERS), by_case_name);

// Only a terminal is read as a keyboard; a pipe or a file leaves the
// caller's signals as they were.
TEST(answer_from_a_pipe, changes_no_signal_of_the_question) {
    if (WINDOWS_BUILD) GTEST_SKIP() << "Windows has no such signals";
    // qemu-user keeps an ARM build's dispositions and mask itself, where
    // strace cannot see them; its own log of the program's calls shows them.
    if (!EMULATED_BUILD && !strace_can_trace()) GTEST_SKIP() << NO_STRACE;
    const driver_folder files;
    write_file(files.source, driver_file(SERIALIZED));
    write_file(files.target, driver_file(OTHER_SERIAL));
    const std::filesystem::path trace = files.dir / "trace";
    run_options options{.args = {files.source, files.target}, .input = "y"};
    if (EMULATED_BUILD) {
        options.qemu_options = {"-d", "strace", "-D", trace};
    } else {
        options.run_under = under_strace({"-o", trace, "-e", "trace=rt_sigaction,rt_sigprocmask,signalfd4"});
    }

    const run_result run = run_idgraft(options);

    EXPECT_EQ(run.exit_status, 0);
    EXPECT_EQ(field_of(read_file(files.target)), SERIALIZED);
    const std::vector<std::string> calls = trace_lines(trace);
    // The calls that make refused writes fail show that the trace is idgraft's.
    EXPECT_TRUE(std::ranges::any_of(
        calls, [](const std::string& call) { return call.find("rt_sigaction(SIGPIPE") != std::string::npos; }));
    for (const std::string& call : calls) {
        if (call.find("rt_sig") == std::string::npos && call.find("signalfd") == std::string::npos) continue;
        for (const std::string_view name :
             {"SIGINT", "SIGTERM", "SIGHUP", "SIGTSTP", "SIGTTIN", "SIGCONT", "signalfd"}) {
            EXPECT_EQ(call.find(name), std::string::npos) << call;
        }
    }
}

// A signal the caller blocked stays blocked: the question never had it.
TEST(answer_from_a_pipe, leaves_a_signal_the_caller_blocked_blocked) {
    if (WINDOWS_BUILD) GTEST_SKIP() << "Windows has no such signals";
    const driver_folder files;
    write_file(files.source, driver_file(SERIALIZED));
    write_file(files.target, driver_file(OTHER_SERIAL));

    const run_result run = run_idgraft({
        .args = {files.source, files.target},
        .input = "y",
        .signal_at_question = SIGUSR1,
        .blocked_signals = {SIGUSR1},
    });

    EXPECT_EQ(run.signal, 0);
    EXPECT_EQ(run.exit_status, 0);
    EXPECT_EQ(run.out, announcement(SERIALIZED));
    EXPECT_EQ(field_of(read_file(files.target)), SERIALIZED);
}

class late_answer : public ::testing::Test, protected driver_folder {};

// As `printf yn | sh -c 'idgraft a b; cat'`: the next program gets the rest.
TEST_F(late_answer, takes_only_its_one_byte_from_a_pipe) {
    write_file(source, driver_file(SERIALIZED));
    write_file(target, driver_file(OTHER_SERIAL));

    const run_result run = run_idgraft({
        .args = {source, target},
        .input = "yn",
        .run_under = {"/bin/sh", "-c", "\"$0\" \"$@\"; cat"},
    });

    EXPECT_EQ(run.exit_status, 0);
    EXPECT_EQ(run.out, announcement(SERIALIZED) + "n");
    EXPECT_EQ(field_of(read_file(target)), SERIALIZED);
}

TEST_F(late_answer, from_a_pipe_left_non_blocking_is_waited_for) {
    write_file(source, driver_file(SERIALIZED));
    write_file(target, driver_file(OTHER_SERIAL));

    const run_result run = run_idgraft({
        .args = {source, target},
        .input = "y",
        .answer_after_prompt = true,
        .nonblocking_input = true,
    });

    EXPECT_EQ(run.exit_status, 0);
    EXPECT_EQ(run.err, overwrite_warning(OTHER_SERIAL));
    EXPECT_EQ(run.out, announcement(SERIALIZED));
    EXPECT_EQ(field_of(read_file(target)), SERIALIZED);
}

}  // namespace
}  // namespace idgraft_test
