// SPDX-License-Identifier: MIT
#include "test_support.hpp"

#include <fcntl.h>
#include <grp.h>
#include <poll.h>
#include <pty.h>
#include <sched.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <sstream>
#include <system_error>
#include <thread>

// POSIX leaves its declaration to the program.
extern char** environ;  // NOLINT(readability-redundant-declaration)

namespace idgraft_test {
namespace {

#ifdef IDGRAFT_TEST_WINDOWS_BUILD
// wine, in the prefix that the test run made for it.
const std::vector<std::string> LAUNCHER = {"/bin/sh", WINE_PREFIX_SCRIPT, "run", WINE_PREFIX};
#elif defined(IDGRAFT_TEST_EMULATED_BUILD)
// qemu-user, with the cross toolchain's C library.
const std::vector<std::string> LAUNCHER = {QEMU_PROGRAM, "-L", QEMU_ROOT};
#else
const std::vector<std::string> LAUNCHER = {};
#endif

constexpr uid_t UNPRIVILEGED_ID = 65534;
// Generous: the sanitizer build starts slowly on a loaded machine.
constexpr std::chrono::seconds RUN_DEADLINE{20};

[[noreturn]] void fail_setup(const char* what) { throw std::system_error(errno, std::generic_category(), what); }

void check(bool ok, const char* what) {
    if (!ok) fail_setup(what);
}

// A pipe must not land on 0, 1 or 2, where the child's dup2 calls would
// overwrite it; so these are kept open even when the tests start without them.
void keep_standard_fds_open() {
    for (int fd = 0; fd <= 2; ++fd) {
        if (fcntl(fd, F_GETFD) != -1) continue;
        const int opened = open("/dev/null", O_RDWR);
        check(opened == fd, "open /dev/null");
    }
}

struct pipe_fds {
    int read_end = -1;
    int write_end = -1;
};

pipe_fds make_pipe() {
    int fds[2];
    check(pipe2(fds, O_CLOEXEC) == 0, "pipe2");
    return {fds[0], fds[1]};
}

// Each write arrives as one message, however the reader reads.
pipe_fds make_write_keeping_socket() {
    int fds[2];
    check(socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, fds) == 0, "socketpair");
    return {fds[0], fds[1]};
}

pipe_fds make_error_channel(const run_options& options) {
    return options.error_writes_apart ? make_write_keeping_socket() : make_pipe();
}

void close_fd(int& fd) {
    if (fd >= 0) close(fd);
    fd = -1;
}

void write_all(int fd, std::string_view bytes) {
    while (!bytes.empty()) {
        const ssize_t n = write(fd, bytes.data(), bytes.size());
        check(n > 0, "write");
        bytes.remove_prefix(static_cast<std::size_t>(n));
    }
}

// Appends what `fd` has, and with `pieces` the same as one piece more; false
// at end of file. Large enough for any one write to a socket that keeps
// writes apart.
bool read_some(int fd, std::string& into, std::vector<std::string>* pieces = nullptr) {
    char buffer[1 << 16];
    const ssize_t n = read(fd, buffer, sizeof buffer);
    if (n <= 0) return false;
    into.append(buffer, static_cast<std::size_t>(n));
    if (pieces != nullptr) pieces->emplace_back(buffer, static_cast<std::size_t>(n));
    return true;
}

std::vector<char*> pointers_to(std::vector<std::string>& strings) {
    std::vector<char*> pointers(strings.size() + 1, nullptr);  // ends in a null pointer, as exec wants
    // cppcheck-suppress constParameterReference ; exec wants char*, which only a non-const string gives
    std::transform(strings.begin(), strings.end(), pointers.begin(), [](std::string& s) { return s.data(); });
    return pointers;
}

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
[[noreturn]] void exec_in_child(const run_options& options, const child_stdio& stdio, const child_command& command) {
    if (dup2(stdio.in, 0) == -1 || dup2(stdio.out, 1) == -1 || dup2(stdio.err, 2) == -1) _exit(126);
    for (const int fd : options.closed_fds) close(fd);
    signal(SIGPIPE, SIG_DFL);
    const rlimit no_core_files = {0, 0};  // runs that die of SIGQUIT would leave one
    setrlimit(RLIMIT_CORE, &no_core_files);
    for (const int signal_number : options.ignored_signals) signal(signal_number, SIG_IGN);
    sigset_t blocked;
    sigemptyset(&blocked);
    for (const int signal_number : options.blocked_signals) sigaddset(&blocked, signal_number);
    sigprocmask(SIG_BLOCK, &blocked, nullptr);
    if (options.nonblocking_input) {
        const int flags = fcntl(0, F_GETFL);
        if (flags == -1 || fcntl(0, F_SETFL, flags | O_NONBLOCK) == -1) _exit(126);
    }
    if (options.file_size_limit) {
        const rlimit limit = {*options.file_size_limit, *options.file_size_limit};
        if (setrlimit(RLIMIT_FSIZE, &limit) == -1) _exit(126);
    }
    if (options.descriptor_limit) {
        // The limit holds for the numbers below it: those that the test run
        // inherited (from ctest, say) are not passed on.
        for (int fd = 3; fd < static_cast<int>(*options.descriptor_limit); ++fd) fcntl(fd, F_SETFD, FD_CLOEXEC);
        const rlimit limit = {*options.descriptor_limit, *options.descriptor_limit};
        if (setrlimit(RLIMIT_NOFILE, &limit) == -1) _exit(126);
    }
    if (options.unprivileged && geteuid() == 0 &&
        (setgroups(0, nullptr) == -1 || setgid(UNPRIVILEGED_ID) == -1 || setuid(UNPRIVILEGED_ID) == -1)) {
        _exit(126);
    }
    // By descriptor, so that no folder on the way to the build needs to be
    // open to the unprivileged user.
    fexecve(command.binary, command.argv, command.envp);
    _exit(127);
}

// Forks a child that runs `in_child(command)`, which ends in exec_in_child.
template <typename Child>
pid_t fork_for_idgraft(const run_options& options, Child in_child) {
    // A wrapper command, or the launcher, is started instead, with idgraft's path.
    std::vector<std::string> args = options.run_under;
    if (!LAUNCHER.empty()) {
        args.push_back(LAUNCHER.front());
        args.insert(args.end(), options.qemu_options.begin(), options.qemu_options.end());
        args.insert(args.end(), LAUNCHER.begin() + 1, LAUNCHER.end());
    }
    const bool wrapped = !args.empty();
    const std::string program = wrapped ? args.front() : IDGRAFT_BINARY;
    // qemu-user opens idgraft by the path it is given: for an unprivileged
    // run, one through a descriptor left open for it, so that no folder on
    // the way to the build needs to be open to that user.
    int for_the_emulator = -1;
    if (EMULATED_BUILD && options.unprivileged) {
        for_the_emulator = open(IDGRAFT_BINARY, O_RDONLY);
        check(for_the_emulator >= 0, "open " IDGRAFT_BINARY);
        args.push_back("/proc/self/fd/" + std::to_string(for_the_emulator));
    } else {
        args.emplace_back(wrapped ? IDGRAFT_BINARY : "idgraft");
    }
    args.insert(args.end(), options.args.begin(), options.args.end());
    const std::vector<char*> argv = pointers_to(args);
    std::vector<std::string> environment;
    // A sanitizer build's leak checker needs descriptors of its own at the
    // end of the run, which a descriptor limit leaves it none of.
    if (options.descriptor_limit) environment.emplace_back("ASAN_OPTIONS=detect_leaks=0");
    for (char** variable = environ; *variable != nullptr; ++variable) environment.emplace_back(*variable);
    const std::vector<char*> envp = pointers_to(environment);

    const int binary = open(program.c_str(), O_RDONLY | O_CLOEXEC);
    check(binary >= 0, ("open " + program).c_str());
    const pid_t child = fork();
    check(child >= 0, "fork");
    if (child == 0) in_child(child_command{binary, argv.data(), envp.data()});
    close(binary);
    if (for_the_emulator != -1) close(for_the_emulator);
    return child;
}

pid_t spawn_idgraft(const run_options& options, const child_stdio& stdio) {
    return fork_for_idgraft(options, [&](const child_command& command) {
        if (options.new_session && setsid() == -1) _exit(126);
        exec_in_child(options, stdio, command);
    });
}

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

void record_status(int status, run_result& result) {
    if (WIFEXITED(status)) result.exit_status = WEXITSTATUS(status);
    if (WIFSIGNALED(status)) result.signal = WTERMSIG(status);
}

void record_exit(pid_t child, run_result& result) {
    int status = 0;
    check(waitpid(child, &status, 0) == child, "waitpid");
    record_status(status, result);
}

bool wait_until(const std::function<bool()>& done) {
    const auto deadline = std::chrono::steady_clock::now() + RUN_DEADLINE;
    while (std::chrono::steady_clock::now() < deadline) {
        if (done()) return true;
    }
    return false;
}

bool readable_before_deadline(int fd) {
    pollfd ready = {fd, POLLIN, 0};
    return poll(&ready, 1, static_cast<int>(std::chrono::milliseconds(RUN_DEADLINE).count())) == 1;
}

const std::string& key_prompt() {
    static const std::string prompt = as_written("Press Y to continue, any other key to quit\n");
    return prompt;
}

// Reads the pipes that are open (not -1) to their end. A child that outlives
// the deadline is killed and the test fails, rather than hanging.
void read_to_end(pid_t child, int out, int err, run_result& result) {
    const auto deadline = std::chrono::steady_clock::now() + RUN_DEADLINE;
    std::vector<pollfd> fds;
    std::vector<std::string*> texts;
    std::vector<std::vector<std::string>*> pieces;
    if (out >= 0) {
        fds.push_back({out, POLLIN, 0});
        texts.push_back(&result.out);
        pieces.push_back(nullptr);
    }
    if (err >= 0 && err != out) {
        fds.push_back({err, POLLIN, 0});
        texts.push_back(&result.err);
        pieces.push_back(&result.err_writes);
    }
    while (!fds.empty()) {
        if (std::chrono::steady_clock::now() > deadline) {
            ADD_FAILURE() << "idgraft still running after the deadline; killed";
            kill(child, SIGKILL);
            return;
        }
        if (poll(fds.data(), fds.size(), 100) <= 0) continue;
        for (std::size_t i = fds.size(); i-- > 0;) {
            if (fds[i].revents != 0 && !read_some(fds[i].fd, *texts[i], pieces[i])) {
                fds.erase(fds.begin() + static_cast<std::ptrdiff_t>(i));
                texts.erase(texts.begin() + static_cast<std::ptrdiff_t>(i));
                pieces.erase(pieces.begin() + static_cast<std::ptrdiff_t>(i));
            }
        }
    }
}

// Reads `fd` into `into` until it ends with `ending`; false at the deadline
// or the end of file.
bool read_until(int fd, std::string& into, std::string_view ending) {
    while (!into.ends_with(ending)) {
        if (!readable_before_deadline(fd) || !read_some(fd, into)) return false;
    }
    return true;
}

}  // namespace

