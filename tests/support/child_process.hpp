// SPDX-License-Identifier: MIT
// What the suite's ways of running idgraft share: a child set up as a case
// asks, read until it ends, within a deadline.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "test_support.hpp"

namespace idgraft_test::support {

// Generous: the sanitizer build starts slowly on a loaded machine.
inline constexpr std::chrono::seconds RUN_DEADLINE{20};

// A step of a test's own set-up failed: the test fails with the error.
[[noreturn]] void fail_setup(const char* what);
void check(bool ok, const char* what);

// A pipe must not land on 0, 1 or 2, where the child's dup2 calls would
// overwrite it; so these are kept open even when the tests start without them.
void keep_standard_fds_open();

struct pipe_fds {
    int read_end = -1;
    int write_end = -1;
};

pipe_fds make_pipe();
void close_fd(int& fd);
void write_all(int fd, std::string_view bytes);

// Appends what `fd` has, and with `pieces` the same as one piece more; false
// at end of file. Large enough for any one write to a socket that keeps
// writes apart.
bool read_some(int fd, std::string& into, std::vector<std::string>* pieces = nullptr);

struct child_stdio {
    int in;
    int out;
    int err;
};

// What a child execs: idgraft, or the command that runs it, by descriptor.
struct child_command {
    int binary;
    char* const* argv;
    char* const* envp;
};

// In the child: everything up to exec. Only async-signal-safe calls here.
[[noreturn]] void exec_in_child(const run_options& options, const child_stdio& stdio, const child_command& command);

// In a child: its output to `log`, and the end of the case's process its
// end too. Only async-signal-safe calls.
void join_the_case(const std::filesystem::path& log);

// Starts a program found on the PATH (or in /usr/sbin, /sbin) as a child
// that joins the case, its output going to `log`: the child's pid.
pid_t start_program(const std::vector<std::string>& argv, const std::filesystem::path& log);

// Runs it to its end: its exit status, 127 where it was not found.
int run_program(const std::vector<std::string>& argv, const std::filesystem::path& log);

// Forks a child that runs `in_child(command)`, which ends in exec_in_child.
pid_t fork_for_idgraft(const run_options& options, const std::function<void(const child_command&)>& in_child);

void record_status(int status, run_result& result);
void record_exit(pid_t child, run_result& result);

// Until `done` says so; false at the deadline.
bool wait_until(const std::function<bool()>& done);
bool readable_before_deadline(int fd);

const std::string& key_prompt();

// Where standard error stands for a test that waits for the question, the
// first thing idgraft writes there: shown (it ends with the prompt), not yet,
// or wrong (it already holds as many lines as the whole question).
enum class question_so_far : std::uint8_t { shown, not_yet, wrong };
question_so_far judge_question(std::string_view err);

// Reads the pipes that are open (not -1) to their end. A child that outlives
// the deadline is killed and the test fails, rather than hanging.
void read_to_end(pid_t child, int out, int err, run_result& result);

// Reads `fd` into `into` until judge_question() tells; false unless the
// question was shown.
bool read_question(int fd, std::string& into);

}  // namespace idgraft_test::support
