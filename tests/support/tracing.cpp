// SPDX-License-Identifier: MIT
// idgraft under strace: faults injected, calls recorded.
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <sstream>

#include "support/child_process.hpp"
#include "test_support.hpp"

namespace idgraft_test {

using support::check;

// Runs strace once on `true` and keeps the answer for the rest of the process. Running it, rather
// than looking for the file, also catches a system where strace exists but may not trace.
bool strace_can_trace() {
    // A strace that CMake did not find is "", which exec does not find either.
    static const bool can_trace = [] {
        const pid_t child = fork();
        check(child >= 0, "fork");
        if (child == 0) {
            const int null_device = open("/dev/null", O_RDWR);
            if (null_device == -1 || dup2(null_device, 1) == -1 || dup2(null_device, 2) == -1) _exit(126);
            execl(STRACE_PROGRAM, "strace", "-o", "/dev/null", "true", nullptr);
            // Reached only if exec failed; _exit keeps the forked copy from running on as a second
            // test process.
            _exit(127);
        }
        int status = 0;
        check(waitpid(child, &status, 0) == child, "waitpid");
        return WIFEXITED(status) && WEXITSTATUS(status) == 0;
    }();
    return can_trace;
}

// The result ends in options, so the command to trace has to be appended after it.
std::vector<std::string> under_strace(std::vector<std::string> options) {
    std::vector<std::string> command = {STRACE_PROGRAM, "-qq"};
    command.insert(command.end(), options.begin(), options.end());
    // A sanitizer build's leak checker cannot run under a tracer.
    command.insert(command.end(), {"-E", "ASAN_OPTIONS=detect_leaks=0"});
    return command;
}

// strace counts calls from 1, hence the + 1: with call "ioctl" and calls_that_succeed 3, the fault
// starts at when=4, and then_every_call makes it when=4+, the fourth and all later ones.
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

// Gives one entry per line, in order: "read(0, ...) = 1" becomes "read", and a line without a
// parenthesis is kept whole.
std::vector<std::string> traced_calls(const std::filesystem::path& trace) {
    const std::vector<std::string> lines = trace_lines(trace);
    std::vector<std::string> calls(lines.size());
    std::transform(lines.begin(), lines.end(), calls.begin(), [](const std::string& line) {
        return line.substr(0, line.find('('));
    });
    return calls;
}

}  // namespace idgraft_test