std::string driver_file(std::string_view field, std::size_t length) {
    std::string bytes(std::max(length, FIELD_OFFSET + FIELD_LENGTH), '\0');
    for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<char>((i * 37 + 11) & 0xFF);
    bytes.replace(FIELD_OFFSET, field.size(), field);
    bytes.resize(length);
    return bytes;
}

std::string field_of(const std::string& file_bytes) { return file_bytes.substr(FIELD_OFFSET, FIELD_LENGTH); }

void write_file(const std::filesystem::path& path, std::string_view bytes) {
    std::ofstream file(path, std::ios::binary | std::ios::trunc);
    file.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    check(file.good(), "write fixture");
}

std::string read_file(const std::filesystem::path& path) {
    std::ifstream file(path, std::ios::binary);
    std::ostringstream bytes;
    bytes << file.rdbuf();
    return bytes.str();
}

std::string as_written(std::string_view text) {
    std::string written;
    for (const char c : text) {
        if (c == '\n' && WINDOWS_BUILD) written += '\r';
        written += c;
    }
    return written;
}

std::string announcement(std::string_view shown_field) {
    return as_written("Setting serial number to " + std::string(shown_field) + "\n");
}

std::string overwrite_warning(std::string_view shown_field) {
    return as_written(
        "WARNING: the target file is NOT unserialized.\n"
        "It has the serial number " +
        std::string(shown_field) +
        "\n"
        "Press Y to continue, any other key to quit\n");
}

