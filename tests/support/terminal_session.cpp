// SPDX-License-Identifier: MIT
// idgraft at a pseudo-terminal, started as a job by a small shell of the
// suite's own, which hands the terminal over and takes it back as the test
// says.
#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <sched.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <csignal>
#include <sstream>

#include "support/child_process.hpp"
#include "test_support.hpp"

namespace idgraft_test {

using namespace support;

namespace {

// What an interactive shell ignores, and its jobs get back at their default.
constexpr int SHELL_IGNORES[] = {SIGINT, SIGQUIT, SIGTSTP, SIGTTIN, SIGTTOU};

// What the test tells the shell, one byte each.
constexpr char WAIT_FOR_JOB = 'w';    // answered with the wait status
constexpr char IS_JOB_STOPPED = 's';  // answered with the signal that keeps it stopped, or 0
constexpr char TAKE_TERMINAL = 't';   // answered with 0
constexpr char GIVE_TERMINAL = 'g';   // answered with 0

struct shell_channels {
    int commands;
    int reports;
    std::vector<int> not_for_the_shell;  // the test's ends, and the job's standard streams
};

void report(int fd, int value) { [[maybe_unused]] const ssize_t written = write(fd, &value, sizeof value); }

// In the job, before it runs idgraft: a process group of its own, which
// takes the terminal unless the job runs in the background; or, with
// `new_session`, a session of its own with the terminal as its controlling
// one. The shell's SIGTTOU is still ignored here.
bool start_job(const run_options& options, int terminal) {
    if (options.new_session) return setsid() != -1 && ioctl(terminal, TIOCSCTTY, 0) != -1;
    return setpgid(0, 0) != -1 && (options.background || tcsetpgrp(terminal, getpid()) != -1);
}

// In the shell, a child of the test: it leads the terminal's session (unless
// the job is to lead its own) and starts idgraft as a job, then does what the
// test says until the job has ended. Only async-signal-safe calls here.
[[noreturn]] void run_shell(const run_options& options, const child_stdio& stdio, const shell_channels& channels,
                            const child_command& job_command) {
    if (setsid() == -1 || (!options.new_session && ioctl(stdio.in, TIOCSCTTY, 0) == -1)) _exit(126);
    for (const int signal_number : SHELL_IGNORES) signal(signal_number, SIG_IGN);
    // The shell's next child is the namespace's first process.
    if (options.first_of_a_pid_namespace && unshare(CLONE_NEWPID) == -1) _exit(126);
    const pid_t job = fork();
    if (job == -1) _exit(126);
    if (job == 0) {
        if (!start_job(options, stdio.in)) _exit(126);
        for (const int signal_number : SHELL_IGNORES) signal(signal_number, SIG_DFL);
        exec_in_child(options, stdio, job_command);
    }
    if (!options.new_session) setpgid(job, job);
    for (const int fd : channels.not_for_the_shell) close(fd);
    report(channels.reports, job);
    for (;;) {
        char command = 0;
        if (read(channels.commands, &command, 1) != 1) {
            kill(job, SIGKILL);
            waitpid(job, nullptr, 0);
            _exit(0);
        }
        int status = 0;
        switch (command) {
            case WAIT_FOR_JOB:
                waitpid(job, &status, WUNTRACED);
                if (!WIFSTOPPED(status)) {
                    // As a shell does when its foreground job has ended.
                    tcsetpgrp(stdio.in, getpgrp());
                    report(channels.reports, status);
                    _exit(0);
                }
                report(channels.reports, status);
                break;
            case IS_JOB_STOPPED:
                report(channels.reports,
                       waitpid(job, &status, WUNTRACED | WNOHANG) == job && WIFSTOPPED(status) ? WSTOPSIG(status) : 0);
                break;
            case TAKE_TERMINAL: report(channels.reports, tcsetpgrp(stdio.in, getpgrp())); break;
            case GIVE_TERMINAL: report(channels.reports, tcsetpgrp(stdio.in, job)); break;
            default: _exit(126);
        }
    }
}

}  // namespace

terminal_session::terminal_session(const run_options& options, const terminal_setup& setup) {
    keep_standard_fds_open();
    signal(SIGPIPE, SIG_IGN);  // a shell that has ended may still be told something
    check(openpty(&master_, &slave_, nullptr, nullptr, nullptr) == 0, "openpty");
    check(fcntl(master_, F_SETFD, FD_CLOEXEC) == 0 && fcntl(slave_, F_SETFD, FD_CLOEXEC) == 0, "fcntl");
    if (setup.change_settings) {
        termios changed = settings();
        setup.change_settings(changed);
        change_settings(changed);
    }
    settings_before_the_run_ = settings();
    if (!setup.type_ahead.empty()) type_line(setup.type_ahead);
    if (setup.output_behind != 0) write_as_another_program(std::string(setup.output_behind, '.'));
    pipe_fds out = make_pipe();
    pipe_fds err = make_pipe();
    pipe_fds commands = make_pipe();
    pipe_fds reports = make_pipe();
    const child_stdio stdio = options.streams_on_the_terminal ? child_stdio{slave_, slave_, slave_}
                                                              : child_stdio{slave_, out.write_end, err.write_end};
    const shell_channels channels = {
        commands.read_end,
        reports.write_end,
        {master_, out.read_end, out.write_end, err.read_end, err.write_end, commands.write_end, reports.read_end},
    };
    shell_ =
        fork_for_idgraft(options, [&](const child_command& command) { run_shell(options, stdio, channels, command); });
    close_fd(out.write_end);
    close_fd(err.write_end);
    close_fd(commands.read_end);
    close_fd(reports.write_end);
    out_ = out.read_end;
    err_ = err.read_end;
    to_shell_ = commands.write_end;
    from_shell_ = reports.read_end;
    check(read(from_shell_, &job_, sizeof job_) == sizeof job_, "start the job");
}

terminal_session::~terminal_session() {
    if (job_ > 0) kill(job_, SIGKILL);
    close_fd(to_shell_);  // the shell kills the job, if any is left, and ends
    if (shell_ > 0) waitpid(shell_, nullptr, 0);
    close_fd(from_shell_);
    close_fd(master_);
    close_fd(slave_);
    close_fd(out_);
    close_fd(err_);
}

// Keys typed reach the line discipline a moment later; until they have, a
// flush cannot discard them.
void terminal_session::wait_until_line_queued() {
    if (!readable_before_deadline(slave_)) ADD_FAILURE() << "typed keys never reached the terminal";
}

void terminal_session::read_available_stderr(int timeout_ms) {
    pollfd fd = {err_, POLLIN, 0};
    if (poll(&fd, 1, timeout_ms) > 0) read_some(err_, err_text_);
}

bool terminal_session::reads_single_keys() const { return (settings().c_lflag & (ICANON | ECHO)) == 0; }

// A terminal that read single keys before the run (in a shell's modes) says
// nothing of what idgraft has done.
bool terminal_session::switched_to_single_keys() const {
    return (settings_before_the_run_.c_lflag & (ICANON | ECHO)) != 0 && reads_single_keys();
}

void terminal_session::wait_for_key_prompt() {
    wait_for_prompt();
    wait_for_key_input();
}

// idgraft switches the terminal to single keys only once it has written the
// whole question: from then on, standard error holds all it will show before
// the key.
void terminal_session::wait_for_prompt() {
    bool waits_for_key = false;
    const bool judged = wait_until([&] {
        waits_for_key = switched_to_single_keys();
        read_available_stderr(waits_for_key ? 0 : 10);
        return waits_for_key || judge_question(err_text_) != question_so_far::not_yet;
    });
    if (!judged || !err_text_.ends_with(key_prompt())) {
        ADD_FAILURE() << (waits_for_key ? "idgraft waits for the key without the prompt" : "no prompt")
                      << "; standard error so far: " << err_text_;
    }
}

void terminal_session::wait_until_input_discarded() {
    const bool discarded = wait_until([&] {
        int queued = 0;
        check(ioctl(slave_, FIONREAD, &queued) == 0, "FIONREAD");
        return queued == 0;
    });
    if (!discarded) ADD_FAILURE() << "the keys typed before were never thrown away";
}

void terminal_session::wait_for_key_input() {
    const bool switched = wait_until([&] { return reads_single_keys(); });
    if (!switched) ADD_FAILURE() << "the terminal does not read single keys without echo";
}

void terminal_session::wait_for_settings(const termios& wanted) {
    const bool changed = wait_until([&] { return static_cast<bool>(same_settings(settings(), wanted)); });
    if (!changed) ADD_FAILURE() << "the terminal never held the settings waited for";
}

void terminal_session::type(std::string_view keys) { write_all(master_, keys); }

void terminal_session::type_line(std::string_view keys) {
    type(keys);
    wait_until_line_queued();
}

void terminal_session::type_until_answered(std::string_view key) {
    for (int tries = 0; tries < 20 && out_text_.empty(); ++tries) {
        type(key);
        pollfd out = {out_, POLLIN, 0};
        if (poll(&out, 1, 500) > 0) read_some(out_, out_text_);
    }
}

void terminal_session::send_signal(int signal_number) { kill(job_, signal_number); }

// The job's user and system time, fields 14 and 15 of its stat line, which
// follow the command name in parentheses.
std::chrono::milliseconds terminal_session::processor_time() const {
    const std::string stat = read_file("/proc/" + std::to_string(job_) + "/stat");
    std::istringstream fields(stat.substr(stat.rfind(')') + 2));
    std::string field;
    for (int i = 3; i < 14; ++i) fields >> field;
    long long user = 0;
    long long system = 0;
    fields >> user >> system;
    return std::chrono::milliseconds((user + system) * 1000 / sysconf(_SC_CLK_TCK));
}

void terminal_session::write_as_another_program(std::string_view text) { write_all(slave_, text); }

std::optional<int> terminal_session::ask_shell(char command) {
    [[maybe_unused]] const ssize_t written = write(to_shell_, &command, 1);
    if (!readable_before_deadline(from_shell_)) {
        ADD_FAILURE() << "no answer from the shell before the deadline (idgraft neither stopped nor ended?); "
                         "idgraft killed";
        kill(job_, SIGKILL);
    }
    int answer = 0;
    if (read(from_shell_, &answer, sizeof answer) != sizeof answer) return std::nullopt;
    return answer;
}

int terminal_session::wait_for_stop() {
    const std::optional<int> status = ask_shell(WAIT_FOR_JOB);
    if (status && WIFSTOPPED(*status)) return WSTOPSIG(*status);
    ADD_FAILURE() << "idgraft did not stop";
    return 0;
}

int terminal_session::stopped_now() { return ask_shell(IS_JOB_STOPPED).value_or(0); }

void terminal_session::shell_takes_terminal() { check(ask_shell(TAKE_TERMINAL) == 0, "take the terminal"); }

void terminal_session::continue_in_foreground() {
    check(ask_shell(GIVE_TERMINAL) == 0, "give the terminal");
    kill(job_, SIGCONT);
}

void terminal_session::continue_in_background() { kill(job_, SIGCONT); }

bool terminal_session::ended_before_deadline() {
    return wait_until([&] {
        pollfd fd = {err_, POLLIN, 0};
        return poll(&fd, 1, 10) > 0 && !read_some(err_, err_text_);
    });
}

run_result terminal_session::finish() {
    run_result result;
    read_to_end(job_, out_, err_, result);
    result.out.insert(0, out_text_);
    result.err.insert(0, err_text_);
    const std::optional<int> status = ask_shell(WAIT_FOR_JOB);
    if (status && WIFSTOPPED(*status)) {
        ADD_FAILURE() << "idgraft stopped by signal " << WSTOPSIG(*status) << " instead of ending; killed";
        kill(job_, SIGKILL);
    } else if (status) {
        record_status(*status, result);
    }
    job_ = -1;
    return result;
}

termios terminal_session::settings() const {
    termios now{};
    check(tcgetattr(slave_, &now) == 0, "tcgetattr");
    return now;
}

void terminal_session::change_settings(const termios& wanted) {
    check(tcsetattr(slave_, TCSANOW, &wanted) == 0, "tcsetattr");
}

std::string terminal_session::screen() {
    std::string shown;
    pollfd fd = {master_, POLLIN, 0};
    while (poll(&fd, 1, 0) > 0 && read_some(master_, shown)) {
    }
    return shown;
}

std::string terminal_session::next_line_read() {
    type("\n");
    std::string line;
    pollfd fd = {slave_, POLLIN, 0};
    if (poll(&fd, 1, 1000) > 0) read_some(slave_, line);
    return line;
}

std::string terminal_session::input_queued() {
    std::string queued;
    pollfd fd = {slave_, POLLIN, 0};
    while (poll(&fd, 1, 100) > 0 && read_some(slave_, queued)) {
    }
    return queued;
}

namespace {

std::string hex(unsigned long value) {
    std::ostringstream text;
    text << "0x" << std::hex << value;
    return text.str();
}

void compare(std::string& differences, const char* field, unsigned long actual, unsigned long expected) {
    if (actual != expected)
        differences += std::string(" ") + field + " " + hex(actual) + ", expected " + hex(expected) + ";";
}

}  // namespace

::testing::AssertionResult same_settings(const termios& actual, const termios& expected) {
    std::string differences;
    compare(differences, "c_iflag", actual.c_iflag, expected.c_iflag);
    compare(differences, "c_oflag", actual.c_oflag, expected.c_oflag);
    compare(differences, "c_cflag", actual.c_cflag, expected.c_cflag);
    compare(differences, "c_lflag", actual.c_lflag, expected.c_lflag);
    for (std::size_t i = 0; i < NCCS; ++i) {
        const std::string field = "c_cc[" + std::to_string(i) + "]";
        compare(differences, field.c_str(), actual.c_cc[i], expected.c_cc[i]);
    }
    compare(differences, "input speed", cfgetispeed(&actual), cfgetispeed(&expected));
    compare(differences, "output speed", cfgetospeed(&actual), cfgetospeed(&expected));
    if (differences.empty()) return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << "terminal settings differ:" << differences;
}

::testing::AssertionResult edits_lines_and_echoes(const termios& settings) {
    if ((settings.c_lflag & ICANON) == 0) return ::testing::AssertionFailure() << "ICANON is off: no line editing";
    if ((settings.c_lflag & ECHO) == 0) return ::testing::AssertionFailure() << "ECHO is off";
    return ::testing::AssertionSuccess();
}

}  // namespace idgraft_test
