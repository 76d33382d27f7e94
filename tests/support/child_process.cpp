// SPDX-License-Identifier: MIT
// Starting idgraft as a child with the conditions a case asks for, and
// reading what it writes until it ends.
#include "support/child_process.hpp"

#include <fcntl.h>
#include <grp.h>
#include <poll.h>
#include <sched.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <system_error>
#include <thread>

// POSIX leaves its declaration to the program.
extern char** environ;  // NOLINT(readability-redundant-declaration)

namespace idgraft_test {
namespace support {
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

}  // namespace

[[noreturn]] void fail_setup(const char* what) { throw std::system_error(errno, std::generic_category(), what); }

void check(bool ok, const char* what) {
    if (!ok) fail_setup(what);
}

void keep_standard_fds_open() {
    for (int fd = 0; fd <= 2; ++fd) {
        if (fcntl(fd, F_GETFD) != -1) continue;
        const int opened = open("/dev/null", O_RDWR);
        check(opened == fd, "open /dev/null");
    }
}

pipe_fds make_pipe() {
    int fds[2];
    check(pipe2(fds, O_CLOEXEC) == 0, "pipe2");
    return {fds[0], fds[1]};
}

namespace {

// Each write arrives as one message, however the reader reads.
pipe_fds make_write_keeping_socket() {
    int fds[2];
    check(socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, fds) == 0, "socketpair");
    return {fds[0], fds[1]};
}

pipe_fds make_error_channel(const run_options& options) {
    return options.error_writes_apart ? make_write_keeping_socket() : make_pipe();
}

}  // namespace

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

bool read_some(int fd, std::string& into, std::vector<std::string>* pieces) {
    char buffer[1 << 16];
    const ssize_t n = read(fd, buffer, sizeof buffer);
    if (n <= 0) return false;
    into.append(buffer, static_cast<std::size_t>(n));
    if (pieces != nullptr) pieces->emplace_back(buffer, static_cast<std::size_t>(n));
    return true;
}

namespace {

std::vector<char*> pointers_to(std::vector<std::string>& strings) {
    std::vector<char*> pointers(strings.size() + 1, nullptr);  // ends in a null pointer, as exec wants
    // cppcheck-suppress constParameterReference ; exec wants char*, which only a non-const string gives
    std::transform(strings.begin(), strings.end(), pointers.begin(), [](std::string& s) { return s.data(); });
    return pointers;
}

}  // namespace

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

