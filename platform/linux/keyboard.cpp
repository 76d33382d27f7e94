// SPDX-License-Identifier: MIT
// The keyboard on Linux. For the key, a terminal on standard input is
// switched to non-canonical input without echo, and put back as it was
// whenever the run leaves it: when the key has come, when a signal ends the
// run, and when job control stops it.
//
// The signal handlers only take note. Outside the wait for input every
// handled signal is blocked; the wait unblocks them, and what they noted is
// acted on here, in the ordinary flow of the program, where it can neither
// nest nor race with itself. The stop signals are never caught: they stay
// blocked and pending, the wait ends when one comes, and the run lets it
// through once the terminal is put back. So the kernel itself keeps the
// order of a stop and a continue: a continue that comes first discards the
// pending stop, however soon it follows. A signalfd ends the wait when a
// stop comes; where none can be had (no descriptor left, or a filter that
// refuses the call), the wait wakes every few milliseconds to look at the
// pending signals instead.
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

// Where no signalfd tells of a stop, how often the wait looks for one.
constexpr int STOP_CHECK_MS = 10;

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

// The status by which shells and container runtimes tell that a signal
// ended a process.
constexpr int ENDED_BY_SIGNAL_STATUS = 128;

// All that the handler touches. By signal number: set by the handler,
// cleared when acted on.
volatile std::sig_atomic_t noted[NSIG];
volatile std::sig_atomic_t any_noted = 0;

void note(int signal_number) {
    noted[signal_number] = 1;
    any_noted = 1;
}

// Calls `visit(signal, kind)` for every signal the question handles, those
// that end the process first: of signals noted together, a continue acted
// on first would take the terminal back for key input, discarding what was
// typed and the modes set while the run was stopped, only for the end to
// put the operator's settings over them.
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

