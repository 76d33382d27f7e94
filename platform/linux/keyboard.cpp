// SPDX-License-Identifier: MIT
// The keyboard on Linux. For the key, a terminal on standard input is
// switched to non-canonical input without echo, and put back as it was
// whenever the run leaves it: when the key has come, when a signal ends the
// run, and when job control stops it.
//
// The signal handlers only take note. Outside the wait for input every
// handled signal is blocked; the wait unblocks them, and what they noted is
// acted on here, in the ordinary flow of the program, where it can neither
// nest nor race with itself. The stop signals are not caught: they stay
// blocked and pending, a signalfd ends the wait when one comes, and the
// run lets it through once the terminal is put back. So the kernel itself
// keeps the order of a stop and a continue: a continue that comes first
// discards the pending stop. Where no signalfd can be had (no descriptor
// left, or a filter that refuses the call), the stops are caught and noted
// like the rest, and a continue noted after a stop cancels it.
//
// A signal whose default action should end the run may not: the first
// process of a pid namespace (a container's, without an init of its own)
// never dies of a signal it has not caught. Such a run ends with the status
// a shell gives death by that signal.

// Where the C library's fortified ppoll would hand a 64-bit timeout to the
// 32-bit call, which reads it as zero (glibc 2.36 on 32-bit ARM).
#ifdef IDGRAFT_KEYBOARD_32_BIT_TIMES
#undef _TIME_BITS
#endif
#include <poll.h>
#include <signal.h>
#include <sys/signalfd.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdint>
#include <cstring>
#include <initializer_list>
#include <iterator>

#include "platform/keyboard.hpp"

