// The console on POSIX systems. For the key, a terminal on standard input is
// switched to non-canonical input without echo, then put back exactly as it
// was, also when a signal ends the run while it waits.
#include <fcntl.h>
#include <poll.h>
#include <termios.h>
#include <unistd.h>

#include <csignal>
#include <cstddef>
#include <iterator>

#include "platform/console.hpp"

namespace console {
namespace {

// How long the rest of a multi-byte key may take to follow its first byte.
constexpr int REST_OF_KEY_TIMEOUT_MS = 100;

// The signals whose default action ends the process. ISIG stays on, so the
// break and quit keys still send theirs.
constexpr int TERMINATING_SIGNALS[] = {SIGINT, SIGTERM, SIGHUP, SIGQUIT};

termios saved_settings;
bool terminal_changed = false;
struct sigaction previous_actions[std::size(TERMINATING_SIGNALS)];

void put_settings_back() {
    // Flushing drops what is still queued, so it is not echoed onto the prompt.
    tcsetattr(STDIN_FILENO, TCSAFLUSH, &saved_settings);
}

// Restores, then dies of the same signal so the caller sees how the run ended.
void restore_and_die(int signal_number) {
    put_settings_back();
    std::signal(signal_number, SIG_DFL);
    std::raise(signal_number);
}

void restore_terminal_on_signals() {
    struct sigaction restoring = {};
    restoring.sa_handler = restore_and_die;
    sigemptyset(&restoring.sa_mask);
    for (const int signal_number : TERMINATING_SIGNALS) {
        sigaddset(&restoring.sa_mask, signal_number);
    }
    for (std::size_t i = 0; i < std::size(TERMINATING_SIGNALS); ++i) {
        sigaction(TERMINATING_SIGNALS[i], nullptr, &previous_actions[i]);
        // A signal inherited as ignored (nohup, a background job) stays ignored.
        if (previous_actions[i].sa_handler != SIG_IGN) {
            sigaction(TERMINATING_SIGNALS[i], &restoring, nullptr);
        }
    }
}

void release_signals() {
    for (std::size_t i = 0; i < std::size(TERMINATING_SIGNALS); ++i) {
        sigaction(TERMINATING_SIGNALS[i], &previous_actions[i], nullptr);
    }
}

bool key_waiting_within(int timeout_ms) {
    pollfd input = {STDIN_FILENO, POLLIN, 0};
    return poll(&input, 1, timeout_ms) > 0;
}

void drop_rest_of_key() {
    char rest[32];
    while (key_waiting_within(REST_OF_KEY_TIMEOUT_MS) && read(STDIN_FILENO, rest, sizeof rest) > 0) {
    }
}

}  // namespace

void keep_standard_streams_open() {
    // One call for all three: poll marks a closed descriptor POLLNVAL.
    pollfd streams[] = {{STDIN_FILENO, 0, 0}, {STDOUT_FILENO, 0, 0}, {STDERR_FILENO, 0, 0}};
    poll(streams, std::size(streams), 0);
    for (const pollfd& stream : streams) {
        // open takes the lowest free number; lower ones are filled first. The
        // descriptor stays open for the whole run, so its number is not kept.
        if ((stream.revents & POLLNVAL) != 0) {
            // cppcheck-suppress leakReturnValNotUsed
            open("/dev/null", O_RDWR);
        }
    }
}

void begin_key_input() {
    if (tcgetattr(STDIN_FILENO, &saved_settings) != 0) {
        return;  // not a terminal: there is no type-ahead to discard
    }
    restore_terminal_on_signals();
    termios key_settings = saved_settings;
    key_settings.c_lflag &= ~static_cast<tcflag_t>(ICANON | ECHO);
    key_settings.c_cc[VMIN] = 1;
    key_settings.c_cc[VTIME] = 0;
    terminal_changed = true;
    // Switching with TCSAFLUSH discards the type-ahead in the same step, so no
    // key can slip in between the switch and the discard.
    tcsetattr(STDIN_FILENO, TCSAFLUSH, &key_settings);
}

int read_key() {
    unsigned char key = 0;
    if (read(STDIN_FILENO, &key, 1) != 1) {
        return NO_KEY;
    }
    if (terminal_changed) {
        drop_rest_of_key();
    }
    return key;
}

void restore_terminal() {
    if (!terminal_changed) {
        return;
    }
    put_settings_back();
    terminal_changed = false;
    release_signals();
}

}  // namespace console