scoped_temp_dir::scoped_temp_dir() {
    std::string pattern = (std::filesystem::temp_directory_path() / "idgraft-test-XXXXXX").string();
    check(mkdtemp(pattern.data()) != nullptr, "mkdtemp");
    path_ = std::filesystem::canonical(pattern);
    using std::filesystem::perms;
    std::filesystem::permissions(
        path_, perms::owner_all | perms::group_read | perms::group_exec | perms::others_read | perms::others_exec);
}

scoped_temp_dir::~scoped_temp_dir() {
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
}

void give_to_unprivileged_user(const std::filesystem::path& path) {
    if (geteuid() == 0) check(chown(path.c_str(), UNPRIVILEGED_ID, UNPRIVILEGED_ID) == 0, "chown");
}

run_result run_idgraft(const run_options& options) {
    keep_standard_fds_open();
    signal(SIGPIPE, SIG_IGN);  // the child may end without reading its input
    pipe_fds in;
    int input = -1;
    if (options.input_file) {
        input = open(options.input_file->c_str(), O_RDONLY | O_CLOEXEC);
        check(input >= 0, "open input file");
    } else {
        in = make_pipe();
        input = in.read_end;
    }
    pipe_fds out = make_pipe();
    if (options.broken_output) close_fd(out.read_end);
    pipe_fds err = options.merge_output ? out : make_error_channel(options);

    const pid_t child = spawn_idgraft(options, {input, out.write_end, err.write_end});
    close_fd(input);
    close_fd(out.write_end);
    if (!options.merge_output) close_fd(err.write_end);

    run_result result;
    if (options.answer_after_prompt || options.during_question || options.signal_at_question) {
        if (!read_until(err.read_end, result.err, key_prompt())) ADD_FAILURE() << "no prompt: " << result.err;
        if (options.during_question) options.during_question();
        if (options.signal_at_question) kill(child, *options.signal_at_question);
        // Long enough for a read that does not wait to have failed.
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    if (in.write_end >= 0) {
        // Small enough for the pipe's buffer; a child that ends without
        // reading it makes the write fail, which is no fault of the test.
        [[maybe_unused]] const ssize_t written = write(in.write_end, options.input.data(), options.input.size());
        close_fd(in.write_end);
    }

    read_to_end(child, out.read_end, err.read_end, result);
    close_fd(out.read_end);
    if (!options.merge_output) close_fd(err.read_end);
    record_exit(child, result);
    return result;
}

bool pid_namespaces_can_be_made() {
    static const bool can_make = [] {
        const pid_t child = fork();
        check(child >= 0, "fork");
        if (child == 0) _exit(unshare(CLONE_NEWPID) == 0 ? 0 : 1);
        int status = 0;
        check(waitpid(child, &status, 0) == child, "waitpid");
        return WIFEXITED(status) && WEXITSTATUS(status) == 0;
    }();
    return can_make;
}

bool strace_can_trace() {
    // A strace that CMake did not find is "", which exec does not find either.
    static const bool can_trace = [] {
        const pid_t child = fork();
        check(child >= 0, "fork");
        if (child == 0) {
            const int null_device = open("/dev/null", O_RDWR);
            if (null_device == -1 || dup2(null_device, 1) == -1 || dup2(null_device, 2) == -1) _exit(126);
            execl(STRACE_PROGRAM, "strace", "-o", "/dev/null", "true", nullptr);
            _exit(127);
        }
        int status = 0;
        check(waitpid(child, &status, 0) == child, "waitpid");
        return WIFEXITED(status) && WEXITSTATUS(status) == 0;
    }();
    return can_trace;
}

std::vector<std::string> under_strace(std::vector<std::string> options) {
    std::vector<std::string> command = {STRACE_PROGRAM, "-qq"};
    command.insert(command.end(), options.begin(), options.end());
    // A sanitizer build's leak checker cannot run under a tracer.
    command.insert(command.end(), {"-E", "ASAN_OPTIONS=detect_leaks=0"});
    return command;
}

std::vector<std::string> fault_injection(const injected_fault& injected) {
    const std::string name(injected.call);
    std::vector<std::string> options = {
        "-o",
        "/dev/null",
        "-e",
        "trace=" + name,
        "-e",
        "inject=" + name + ":" + std::string(injected.fault) +
            ":when=" + std::to_string(injected.calls_that_succeed + 1) + (injected.then_every_call ? "+" : ""),
    };
    if (!injected.on.empty()) options.insert(options.end(), {"-P", injected.on.string()});
    return under_strace(options);
}

std::vector<std::string> trace_lines(const std::filesystem::path& trace) {
    std::vector<std::string> lines;
    std::istringstream text(read_file(trace));
    for (std::string line; std::getline(text, line);) lines.push_back(line);
    return lines;
}

std::vector<std::string> traced_calls(const std::filesystem::path& trace) {
    const std::vector<std::string> lines = trace_lines(trace);
    std::vector<std::string> calls(lines.size());
    std::transform(lines.begin(), lines.end(), calls.begin(), [](const std::string& line) {
        return line.substr(0, line.find('('));
    });
    return calls;
}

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

void terminal_session::wait_for_key_prompt() {
    wait_for_prompt();
    wait_for_key_input();
}

void terminal_session::wait_for_prompt() {
    const bool prompted = wait_until([&] {
        read_available_stderr(10);
        return err_text_.ends_with(key_prompt());
    });
    if (!prompted) ADD_FAILURE() << "no prompt; standard error so far: " << err_text_;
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
    const bool changed = wait_until([&] { return same_settings(settings(), wanted); });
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

bool same_settings(const termios& a, const termios& b) {
    return a.c_iflag == b.c_iflag && a.c_oflag == b.c_oflag && a.c_cflag == b.c_cflag && a.c_lflag == b.c_lflag &&
           std::memcmp(a.c_cc, b.c_cc, sizeof a.c_cc) == 0 && cfgetispeed(&a) == cfgetispeed(&b) &&
           cfgetospeed(&a) == cfgetospeed(&b);
}

}  // namespace idgraft_test