// A continue noted, or still pending: after SIGSTOP, a terminating signal
// and SIGCONT, only the terminating signal's handler may have run yet.
bool continue_came() {
    sigset_t pending;
    sigpending(&pending);
    return noted[SIGCONT] != 0 || sigismember(&pending, SIGCONT) == 1;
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

// The signals of the question: those caught and noted (the terminating
// ones and SIGCONT), the stop signals let through once the terminal is put
// back, and the signal mask and dispositions as the caller left them.
// Outside the wait all of them are blocked, and SIGTTOU too, so that the
// terminal can be put back from the background. The wait runs with the
// caller's mask, except that the stops stay blocked, and a continue is
// always seen.
class question_signals {
public:
    // A SIGTSTP that the caller blocked stays blocked; SIGTTIN and SIGTTOU,
    // which the terminal sends, stop the run all the same.
    void take_over() {
        choose_handled_signals();
        sigset_t blocked;
        sigorset(&blocked, &handled_, &stops_);
        sigaddset(&blocked, SIGTTOU);
        sigprocmask(SIG_BLOCK, &blocked, &callers_mask_);
        if (sigismember(&callers_mask_, SIGTSTP) == 1) sigdelset(&stops_, SIGTSTP);
        pending_stops_ = signalfd(-1, &stops_, SFD_NONBLOCK | SFD_CLOEXEC);
        sigset_t deliverable = callers_mask_;
        for (const int number : {SIGCONT, SIGTTIN, SIGTTOU}) sigdelset(&deliverable, number);
        sigorset(&waiting_mask_, &deliverable, &stops_);
        for_each_handled_signal([this](int number, signal_kind) {
            if (is_handled(number)) set_action(number, note);
        });
    }

    void give_back() {
        for_each_handled_signal([this](int number, signal_kind) {
            if (is_handled(number)) sigaction(number, &previous_actions_[number], nullptr);
        });
        if (pending_stops_ != -1) close(pending_stops_);
        // What is still pending now meets the caller's dispositions.
        sigprocmask(SIG_SETMASK, &callers_mask_, nullptr);
    }

    // Raises the signal at its default action, which is taken as the signal
    // is unblocked, and catches it again.
    void raise_at_default_action(int signal_number) const {
        set_action(signal_number, SIG_DFL);
        kill(getpid(), signal_number);
        const sigset_t this_signal = signal_set({signal_number});
        sigprocmask(SIG_UNBLOCK, &this_signal, nullptr);
        sigprocmask(SIG_BLOCK, &this_signal, nullptr);
        set_action(signal_number, note);
    }

    bool stop_is_pending() const {
        sigset_t pending;
        sigpending(&pending);
        return std::any_of(std::begin(STOP_SIGNALS), std::end(STOP_SIGNALS), [&](int number) {
            return sigismember(&stops_, number) == 1 && sigismember(&pending, number) == 1;
        });
    }

    // The run stops then, unless a continue has come meanwhile, which
    // discards the stop, or its process group is orphaned.
    void let_pending_stops_through() const {
        sigprocmask(SIG_UNBLOCK, &stops_, nullptr);
        sigprocmask(SIG_BLOCK, &stops_, nullptr);
    }

    const sigset_t& waiting_mask() const { return waiting_mask_; }
    // Readable while a stop signal is pending; -1 where no signalfd could
    // be had. Set by take_over().
    int pending_stops() const { return pending_stops_; }

private:
    // A signal inherited as ignored (nohup, a background job) stays ignored,
    // and one whose disposition cannot be learnt is left as it is. SIGCONT is
    // the exception: a continue happens whether or not it is ignored, and the
    // run must see it to take up key input again.
    void choose_handled_signals() {
        sigemptyset(&handled_);
        sigemptyset(&stops_);
        for_each_handled_signal([this](int number, signal_kind kind) {
            if (sigaction(number, nullptr, &previous_actions_[number]) != 0) return;
            const bool ignored = previous_actions_[number].sa_handler == SIG_IGN;
            if (kind == signal_kind::stop && !ignored) sigaddset(&stops_, number);
            if (kind != signal_kind::stop && (!ignored || kind == signal_kind::resume)) sigaddset(&handled_, number);
        });
    }

    void set_action(int signal_number, void (*handler)(int)) const {
        struct sigaction action = {};
        action.sa_handler = handler;
        action.sa_mask = handled_;
        // No SA_RESTART: a noted signal ends the wait, which then acts on it.
        action.sa_flags = 0;
        sigaction(signal_number, &action, nullptr);
    }

    bool is_handled(int signal_number) const { return sigismember(&handled_, signal_number) == 1; }

    sigset_t handled_{};
    sigset_t stops_{};
    sigset_t callers_mask_{};
    sigset_t waiting_mask_{};
    struct sigaction previous_actions_[NSIG] = {};
    // Zero, standard input's descriptor, until take_over() sets it, and not
    // read before: all the question's state starts as zero bytes, so that it
    // takes no room in the program file.
    int pending_stops_ = 0;
};

// The terminal's settings: the operator's, to put back, and the key input's
// as idgraft applied them.
class terminal_settings {
public:
    // The one place that switches to key input. Keys typed so far are
    // discarded first, whatever becomes of the switch, so that once the
    // terminal reads single keys every key it delivers is the answer; where
    // the switch fails, the key is read as the terminal delivers it.
    void switch_to_key_input() {
        tcflush(STDIN_FILENO, TCIFLUSH);
        if (!saved_ && tcgetattr(STDIN_FILENO, &operators_) == 0) saved_ = true;
        if (!saved_) return;
        termios wanted = operators_;
        wanted.c_lflag &= ~static_cast<tcflag_t>(ICANON | ECHO);
        wanted.c_cc[VMIN] = 1;
        wanted.c_cc[VTIME] = 0;
        // What idgraft asks for is what counts as its own, not what a
        // read-back shows: a stop from elsewhere right after the switch lets
        // the shell set its own modes, which a read-back would take for
        // idgraft's. Only the line discipline's modes and MIN and TIME differ
        // from the terminal's own settings, and a terminal takes those as
        // given. Recorded whatever tcsetattr reports: it can fail after the
        // change was made (glibc reads the settings back inside it on some
        // releases), and where nothing changed the terminal never holds
        // these.
        key_input_ = wanted;
        switch_made_ = true;
        stopped_since_switch_ = false;
        // TCSANOW: TCSAFLUSH would also wait for output to drain, which never
        // ends while output is suspended (Ctrl-S).
        tcsetattr(STDIN_FILENO, TCSANOW, &wanted);
    }

    // Puts the terminal back, for every way out of key input; also from the
    // background, where SIGTTOU is blocked so that the change is made rather
    // than the run stopped. Unread input goes first, so it is not echoed onto
    // the shell's prompt; in the background it may be the shell's own, and
    // stays.
    void put_back() const {
        termios wanted;
        if (!to_put_back(wanted)) return;
        if (in_foreground()) tcflush(STDIN_FILENO, TCIFLUSH);
        tcsetattr(STDIN_FILENO, TCSANOW, &wanted);
    }

    // Once the run has stopped, the shell owns the terminal and may have set
    // modes of its own; those are not idgraft's to change. A terminal whose
    // settings cannot be read is taken to hold the ones idgraft applied, so
    // that a switch made is always undone.
    bool holds_key_input() const {
        if (!switch_made_) return false;
        termios now{};
        return tcgetattr(STDIN_FILENO, &now) != 0 || same_settings(now, key_input_);
    }

    // A stop was let through, or a continue came: the shell may have owned
    // the terminal meanwhile.
    void note_stop() { stopped_since_switch_ = true; }
    // The terminal holds exactly idgraft's settings again: whoever had it
    // meanwhile, it is the run's own once more.
    void own_again() { stopped_since_switch_ = false; }

private:
    // The operator's settings as the terminal should get them back. Where
    // the run is in the foreground and has not been stopped since it
    // switched, nobody but idgraft has had the terminal to set modes for:
    // only what idgraft changed goes back, and what another program changed
    // meanwhile (IUTF8, from a multiplexer or a remote-shell server) stays.
    // Otherwise (stopped, or in the background, where a shell may be
    // editing its next command in modes of its own) the terminal gets them
    // back only while it holds idgraft's settings. False where it is left as
    // it is.
    bool to_put_back(termios& wanted) const {
        wanted = operators_;
        if (!switch_made_) return false;
        termios now{};
        if (tcgetattr(STDIN_FILENO, &now) != 0) return true;
        if (stopped_since_switch_ || continue_came() || !in_foreground()) return same_settings(now, key_input_);
        constexpr auto KEY_MODES = static_cast<tcflag_t>(ICANON | ECHO);
        now.c_lflag = (now.c_lflag & ~KEY_MODES) | (operators_.c_lflag & KEY_MODES);
        now.c_cc[VMIN] = operators_.c_cc[VMIN];
        now.c_cc[VTIME] = operators_.c_cc[VTIME];
        wanted = now;
        return true;
    }

    // Taken at the first switch made in the foreground, where they are the
    // operator's own rather than those of a shell reading its next command.
    termios operators_{};
    bool saved_ = false;
    // Once the run has been stopped after the switch, the terminal is
    // idgraft's only while it holds exactly these.
    termios key_input_{};
    bool switch_made_ = false;
    bool stopped_since_switch_ = false;
};

// The ways the run leaves key input, each of which puts the terminal back:
// the answer has come; a signal ends the run; a stop is let through; a read
// from the background stops the run.
enum class way_out : std::uint8_t { answered, ended_by_signal, stop_let_through, read_from_the_background };

// What one step of a read came to: on to the next step, or the read starts
// over from the first, or it ends with a byte or without one.
enum class step : std::uint8_t { next, restart, byte_read, no_byte };

// The question, from begin_key_input() to restore_terminal(). Where standard
// input is no terminal, it reads the byte and handles no signal.
class question {
public:
    void begin() {
        input_is_terminal_ = isatty(STDIN_FILENO) != 0;
        if (!input_is_terminal_) return;  // not a terminal: there is no type-ahead to discard
        signals_.take_over();
        // A run started in the background switches when it is brought to the
        // foreground.
        if (in_foreground()) terminal_.switch_to_key_input();
    }

    // The key's first byte is waited for; the rest of its bytes, on a
    // terminal, only a moment each and dropped. One loop for both keeps one
    // copy of the read, with all it inlines, in the program.
    int read_key() {
        int key = NO_KEY;
        unsigned char byte = 0;
        for (int timeout_ms = NO_TIMEOUT; read_byte(byte, timeout_ms); timeout_ms = REST_OF_KEY_TIMEOUT_MS) {
            if (key == NO_KEY) key = byte;
            if (!input_is_terminal_) break;
        }
        return key;
    }

    void restore() {
        if (!input_is_terminal_) return;
        act_on_noted_signals();  // noted during the last read
        leave_key_input(way_out::answered);
        input_is_terminal_ = false;
    }

private:
    // The one way out of key input: the terminal is put back first, and then
    // the run goes where `way` leads. `signal_number` is the one that ends
    // the run.
    void leave_key_input(way_out way, int signal_number = 0) {
        terminal_.put_back();
        switch (way) {
            case way_out::answered: signals_.give_back(); return;
            case way_out::ended_by_signal:
                // It dies of it, so that the caller sees how it ended, or,
                // where the system keeps it from dying of it, ends with the
                // status that says so.
                signals_.raise_at_default_action(signal_number);
                _exit(ENDED_BY_SIGNAL_STATUS + signal_number);
            case way_out::stop_let_through: signals_.let_pending_stops_through(); return;
            case way_out::read_from_the_background: stop_at_read_from_the_background(); return;
        }
    }

    // True once a byte has been read into `byte`; false at the end of input,
    // on a read error, or when nothing came within the timeout.
    bool read_byte(unsigned char& byte, int timeout_ms) {
        for (;;) {
            step outcome = act_before_waiting();
            if (outcome == step::next) outcome = wait_for_input(timeout_ms);
            if (outcome == step::next) outcome = read_one(byte);
            if (outcome != step::restart) return outcome == step::byte_read;
        }
    }

    // Signals noted and stops pending are acted on before each wait; the
    // read starts again where the run stopped meanwhile.
    step act_before_waiting() {
        if (!input_is_terminal_) return step::next;
        act_on_noted_signals();
        return stop_if_pending() || stopped_by_reading_in_background() ? step::restart : step::next;
    }

    // Waits until standard input can be read, or at a terminal until a
    // signal is noted or a stop is pending; the handled signals are unblocked
    // only while it waits, so none can slip in unseen between a check and
    // the wait. A stop that ended the wait is let through before anything is
    // read. Where no signalfd tells of a stop, the wait wakes every
    // STOP_CHECK_MS to look for one, and goes on until the timeout.
    step wait_for_input(int timeout_ms) {
        if (!input_is_terminal_) {
            pollfd input = {STDIN_FILENO, POLLIN, 0};
            return after_wait(poll_for(&input, 1, timeout_ms, nullptr));
        }
        pollfd inputs[] = {{STDIN_FILENO, POLLIN, 0}, {signals_.pending_stops(), POLLIN, 0}};
        const bool stops_tell = signals_.pending_stops() != -1;
        for (int left_ms = timeout_ms;;) {
            const int wait_ms = stops_tell ? left_ms : until_next_stop_check(left_ms);
            const int ready = poll_for(inputs, std::size(inputs), wait_ms, &signals_.waiting_mask());
            if (signals_.stop_is_pending()) return step::restart;
            if (ready != 0) return after_wait(ready);
            if (left_ms == NO_TIMEOUT) continue;
            left_ms -= wait_ms;
            if (left_ms <= 0) return step::no_byte;
        }
    }

    static int poll_for(pollfd* inputs, nfds_t count, int timeout_ms, const sigset_t* mask) {
        const timespec timeout = {timeout_ms / 1000, (timeout_ms % 1000) * 1000000L};
        return ppoll(inputs, count, timeout_ms == NO_TIMEOUT ? nullptr : &timeout, mask);
    }

    static step after_wait(int ready) {
        if (ready == 0) return step::no_byte;
        if (ready == -1) return errno == EINTR ? step::restart : step::no_byte;
        return step::next;
    }

    static int until_next_stop_check(int left_ms) {
        return left_ms == NO_TIMEOUT ? STOP_CHECK_MS : std::min(left_ms, STOP_CHECK_MS);
    }

    step read_one(unsigned char& byte) {
        const ssize_t n =
            input_is_terminal_ ? read_unless_noted(signals_.waiting_mask(), &byte, 1) : read(STDIN_FILENO, &byte, 1);
        // A signal noted as the byte came: where acting on it switches to key
        // input again, which discards what was typed, the byte goes too.
        if (n == 1) return act_on_noted_signals() ? step::restart : step::byte_read;
        if (n == 0) return step::no_byte;
        // Interrupted; or someone else took the input first, or an earlier
        // program left it non-blocking: wait again.
        return errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK ? step::restart : step::no_byte;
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
            if (kind == signal_kind::terminating) leave_key_input(way_out::ended_by_signal, number);
            if (kind == signal_kind::resume) switched = resume_key_input() || switched;
        });
        return switched;
    }

    // A stop signal is pending: the terminal is put back, and the stop let
    // through. The run stops then, unless a continue has come meanwhile,
    // which discards it, or its process group is orphaned (a run that leads
    // its own session, as under script or ssh -t), where there is no shell
    // to stop to and the kernel discards it too. True when it was pending.
    bool stop_if_pending() {
        if (!signals_.stop_is_pending()) return false;
        leave_key_input(way_out::stop_let_through);
        resume_key_input();
        return true;
    }

    // Continued, or back from a stop: a terminal that holds exactly
    // idgraft's settings is the run's own again, whether the run switched
    // back before the continue was noted or nobody touched the terminal
    // meanwhile (SIGSTOP and SIGCONT from elsewhere). Otherwise, in the
    // foreground the terminal reads single keys again, and what was typed at
    // the shell meanwhile is dropped; in the background it is the shell's,
    // and left alone. True when it switched, and so discarded what was typed.
    bool resume_key_input() {
        if (terminal_.holds_key_input()) {
            terminal_.own_again();
            return false;
        }
        terminal_.note_stop();
        if (!in_foreground()) return false;
        terminal_.switch_to_key_input();
        return true;
    }

    // From the background a read of no bytes raises SIGTTIN, which stops the
    // run at its read there, as a read that waits would; a poll alone would
    // wait unseen. True when the run stopped, or a signal was noted meanwhile.
    bool stopped_by_reading_in_background() {
        if (in_foreground()) return false;
        leave_key_input(way_out::read_from_the_background);
        return any_noted != 0;
    }

    void stop_at_read_from_the_background() {
        sigset_t reading_mask = signals_.waiting_mask();
        sigdelset(&reading_mask, SIGTTIN);
        unsigned char nothing = 0;
        read_unless_noted(reading_mask, &nothing, 0);
        terminal_.note_stop();
    }

    // Makes `call` with the signal mask `mask`, and returns its result with
    // its errno.
    template <typename Call>
    static auto with_mask(const sigset_t& mask, Call call) {
        sigset_t outside;
        sigprocmask(SIG_SETMASK, &mask, &outside);
        const auto result = call();
        const int error = errno;
        sigprocmask(SIG_SETMASK, &outside, nullptr);
        errno = error;
        return result;
    }

    // Reads with the signal mask `mask`. A signal that came before is noted
    // as the mask lets it through, and then nothing is read: it is acted on
    // first, and the order of a continue and a key never depends on how the
    // kernel schedules them.
    static ssize_t read_unless_noted(const sigset_t& mask, unsigned char* into, std::size_t count) {
        return with_mask(mask, [&]() -> ssize_t {
            if (any_noted != 0) {
                errno = EINTR;
                return -1;
            }
            return read(STDIN_FILENO, into, count);
        });
    }

    // Standard input is a terminal, and the run is at its question: the
    // signals are handled.
    bool input_is_terminal_ = false;
    question_signals signals_;
    terminal_settings terminal_;
};

question the_question;

}  // namespace

void begin_key_input() { the_question.begin(); }

int read_key() { return the_question.read_key(); }

void restore_terminal() { the_question.restore(); }

}  // namespace keyboard