void join_the_case(const std::filesystem::path& log) {
    prctl(PR_SET_PDEATHSIG, SIGKILL);
    const int output = open(log.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (output == -1 || dup2(output, 1) == -1 || dup2(output, 2) == -1) _exit(126);
}

pid_t start_program(const std::vector<std::string>& argv, const std::filesystem::path& log) {
    std::vector<std::string> args = argv;
    const std::vector<char*> pointers = pointers_to(args);
    const char* path = getenv("PATH");
    const std::string search = std::string(path != nullptr ? path : "/usr/bin:/bin") + ":/usr/sbin:/sbin";
    const pid_t child = fork();
    check(child >= 0, "fork");
    if (child == 0) {
        join_the_case(log);
        setenv("PATH", search.c_str(), 1);
        execvp(pointers[0], pointers.data());
        _exit(127);
    }
    return child;
}

int run_program(const std::vector<std::string>& argv, const std::filesystem::path& log) {
    const pid_t child = start_program(argv, log);
    int status = 0;
    check(waitpid(child, &status, 0) == child, "waitpid");
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

pid_t fork_for_idgraft(const run_options& options, const std::function<void(const child_command&)>& in_child) {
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

namespace {

pid_t spawn_idgraft(const run_options& options, const child_stdio& stdio) {
    return fork_for_idgraft(options, [&](const child_command& command) {
        if (options.new_session && setsid() == -1) _exit(126);
        exec_in_child(options, stdio, command);
    });
}

}  // namespace

void record_status(int status, run_result& result) {
    if (WIFEXITED(status)) result.exit_status = WEXITSTATUS(status);
    if (WIFSIGNALED(status)) result.signal = WTERMSIG(status);
}

void record_exit(pid_t child, run_result& result) {
    int status = 0;
    rusage usage{};
    check(wait4(child, &status, 0, &usage) == child, "wait4");
    record_status(status, result);
    const auto time = [](const timeval& t) {
        return std::chrono::seconds(t.tv_sec) + std::chrono::microseconds(t.tv_usec);
    };
    result.processor_time =
        std::chrono::duration_cast<std::chrono::milliseconds>(time(usage.ru_utime) + time(usage.ru_stime));
}

// A moment between checks, so that on a machine of few processors the
// check does not take the time idgraft needs to get there.
bool wait_until(const std::function<bool()>& done) {
    constexpr std::chrono::milliseconds BETWEEN_CHECKS{1};
    const auto deadline = std::chrono::steady_clock::now() + RUN_DEADLINE;
    while (std::chrono::steady_clock::now() < deadline) {
        if (done()) return true;
        std::this_thread::sleep_for(BETWEEN_CHECKS);
    }
    return false;
}

bool readable_before_deadline(int fd) {
    pollfd ready = {fd, POLLIN, 0};
    return poll(&ready, 1, static_cast<int>(std::chrono::milliseconds(RUN_DEADLINE).count())) == 1;
}

const std::string& key_prompt() {
    static const std::string prompt = key_prompt_line();
    return prompt;
}

namespace {

// The whole lines of `err` that idgraft wrote: the notes of a tracer that
// runs it (strace's, on the paths it was told to follow) are left out.
std::size_t lines_from_idgraft(std::string_view err) {
    const std::string tracer_note = std::string(STRACE_PROGRAM) + ": ";
    std::size_t lines = 0;
    for (std::size_t start = 0, end = 0; (end = err.find('\n', start)) != std::string_view::npos; start = end + 1) {
        if (std::string_view(STRACE_PROGRAM).empty() || !err.substr(start).starts_with(tracer_note)) ++lines;
    }
    return lines;
}

}  // namespace

question_so_far judge_question(std::string_view err) {
    if (err.ends_with(key_prompt())) return question_so_far::shown;
    static const std::size_t question_lines = lines_from_idgraft(overwrite_warning(""));
    return lines_from_idgraft(err) >= question_lines ? question_so_far::wrong : question_so_far::not_yet;
}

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

bool read_question(int fd, std::string& into) {
    for (;;) {
        const question_so_far judged = judge_question(into);
        if (judged != question_so_far::not_yet) return judged == question_so_far::shown;
        if (!readable_before_deadline(fd) || !read_some(fd, into)) return false;
    }
}

}  // namespace support

using namespace support;

namespace {

// Non-blocking, and full to the last byte that the pipe takes.
void fill_nonblocking(int pipe_write_end) {
    check(fcntl(pipe_write_end, F_SETFL, O_NONBLOCK) == 0, "fcntl O_NONBLOCK");
    const std::string nul_bytes(4096, '\0');
    for (std::size_t chunk = nul_bytes.size(); chunk > 0; chunk /= 2) {
        while (write(pipe_write_end, nul_bytes.data(), chunk) > 0) {
        }
        check(errno == EAGAIN, "fill the pipe");
    }
}

}  // namespace

std::string after_filling(std::string_view text) {
    const std::size_t first = text.find_first_not_of('\0');
    return std::string(first == std::string_view::npos ? "" : text.substr(first));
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
    for (const int fd : options.full_nonblocking_outputs) fill_nonblocking(fd == 1 ? out.write_end : err.write_end);

    const pid_t child = spawn_idgraft(options, {input, out.write_end, err.write_end});
    close_fd(input);
    close_fd(out.write_end);
    if (!options.merge_output) close_fd(err.write_end);
    if (!options.full_nonblocking_outputs.empty()) std::this_thread::sleep_for(SLOW_READER);

    run_result result;
    if (options.answer_after_prompt || options.during_question || options.signal_at_question) {
        if (!read_question(err.read_end, result.err)) ADD_FAILURE() << "no prompt; standard error: " << result.err;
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

}  // namespace idgraft_test
