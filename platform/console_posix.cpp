// SPDX-License-Identifier: MIT
// The console on POSIX systems. For the key, a terminal on standard input is
// switched to non-canonical input without echo, and put back exactly as it
// was whenever the run leaves it: when the key has come, when a signal ends
// the run, and when job control stops it. A run continued in the foreground
// switches to key input again and goes on waiting.
#include <poll.h>
#include <signal.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstddef>
#include <iterator>

#include "platform/console.hpp"

namespace console {
namespace {

// How long the rest of a multi-byte key may take to follow its first byte.
constexpr int REST_OF_KEY_TIMEOUT_MS = 100;
constexpr int NO_TIMEOUT = -1;

void restore_and_die(int signal_number);
void restore_and_stop(int signal_number);
void resume_key_input(int signal_number);

struct handled_signal {
    int number;
    void (*handler)(int);
};

// The signals whose default action ends the process: the terminal is put
// back first. Left out are the faults (SIGSEGV and the like), which come from
// a bug and are the platform's to report, and SIGPIPE and SIGXFSZ, which the
// run ignores. ISIG stays on, so the break and quit keys still send theirs.
constexpr int TERMINATING_SIGNALS[] = {
    SIGHUP,
    SIGINT,
    SIGQUIT,
    SIGTERM,
    SIGUSR1,
    SIGUSR2,
    SIGALRM,
    SIGVTALRM,
    SIGPROF,
    SIGXCPU,
#ifdef SIGPOLL  // not on every system, nor are the next two
    SIGPOLL,
#endif
#ifdef SIGPWR
    SIGPWR,
#endif
#ifdef SIGSTKFLT
    SIGSTKFLT,
#endif
};

// The job-control signals that can be caught, and the one that continues.
constexpr handled_signal JOB_CONTROL_SIGNALS[] = {
    {SIGTSTP, restore_and_stop},
    {SIGTTIN, restore_and_stop},
    {SIGTTOU, restore_and_stop},
    {SIGCONT, resume_key_input},
};

termios saved_settings;
termios key_settings;
// Standard input is a terminal, and the run waits for its key.
volatile std::sig_atomic_t waiting_for_key = 0;
// The settings are taken once, in the foreground, where they are the
// operator's own rather than those of a shell reading its next command.
volatile std::sig_atomic_t settings_saved = 0;
volatile std::sig_atomic_t key_settings_applied = 0;

// Handlers run with every handled signal blocked, so they never interleave.
sigset_t handled_set;
// By signal number.
struct sigaction previous_actions[NSIG];

// Calls `visit(signal, handler)` for every handled signal.
template <typename Visitor>
void for_each_handled_signal(Visitor visit) {
    for (const int number : TERMINATING_SIGNALS) visit(number, restore_and_die);
    for (const handled_signal& s : JOB_CONTROL_SIGNALS) visit(s.number, s.handler);
#ifdef SIGRTMIN  // the real-time signals end the process too
    for (int number = SIGRTMIN; number <= SIGRTMAX && number < NSIG; ++number) visit(number, restore_and_die);
#endif
}

// A process group that is not the terminal's foreground group is stopped by
// SIGTTOU when it changes the terminal. A terminal that is not the
// controlling one has no foreground group: its reader is never in the
// background.
bool in_background() {
    const pid_t foreground = tcgetpgrp(STDIN_FILENO);
    return foreground != -1 && foreground != getpgrp();
}

void switch_to_key_input() {
    if (settings_saved == 0) {
        if (tcgetattr(STDIN_FILENO, &saved_settings) != 0) return;
        key_settings = saved_settings;
        key_settings.c_lflag &= ~static_cast<tcflag_t>(ICANON | ECHO);
        key_settings.c_cc[VMIN] = 1;
        key_settings.c_cc[VTIME] = 0;
        settings_saved = 1;
    }
    // Marked first: a signal that comes in between puts back settings that
    // are still the same, which does no harm.
    key_settings_applied = 1;
    // TCSAFLUSH discards what was typed before, in the same step, so no key
    // can slip in between the switch and the discard.
    tcsetattr(STDIN_FILENO, TCSAFLUSH, &key_settings);
}

// Also from the background, where the run may be when a signal ends it:
// with SIGTTOU blocked the change is made rather than the process stopped.
void put_settings_back() {
    if (key_settings_applied == 0) return;
    sigset_t stop_on_output;
    sigset_t previous;
    sigemptyset(&stop_on_output);
    sigaddset(&stop_on_output, SIGTTOU);
    sigprocmask(SIG_BLOCK, &stop_on_output, &previous);
    // Flushing drops what is still queued, so it is not echoed onto the prompt.
    tcsetattr(STDIN_FILENO, TCSAFLUSH, &saved_settings);
    sigprocmask(SIG_SETMASK, &previous, nullptr);
    key_settings_applied = 0;
}

void set_action(int signal_number, void (*handler)(int)) {
    struct sigaction action = {};
    action.sa_handler = handler;
    action.sa_mask = handled_set;
    // A read or poll that a stop interrupted goes on once the run continues.
    action.sa_flags = SA_RESTART;
    sigaction(signal_number, &action, nullptr);
}

// Restores, then dies of the same signal so the caller sees how the run ended.
void restore_and_die(int signal_number) {
    put_settings_back();
    std::signal(signal_number, SIG_DFL);
    std::raise(signal_number);  // delivered when the handler returns
}

// Restores, then stops as the signal's default action would, here inside the
// handler; the run goes on from here when it is continued.
void restore_and_stop(int signal_number) {
    const int saved_errno = errno;
    put_settings_back();
    set_action(signal_number, SIG_DFL);
    sigset_t this_signal;
    sigemptyset(&this_signal);
    sigaddset(&this_signal, signal_number);
    kill(getpid(), signal_number);
    sigprocmask(SIG_UNBLOCK, &this_signal, nullptr);  // stops here
    set_action(signal_number, restore_and_stop);
    errno = saved_errno;
}

// Continued, after a stop of any kind: in the foreground the terminal reads
// single keys again, and what was typed at the shell meanwhile is dropped. In
// the background it is the shell's, and left alone.
void resume_key_input(int /*signal_number*/) {
    const int saved_errno = errno;
    if (waiting_for_key != 0 && !in_background()) switch_to_key_input();
    errno = saved_errno;
}

void handle_signals() {
    sigemptyset(&handled_set);
    for_each_handled_signal([](int number, auto) { sigaddset(&handled_set, number); });
    for_each_handled_signal([](int number, void (*handler)(int)) {
        sigaction(number, nullptr, &previous_actions[number]);
        // A signal inherited as ignored (nohup, a background job) stays ignored.
        if (previous_actions[number].sa_handler != SIG_IGN) set_action(number, handler);
    });
}

void release_signals() {
    for_each_handled_signal([](int number, auto) { sigaction(number, &previous_actions[number], nullptr); });
}

// False on a timeout or a failed poll; a signal does not end the wait.
bool input_within(int timeout_ms) {
    pollfd input = {STDIN_FILENO, POLLIN, 0};
    int ready = 0;
    do {
        ready = poll(&input, 1, timeout_ms);
    } while (ready == -1 && errno == EINTR && timeout_ms == NO_TIMEOUT);
    return ready > 0;
}

// Waits for the byte also where an earlier program left standard input
// non-blocking. False at the end of input and on a read error.
bool read_byte(unsigned char& byte) {
    for (;;) {
        const ssize_t n = read(STDIN_FILENO, &byte, 1);
        if (n >= 0) return n == 1;
        if (errno == EAGAIN || errno == EWOULDBLOCK) {
            if (!input_within(NO_TIMEOUT)) return false;
        } else if (errno != EINTR) {
            return false;
        }
    }
}

void drop_rest_of_key() {
    char rest[32];
    while (input_within(REST_OF_KEY_TIMEOUT_MS) && read(STDIN_FILENO, rest, sizeof rest) > 0) {
    }
}

}  // namespace

void begin_key_input() {
    if (isatty(STDIN_FILENO) == 0) {
        return;  // not a terminal: there is no type-ahead to discard
    }
    handle_signals();
    waiting_for_key = 1;
    // A run started in the background switches when it is brought to the
    // foreground.
    if (!in_background()) switch_to_key_input();
}

int read_key() {
    unsigned char key = 0;
    if (!read_byte(key)) {
        return NO_KEY;
    }
    if (waiting_for_key != 0) {
        drop_rest_of_key();
    }
    return key;
}

void restore_terminal() {
    if (waiting_for_key == 0) {
        return;
    }
    waiting_for_key = 0;
    put_settings_back();
    release_signals();
}

}  // namespace console