namespace keyboard {
namespace {

// How long the rest of a multi-byte key may take to follow its first byte.
constexpr int REST_OF_KEY_TIMEOUT_MS = 100;
constexpr int NO_TIMEOUT = -1;

enum class signal_kind : std::uint8_t { terminating, stop, resume };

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

// The job-control signals that stop the run. SIGTTIN and SIGTTOU are what a
// run in the background gets when it reads from or changes the terminal.
constexpr int STOP_SIGNALS[] = {SIGTSTP, SIGTTIN, SIGTTOU};

// By signal number: set by the handler, cleared when acted on.
volatile std::sig_atomic_t noted[NSIG];
volatile std::sig_atomic_t any_noted = 0;

void note(int signal_number) {
    // As the kernel discards a pending stop when a continue comes.
    if (signal_number == SIGCONT) {
        for (const int stop : STOP_SIGNALS) noted[stop] = 0;
    }
    noted[signal_number] = 1;
    any_noted = 1;
}

// The status by which shells and container runtimes tell that a signal
// ended a process.
constexpr int ENDED_BY_SIGNAL_STATUS = 128;

// The signals caught and noted during the question (the terminating ones and
// SIGCONT, and the stops where they are caught), the stop signals let
// through once the terminal is put back, and the signal mask as the caller
// left it. Outside the wait all of them are blocked, and SIGTTOU too, so
// that the terminal can be put back from the background. The wait runs with
// the caller's mask, except that the stops stay blocked where a signalfd
// holds them, and a continue is always seen.
sigset_t handled_set;
sigset_t stop_set;
sigset_t callers_mask;
sigset_t waiting_mask;
struct sigaction previous_actions[NSIG];
// Readable while a stop signal is pending; -1 where the stops are caught.
int pending_stops = -1;

// Standard input is a terminal, and the run is at its question: the signals
// are handled.
bool input_is_terminal = false;
// The operator's settings, taken at the first switch made in the foreground,
// where they are the operator's own rather than those of a shell reading its
// next command.
termios saved_settings;
bool settings_saved = false;
// The key settings as idgraft applied them. Once the run has been stopped
// after the switch, the terminal is idgraft's only while it holds exactly
// these.
termios key_settings;
bool switch_made = false;
// A stop was let through, or a continue came, since the last switch: the
// shell may have owned the terminal meanwhile.
bool stopped_since_switch = false;

// Calls `visit(signal, kind)` for every signal the question handles, those
// that end the process first.
template <typename Visitor>
void for_each_handled_signal(Visitor visit) {
    for (const int number : TERMINATING_SIGNALS) visit(number, signal_kind::terminating);
#ifdef SIGRTMIN  // the real-time signals end the process too
    for (int number = SIGRTMIN; number <= SIGRTMAX && number < NSIG; ++number) visit(number, signal_kind::terminating);
#endif
    for (const int number : STOP_SIGNALS) visit(number, signal_kind::stop);
    visit(SIGCONT, signal_kind::resume);
}

sigset_t signal_set(std::initializer_list<int> numbers) {
    sigset_t set;
    sigemptyset(&set);
    for (const int number : numbers) sigaddset(&set, number);
    return set;
}

void set_action(int signal_number, void (*handler)(int)) {
    struct sigaction action = {};
    action.sa_handler = handler;
    action.sa_mask = handled_set;
    // No SA_RESTART: a noted signal ends the wait, which then acts on it.
    action.sa_flags = 0;
    sigaction(signal_number, &action, nullptr);
}

bool is_handled(int signal_number) { return sigismember(&handled_set, signal_number) == 1; }

// A signal inherited as ignored (nohup, a background job) stays ignored,
// and one whose disposition cannot be learnt is left as it is. SIGCONT is
// the exception: a continue happens whether or not it is ignored, and the
// run must see it to take up key input again.
void sort_signals() {
    sigemptyset(&handled_set);
    sigemptyset(&stop_set);
    for_each_handled_signal([](int number, signal_kind kind) {
        if (sigaction(number, nullptr, &previous_actions[number]) != 0) return;
        const bool ignored = previous_actions[number].sa_handler == SIG_IGN;
        if (kind == signal_kind::stop && !ignored) sigaddset(&stop_set, number);
        if (kind != signal_kind::stop && (!ignored || kind == signal_kind::resume)) sigaddset(&handled_set, number);
    });
}

// A SIGTSTP that the caller blocked stays blocked; SIGTTIN and SIGTTOU, which
// the terminal sends, stop the run all the same. Where no signalfd can be
// had, the stops are caught during the wait.
void handle_signals() {
    sort_signals();
    sigset_t blocked;
    sigorset(&blocked, &handled_set, &stop_set);
    sigaddset(&blocked, SIGTTOU);
    sigprocmask(SIG_BLOCK, &blocked, &callers_mask);
    if (sigismember(&callers_mask, SIGTSTP) == 1) sigdelset(&stop_set, SIGTSTP);
    pending_stops = signalfd(-1, &stop_set, SFD_NONBLOCK | SFD_CLOEXEC);
    sigset_t deliverable = callers_mask;
    for (const int number : {SIGCONT, SIGTTIN, SIGTTOU}) sigdelset(&deliverable, number);
    if (pending_stops == -1) {
        sigorset(&handled_set, &handled_set, &stop_set);
        waiting_mask = deliverable;
    } else {
        sigorset(&waiting_mask, &deliverable, &stop_set);
    }
    for_each_handled_signal([](int number, signal_kind) {
        if (is_handled(number)) set_action(number, note);
    });
}

void release_signals() {
    for_each_handled_signal([](int number, signal_kind) {
        if (is_handled(number)) sigaction(number, &previous_actions[number], nullptr);
    });
    if (pending_stops != -1) close(pending_stops);
    // What is still pending now meets the caller's dispositions.
    sigprocmask(SIG_SETMASK, &callers_mask, nullptr);
}

// A process group that is not the terminal's foreground group is stopped by
// SIGTTIN and SIGTTOU when it reads from or changes the terminal. A terminal
// that is not the controlling one has no foreground group: its reader is
// never in the background.
bool in_foreground() {
    const pid_t foreground = tcgetpgrp(STDIN_FILENO);
    return foreground == -1 || foreground == getpgrp();
}

// Field by field: the structures have padding that tcgetattr leaves alone.
bool same_settings(const termios& a, const termios& b) {
    return a.c_iflag == b.c_iflag && a.c_oflag == b.c_oflag && a.c_cflag == b.c_cflag && a.c_lflag == b.c_lflag &&
           std::memcmp(a.c_cc, b.c_cc, sizeof a.c_cc) == 0 && cfgetispeed(&a) == cfgetispeed(&b) &&
           cfgetospeed(&a) == cfgetospeed(&b);
}

// Once the run has stopped, the shell owns the terminal and may have set
// modes of its own; those are not idgraft's to change. A terminal whose
// settings cannot be read is taken to hold the ones idgraft applied, so that
// a switch made is always undone.
bool terminal_holds_key_settings() {
    if (!switch_made) return false;
    termios now{};
    return tcgetattr(STDIN_FILENO, &now) != 0 || same_settings(now, key_settings);
}

// A continue noted, or still pending: after SIGSTOP, a terminating signal
// and SIGCONT, only the terminating signal's handler may have run yet.
bool continue_came() {
    sigset_t pending;
    sigpending(&pending);
    return noted[SIGCONT] != 0 || sigismember(&pending, SIGCONT) == 1;
}

// The operator's settings as the terminal should get them back. Where the
// run has not been stopped since it switched, nobody but idgraft has had the
// terminal to set modes for: only what idgraft changed goes back, and what
// another program changed meanwhile (IUTF8, from a multiplexer or a
// remote-shell server) stays. Otherwise the terminal gets them back only
// while it holds idgraft's settings. False where it is left as it is.
bool settings_to_put_back(termios& wanted) {
    wanted = saved_settings;
    if (!switch_made) return false;
    termios now{};
    if (tcgetattr(STDIN_FILENO, &now) != 0) return true;
    if (stopped_since_switch || continue_came()) return same_settings(now, key_settings);
    constexpr auto KEY_MODES = static_cast<tcflag_t>(ICANON | ECHO);
    now.c_lflag = (now.c_lflag & ~KEY_MODES) | (saved_settings.c_lflag & KEY_MODES);
    now.c_cc[VMIN] = saved_settings.c_cc[VMIN];
    now.c_cc[VTIME] = saved_settings.c_cc[VTIME];
    wanted = now;
    return true;
}

// The one place that switches to key input. Keys typed so far are discarded
// first, whatever becomes of the switch, so that once the terminal reads
// single keys every key it delivers is the answer; where the switch fails,
// the key is read as the terminal delivers it.
void switch_to_key_input() {
    tcflush(STDIN_FILENO, TCIFLUSH);
    if (!settings_saved && tcgetattr(STDIN_FILENO, &saved_settings) == 0) settings_saved = true;
    if (!settings_saved) return;
    termios wanted = saved_settings;
    wanted.c_lflag &= ~static_cast<tcflag_t>(ICANON | ECHO);
    wanted.c_cc[VMIN] = 1;
    wanted.c_cc[VTIME] = 0;
    // What idgraft asks for is what counts as its own, not what a read-back
    // shows: a stop from elsewhere right after the switch lets the shell set
    // its own modes, which a read-back would take for idgraft's. Only the
    // line discipline's modes and MIN and TIME differ from the terminal's own
    // settings, and a terminal takes those as given. Recorded whatever
    // tcsetattr reports: it can fail after the change was made (glibc reads
    // the settings back inside it on some releases), and where nothing
    // changed the terminal never holds these.
    key_settings = wanted;
    switch_made = true;
    stopped_since_switch = false;
    // TCSANOW: TCSAFLUSH would also wait for output to drain, which never
    // ends while output is suspended (Ctrl-S).
    tcsetattr(STDIN_FILENO, TCSANOW, &wanted);
}

// The one place that puts the terminal back; also from the background, where
// SIGTTOU is blocked so that the change is made rather than the run stopped.
// Unread input goes first, so it is not echoed onto the shell's prompt; in
// the background it may be the shell's own, and stays.
void put_settings_back() {
    termios wanted;
    if (!settings_to_put_back(wanted)) return;
    if (in_foreground()) tcflush(STDIN_FILENO, TCIFLUSH);
    tcsetattr(STDIN_FILENO, TCSANOW, &wanted);
}

// Continued, or back from a stop: in the foreground the terminal reads single
// keys again unless it still does, and what was typed at the shell meanwhile
// is dropped. In the background it is the shell's, and left alone. True
// when it switched, and so discarded what was typed.
bool resume_key_input() {
    stopped_since_switch = true;
    if (!in_foreground() || terminal_holds_key_settings()) return false;
    switch_to_key_input();
    return true;
}

// Raises the signal at its default action, which is taken as the signal is
// unblocked, and catches it again.
void raise_at_default_action(int signal_number) {
    set_action(signal_number, SIG_DFL);
    kill(getpid(), signal_number);
    const sigset_t this_signal = signal_set({signal_number});
    sigprocmask(SIG_UNBLOCK, &this_signal, nullptr);
    sigprocmask(SIG_BLOCK, &this_signal, nullptr);
    set_action(signal_number, note);
}

// Puts the terminal back and lets the signal end the run: it dies of it, so
// that the caller sees how it ended, or, where the system keeps it from
// dying of it, ends with the status that says so.
[[noreturn]] void end_by_signal(int signal_number) {
    put_settings_back();
    raise_at_default_action(signal_number);
    _exit(ENDED_BY_SIGNAL_STATUS + signal_number);
}

// A stop noted where the stops are caught: the terminal is put back and the
// stop taken at its default action. The run stops then, unless its process
// group is orphaned, where the kernel discards it. True when key input was
// switched again afterwards, which discarded what was typed.
bool stop_as_noted(int signal_number) {
    put_settings_back();
    raise_at_default_action(signal_number);
    return resume_key_input();
}

// True when acting switched the terminal to key input again, and so
// discarded what was typed.
bool act_on_noted_signals() {
    if (any_noted == 0) return false;
    any_noted = 0;
    bool switched = false;
    for_each_handled_signal([&](int number, signal_kind kind) {
        if (noted[number] == 0) return;
        noted[number] = 0;
        if (kind == signal_kind::terminating) end_by_signal(number);
        if (kind == signal_kind::stop) switched = stop_as_noted(number) || switched;
        if (kind == signal_kind::resume) switched = resume_key_input() || switched;
    });
    return switched;
}

// Where the stops are caught, a pending one is noted in the next wait.
bool stop_is_pending() {
    if (pending_stops == -1) return false;
    sigset_t pending;
    sigpending(&pending);
    return std::any_of(std::begin(STOP_SIGNALS), std::end(STOP_SIGNALS), [&](int number) {
        return sigismember(&stop_set, number) == 1 && sigismember(&pending, number) == 1;
    });
}

// A stop signal is pending: the terminal is put back, and the stop let
// through. The run stops then, unless a continue has come meanwhile, which
// discards it, or its process group is orphaned (a run that leads its own
// session, as under script or ssh -t), where there is no shell to stop to
// and the kernel discards it too. True when it was pending.
bool stop_if_pending() {
    if (!stop_is_pending()) return false;
    put_settings_back();
    sigprocmask(SIG_UNBLOCK, &stop_set, nullptr);
    sigprocmask(SIG_BLOCK, &stop_set, nullptr);
    resume_key_input();
    return true;
}

// Makes `call` with the signal mask `mask`, and returns its result with its
// errno.
template <typename Call>
auto with_mask(const sigset_t& mask, Call call) {
    sigset_t outside;
    sigprocmask(SIG_SETMASK, &mask, &outside);
    const auto result = call();
    const int error = errno;
    sigprocmask(SIG_SETMASK, &outside, nullptr);
    errno = error;
    return result;
}

// Reads with the signal mask `mask`. A signal that came before is noted as
// the mask lets it through, and then nothing is read: it is acted on first,
// and the order of a continue and a key never depends on how the kernel
// schedules them.
ssize_t read_unless_noted(const sigset_t& mask, unsigned char* into, std::size_t count) {
    return with_mask(mask, [&]() -> ssize_t {
        if (any_noted != 0) {
            errno = EINTR;
            return -1;
        }
        return read(STDIN_FILENO, into, count);
    });
}

// From the background a read of no bytes raises SIGTTIN, which stops the run
// at its read there, as a read that waits would; a poll alone would wait
// unseen. The terminal is put back first. True when the run stopped, or a
// signal was noted meanwhile.
bool stopped_by_reading_in_background() {
    if (in_foreground()) return false;
    put_settings_back();
    sigset_t reading_mask = waiting_mask;
    sigdelset(&reading_mask, SIGTTIN);
    unsigned char nothing = 0;
    read_unless_noted(reading_mask, &nothing, 0);
    stopped_since_switch = true;
    return any_noted != 0;
}

// Waits until standard input can be read, a signal is noted or a stop is
// pending. Returns as ppoll does; the handled signals are unblocked only
// while it waits, so none can slip in unseen between a check and the wait.
int wait_for_input(int timeout_ms) {
    const timespec timeout = {timeout_ms / 1000, (timeout_ms % 1000) * 1000000L};
    const timespec* limit = timeout_ms == NO_TIMEOUT ? nullptr : &timeout;
    if (!input_is_terminal) {
        pollfd input = {STDIN_FILENO, POLLIN, 0};
        return ppoll(&input, 1, limit, nullptr);
    }
    pollfd inputs[] = {{STDIN_FILENO, POLLIN, 0}, {pending_stops, POLLIN, 0}};
    return ppoll(inputs, std::size(inputs), limit, &waiting_mask);
}

// True once a byte has been read into `byte`; false at the end of input, on
// a read error, or when nothing came within the timeout. Signals noted and
// stops pending meanwhile are acted on before each wait and each read.
bool read_byte(unsigned char& byte, int timeout_ms) {
    for (;;) {
        if (input_is_terminal) {
            act_on_noted_signals();
            if (stop_if_pending() || stopped_by_reading_in_background()) continue;
        }
        const int ready = wait_for_input(timeout_ms);
        if (ready == 0) return false;
        if (ready == -1) {
            if (errno == EINTR) continue;
            return false;
        }
        if (input_is_terminal && stop_is_pending()) continue;
        const ssize_t n = input_is_terminal ? read_unless_noted(waiting_mask, &byte, 1) : read(STDIN_FILENO, &byte, 1);
        // A signal noted as the byte came: where acting on it switches to key
        // input again, which discards what was typed, the byte goes too.
        if (n == 1) {
            if (act_on_noted_signals()) continue;
            return true;
        }
        if (n == 0) return false;
        // Interrupted; or someone else took the input first, or an earlier
        // program left it non-blocking: wait again.
        if (errno != EINTR && errno != EAGAIN && errno != EWOULDBLOCK) return false;
    }
}

void drop_rest_of_key() {
    unsigned char rest = 0;
    while (read_byte(rest, REST_OF_KEY_TIMEOUT_MS)) {
    }
}

}  // namespace

void begin_key_input() {
    input_is_terminal = isatty(STDIN_FILENO) != 0;
    if (!input_is_terminal) {
        return;  // not a terminal: there is no type-ahead to discard
    }
    handle_signals();
    // A run started in the background switches when it is brought to the
    // foreground.
    if (in_foreground()) switch_to_key_input();
}

int read_key() {
    unsigned char key = 0;
    if (!read_byte(key, NO_TIMEOUT)) {
        return NO_KEY;
    }
    if (input_is_terminal) {
        drop_rest_of_key();
    }
    return key;
}

void restore_terminal() {
    if (!input_is_terminal) {
        return;
    }
    act_on_noted_signals();  // noted during the last read
    put_settings_back();
    release_signals();
    input_is_terminal = false;
}

}  // namespace keyboard
