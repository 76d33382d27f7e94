// SPDX-License-Identifier: MIT
// The overwrite question at a terminal: one key without echo, type-ahead
// thrown away, and the terminal put back however the run ends.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <csignal>
#include <iterator>
#include <memory>
#include <thread>

#include "test_support.hpp"

namespace idgraft_test {
namespace {

constexpr std::string_view WINDOWS_HAS_NO_SIGNALS =
    "Windows has no such signals, and reads Ctrl-C at the prompt as a key";
constexpr std::string_view WINDOWS_HAS_NO_JOB_CONTROL = "Windows has no job control";

class terminal : public ::testing::Test, protected driver_folder {
protected:
    void SetUp() override {
        write_file(source, driver_file(SERIALIZED));
        write_file(target, target_bytes);
    }

    std::string target_field() const { return field_of(read_file(target)); }

    std::string target_bytes = driver_file(OTHER_SERIAL);
    run_options options{.args = {source, target}};
};

// How the run can meet its terminal, besides as a shell's foreground job.
using terminal_preparation = void (*)(run_options&, terminal_setup&);

// As a shell runs `idgraft a b; echo done`: idgraft is a child of the job.
void not_its_process_group_leader(run_options& o, terminal_setup& /*setup*/) {
    o.run_under = {"/bin/sh", "-c", "\"$0\" \"$@\"; :"};
}

// `stty min 0`: a read in non-canonical mode would return at once.
void at_stty_min_0(run_options& /*o*/, terminal_setup& setup) {
    setup.change_settings = [](termios& t) { t.c_cc[VMIN] = 0; };
}

// `stty time 5`: a read would wait half a second at most.
void at_stty_time_5(run_options& /*o*/, terminal_setup& setup) {
    setup.change_settings = [](termios& t) { t.c_cc[VTIME] = 5; };
}

// As under script, ssh -t, tmux new-session 'idgraft a b' or expect.
void leading_its_own_session(run_options& o, terminal_setup& /*setup*/) { o.new_session = true; }

// `setsid -w idgraft a b`: the terminal is standard input, but no session's
// controlling terminal; nobody can stop the run from it.
void on_a_terminal_that_is_not_its_controlling_one(run_options& o, terminal_setup& /*setup*/) {
    o.run_under = {"/usr/bin/setsid", "-w"};
}

struct key_case {
    std::string name;
    std::vector<std::string> pieces;  // typed one after the other, a moment apart
    bool overwrites;
    std::string_view why_not_on_windows{};  // empty when the Windows build shows it too
    terminal_preparation prepare = nullptr;
    bool breaks_off = false;  // ends the run as the break key does
};

// Windows ends a process broken off with STATUS_CONTROL_C_EXIT, 0xC000013A,
// of which a POSIX parent sees the low byte; wine 8's own handler ends it
// with 0 instead.
constexpr int STATUS_CONTROL_C_EXIT_AS_SEEN = 0x3A;

void PrintTo(const key_case& c, std::ostream* os) { *os << c.name; }

class key : public terminal, public ::testing::WithParamInterface<key_case> {};

TEST_P(key, answers_without_echo_and_leaves_the_terminal_as_it_was) {
    const key_case& c = GetParam();
    if (WINDOWS_BUILD && !c.why_not_on_windows.empty()) GTEST_SKIP() << c.why_not_on_windows;
    terminal_setup setup;
    if (c.prepare != nullptr) c.prepare(options, setup);
    terminal_session session(options, setup);
    const termios before = session.settings_before_the_run();
    session.wait_for_key_prompt();
    if (!WINDOWS_BUILD) {
        // One key at a time, however long it takes to come.
        const termios during = session.settings();
        EXPECT_EQ(during.c_cc[VMIN], 1);
        EXPECT_EQ(during.c_cc[VTIME], 0);
    }
    for (const auto& piece : c.pieces) {
        session.type(piece);
        std::this_thread::sleep_for(std::chrono::milliseconds(30));
    }

    const run_result run = session.finish();

    if (c.breaks_off) {
        EXPECT_TRUE(run.exit_status == STATUS_CONTROL_C_EXIT_AS_SEEN || run.exit_status == 0) << run.exit_status;
    } else {
        EXPECT_EQ(run.exit_status, 0);
    }
    EXPECT_EQ(run.err, overwrite_warning(OTHER_SERIAL));
    EXPECT_EQ(run.out, c.overwrites ? announcement(SERIALIZED) : "");
    EXPECT_EQ(target_field(), c.overwrites ? SERIALIZED : OTHER_SERIAL);
    EXPECT_EQ(session.screen(), "") << "a key was echoed";
    EXPECT_TRUE(same_settings(session.settings(), before));
    EXPECT_TRUE(edits_lines_and_echoes(session.settings()));
    EXPECT_EQ(session.next_line_read(), "\n") << "part of the key was left for the shell";
}

constexpr std::string_view WINE_SPLITS_SEQUENCES =
    "wine's console takes the bytes of a sequence that arrive apart as keys of their own";

const key_case KEYS[] = {
    {"y", {"y"}, true},
    {"Y", {"Y"}, true},
    {"n", {"n"}, false},
    {"Enter", {"\r"}, false},
    // Pasted: the answer and Enter in one read, the Enter dropped with it.
    {"y_and_Enter_in_one_read", {"y\r"}, true},
    {"Escape", {"\x1b"}, false},
    {"function_key_F5", {"\x1b[15~"}, false},
    // Over a slow line the rest of a sequence comes later.
    {"arrow_key_arriving_in_pieces", {"\x1b", "[A"}, false, WINE_SPLITS_SEQUENCES},
    {"function_key_F5_byte_by_byte", {"\x1b", "[", "1", "5", "~"}, false, WINE_SPLITS_SEQUENCES},
    // An emoji: on a Windows console, two key events, one for each half.
    {"character_beyond_U_FFFF", {"\xf0\x9f\x98\x80"}, false},
    {"y_not_its_process_group_leader", {"y"}, true, {}, not_its_process_group_leader},
    {"y_at_stty_min_0", {"y"}, true, {}, at_stty_min_0},
    {"y_at_stty_time_5", {"y"}, true, {}, at_stty_time_5},
    {"y_leading_its_own_session", {"y"}, true, "Windows has no sessions", leading_its_own_session},
    {"y_on_a_terminal_that_is_not_its_controlling_one",
     {"y"},
     true,
     "Windows has no sessions",
     on_a_terminal_that_is_not_its_controlling_one},
};

INSTANTIATE_TEST_SUITE_P(keys, key, ::testing::ValuesIn(KEYS), by_case_name);

#ifdef IDGRAFT_TEST_WINDOWS_BUILD
// Windows ends the process as Ctrl-C ends any console program; a native run
// dies of SIGINT, as the table of ending signals shows.
const key_case WINDOWS_KEYS[] = {
    {"break_key", {"\x03"}, false, {}, nullptr, true},
};

INSTANTIATE_TEST_SUITE_P(windows_keys, key, ::testing::ValuesIn(WINDOWS_KEYS), by_case_name);
#endif

// At an interactive prompt all three streams are the terminal: the question
// reaches it whole, none of it thrown away by the switch, also where the
// screen is behind (a slow line), so that the question still waits to be
// taken at the switch.
TEST_F(terminal, shows_the_whole_question_where_standard_error_is_the_terminal) {
    if (WINDOWS_BUILD) GTEST_SKIP() << "wine's console writes to the terminal in sequences of its own";
    options.streams_on_the_terminal = true;
    constexpr std::size_t BEHIND = 8192;  // more than the screen's side of the terminal holds
    terminal_session session(options, {.output_behind = BEHIND});
    session.wait_for_key_input();
    // The terminal turns each line end into CR LF.
    std::string question;
    for (const char c : overwrite_warning(OTHER_SERIAL)) question += c == '\n' ? "\r\n" : std::string(1, c);
    EXPECT_EQ(session.screen(), std::string(BEHIND, '.') + question);
    session.type("n");

    const run_result run = session.finish();

    EXPECT_EQ(run.exit_status, 0);
    EXPECT_EQ(target_field(), OTHER_SERIAL);
    EXPECT_TRUE(same_settings(session.settings(), session.settings_before_the_run()));
}

TEST_F(terminal, keys_typed_before_the_prompt_are_discarded) {
    if (WINDOWS_BUILD) {
        GTEST_SKIP() << "wine's console hands the keys typed before the question to its first read, as if typed "
                        "after it: FlushConsoleInputBuffer finds none to discard";
    }
    terminal_session session(options, {.type_ahead = "y\r"});
    session.wait_for_key_prompt();
    session.type("n");

    const run_result run = session.finish();

    EXPECT_EQ(run.exit_status, 0);
    EXPECT_EQ(run.out, "");
    EXPECT_EQ(target_field(), OTHER_SERIAL);
}

struct signal_case {
    std::string name;
    int signal;
    std::string key;  // the key that sends it, or empty to send it directly
};

void PrintTo(const signal_case& c, std::ostream* os) { *os << c.name; }

// By its key where it has one, as the operator sends it.
void send(terminal_session& session, const signal_case& c) {
    if (c.key.empty()) {
        session.send_signal(c.signal);
    } else {
        session.type(c.key);
    }
}

class ended_by : public terminal, public ::testing::WithParamInterface<signal_case> {};

TEST_P(ended_by, signal_while_waiting_restores_the_terminal_and_writes_nothing) {
    if (WINDOWS_BUILD) GTEST_SKIP() << WINDOWS_HAS_NO_SIGNALS;
    const signal_case& c = GetParam();
    if (EMULATED_BUILD && c.signal == SIGRTMIN) {
        GTEST_SKIP() << "qemu-user keeps SIGRTMIN and the signal after it for itself: they end qemu, and idgraft "
                        "never sees them";
    }
    terminal_session session(options);
    const termios before = session.settings_before_the_run();
    session.wait_for_key_prompt();
    send(session, c);

    const run_result run = session.finish();

    EXPECT_EQ(run.signal, c.signal) << "exit status " << run.exit_status;
    EXPECT_EQ(run.out, "");
    EXPECT_EQ(read_file(target), target_bytes);
    EXPECT_TRUE(same_settings(session.settings(), before)) << "terminal left changed";
}

const signal_case SIGNALS[] = {
    {"break_key", SIGINT, "\x03"},
    {"quit_key", SIGQUIT, "\x1c"},
    {"SIGTERM", SIGTERM, ""},
    {"SIGHUP", SIGHUP, ""},
    {"SIGUSR1", SIGUSR1, ""},
    {"SIGUSR2", SIGUSR2, ""},
    {"SIGALRM", SIGALRM, ""},
    {"SIGVTALRM", SIGVTALRM, ""},
    {"SIGPROF", SIGPROF, ""},
    {"SIGXCPU", SIGXCPU, ""},
    {"SIGPOLL", SIGPOLL, ""},
    {"SIGPWR", SIGPWR, ""},
    {"SIGSTKFLT", SIGSTKFLT, ""},
    {"SIGRTMIN", SIGRTMIN, ""},
    {"SIGRTMAX", SIGRTMAX, ""},
};

INSTANTIATE_TEST_SUITE_P(signals, ended_by, ::testing::ValuesIn(SIGNALS), by_case_name);

// As a container's first process without an init of its own (`docker run
// -it`, `unshare -fp`): the kernel keeps a signal at its default action from
// ending the first process of a pid namespace. The run ends all the same,
// with the status a shell gives death by that signal, before the y that
// follows can answer.
class as_first_process : public terminal, public ::testing::WithParamInterface<signal_case> {
protected:
    as_first_process() { options.first_of_a_pid_namespace = true; }
};

TEST_P(as_first_process, a_terminating_signal_ends_the_run_with_128_and_its_number) {
    if (WINDOWS_BUILD) GTEST_SKIP() << WINDOWS_HAS_NO_SIGNALS;
    if (EMULATED_BUILD) {
        GTEST_SKIP() << "qemu-user takes the default action itself, which the kernel keeps from a namespace's first "
                        "process: the run would never see the signal come back";
    }
    if (!pid_namespaces_can_be_made()) GTEST_SKIP() << NO_PID_NAMESPACE;
    const signal_case& c = GetParam();
    terminal_session session(options);
    const termios before = session.settings_before_the_run();
    session.wait_for_key_prompt();
    send(session, c);
    session.wait_for_settings(before);
    session.type("y\r");

    const run_result run = session.finish();

    EXPECT_EQ(run.exit_status, 128 + c.signal) << "killed by signal " << run.signal;
    EXPECT_EQ(run.out, "");
    EXPECT_EQ(read_file(target), target_bytes);
    EXPECT_TRUE(same_settings(session.settings(), before)) << "terminal left changed";
}

const signal_case FIRST_PROCESS_SIGNALS[] = {
    {"break_key", SIGINT, "\x03"},
    {"SIGTERM", SIGTERM, ""},
};

INSTANTIATE_TEST_SUITE_P(signals, as_first_process, ::testing::ValuesIn(FIRST_PROCESS_SIGNALS), by_case_name);

// `unshare -fp idgraft a b`, then Ctrl-Z: the wrapper stops, and the shell
// takes the terminal and edits its next command in modes of its own, but
// the run, which the kernel never stops, waits on in the background. The
// first key typed at the shell fails its read there; it declines, and the
// terminal stays the shell's.
TEST_F(terminal, as_first_process_left_in_the_background_leaves_the_shells_modes) {
    if (WINDOWS_BUILD) GTEST_SKIP() << WINDOWS_HAS_NO_JOB_CONTROL;
    if (!pid_namespaces_can_be_made()) GTEST_SKIP() << NO_PID_NAMESPACE;
    options.first_of_a_pid_namespace = true;
    terminal_session session(options);
    session.wait_for_key_prompt();
    session.type("\x1a");
    // Until the run has let the stop through, which the kernel discards.
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    session.wait_for_key_input();
    session.shell_takes_terminal();
    // A line editor's, as bash's readline sets them: CR left as it is too.
    termios shells = session.settings_before_the_run();
    shells.c_lflag &= ~static_cast<tcflag_t>(ICANON | ECHO);
    shells.c_iflag &= ~static_cast<tcflag_t>(ICRNL);
    shells.c_cc[VMIN] = 1;
    shells.c_cc[VTIME] = 0;
    session.change_settings(shells);
    session.type("l");

    const run_result run = session.finish();

    EXPECT_EQ(run.exit_status, 0);
    EXPECT_EQ(read_file(target), target_bytes);
    EXPECT_TRUE(same_settings(session.settings(), shells)) << "the shell's modes were changed";
}

// Another program that changes an unrelated setting during the question (a
// terminal multiplexer or a remote-shell server switching IUTF8, `stty -F
// /dev/pts/N -iutf8`): what idgraft changed goes back, and the other
// program's change stays. Also once the run is back from a stop, where the
// terminal holds exactly idgraft's settings again and is its own.
struct other_change_case {
    std::string name;
    std::string key;                                        // the answer, or empty for SIGTERM
    void (*back_from_a_stop)(terminal_session&) = nullptr;  // before the change
};

// Time for the run to act on the continue; nothing shows when it has.
void let_the_continue_be_noted() { std::this_thread::sleep_for(std::chrono::milliseconds(100)); }

// Ctrl-Z, then `fg`: the run switches again before it notes the continue.
void ctrl_z_and_fg(terminal_session& session) {
    session.type("\x1a");
    EXPECT_EQ(session.wait_for_stop(), SIGTSTP);
    session.shell_takes_terminal();
    session.continue_in_foreground();
    session.wait_for_key_input();
    let_the_continue_be_noted();
}

// As a debugger or `kill -STOP` and `kill -CONT` do: nobody else has the
// terminal meanwhile.
void sigstop_and_sigcont_from_elsewhere(terminal_session& session) {
    session.send_signal(SIGSTOP);
    EXPECT_EQ(session.wait_for_stop(), SIGSTOP);
    session.send_signal(SIGCONT);
    let_the_continue_be_noted();
}

void PrintTo(const other_change_case& c, std::ostream* os) { *os << c.name; }

class changed_by_another_program : public terminal, public ::testing::WithParamInterface<other_change_case> {};

TEST_P(changed_by_another_program, the_terminal_gets_back_what_idgraft_changed) {
    if (WINDOWS_BUILD) GTEST_SKIP() << "wine's console keeps the terminal in settings of its own";
    const other_change_case& c = GetParam();
    terminal_session session(options, {.change_settings = [](termios& t) { t.c_iflag |= IUTF8; }});
    session.wait_for_key_prompt();
    if (c.back_from_a_stop != nullptr) c.back_from_a_stop(session);
    termios changed = session.settings();
    changed.c_iflag &= ~static_cast<tcflag_t>(IUTF8);
    session.change_settings(changed);
    if (c.key.empty()) {
        session.send_signal(SIGTERM);
    } else {
        session.type(c.key);
    }

    const run_result run = session.finish();

    termios expected = session.settings_before_the_run();
    expected.c_iflag &= ~static_cast<tcflag_t>(IUTF8);
    EXPECT_TRUE(same_settings(session.settings(), expected)) << "terminal left changed";
    EXPECT_TRUE((session.settings().c_lflag & ICANON) != 0) << "left without ICANON";
    EXPECT_TRUE((session.settings().c_lflag & ECHO) != 0) << "left without ECHO";
    EXPECT_EQ(run.signal, c.key.empty() ? SIGTERM : 0);
    EXPECT_EQ(run.exit_status, c.key.empty() ? -1 : 0);
    EXPECT_EQ(read_file(target), target_bytes);
}

const other_change_case OTHER_CHANGES[] = {
    {"then_n", "n"},
    {"then_SIGTERM", ""},
    {"after_ctrl_z_and_fg_then_n", "n", ctrl_z_and_fg},
    {"after_SIGSTOP_and_SIGCONT_from_elsewhere_then_n", "n", sigstop_and_sigcont_from_elsewhere},
};

INSTANTIATE_TEST_SUITE_P(IUTF8_cleared, changed_by_another_program, ::testing::ValuesIn(OTHER_CHANGES), by_case_name);

// The ioctls on the terminal come in this order: isatty, tcgetpgrp, tcflush,
// then the switch's tcgetattr and tcsetattr. From the one named on, every
// ioctl fails, as on a terminal gone bad, or that one alone.
struct failed_switch_case {
    std::string name;
    int ioctls_that_succeed;
    bool only_that_one = false;
};

void PrintTo(const failed_switch_case& c, std::ostream* os) { *os << c.name; }

class failed_switch : public terminal, public ::testing::WithParamInterface<failed_switch_case> {};

// The key is then read as the terminal delivers it: a line, with echo.
TEST_P(failed_switch, still_discards_the_keys_typed_before_the_prompt) {
    if (WINDOWS_BUILD) GTEST_SKIP() << "the Windows console functions make no such calls";
    if (!strace_can_trace()) GTEST_SKIP() << NO_STRACE;
    const failed_switch_case& c = GetParam();
    // strace's own standard input is the terminal.
    options.run_under = fault_injection({.call = "ioctl",
                                         .on = "/dev/stdin",
                                         .calls_that_succeed = c.ioctls_that_succeed,
                                         .then_every_call = !c.only_that_one});
    terminal_session session(options, {.type_ahead = "y\r"});
    session.wait_for_prompt();
    session.wait_until_input_discarded();
    session.type("n\r");

    const run_result run = session.finish();

    EXPECT_EQ(run.exit_status, 0);
    EXPECT_EQ(run.out, "");
    EXPECT_EQ(target_field(), OTHER_SERIAL);
    EXPECT_TRUE(same_settings(session.settings(), session.settings_before_the_run()));
}

const failed_switch_case FAILED_SWITCHES[] = {
    {"tcgetattr_fails", 3},
    {"tcsetattr_fails", 4},
    {"only_its_tcgetattr_fails", 3, true},
};

INSTANTIATE_TEST_SUITE_P(switches, failed_switch, ::testing::ValuesIn(FAILED_SWITCHES), by_case_name);

// Where the tcgetattr calls right after the switch stand among the ioctls on
// the terminal that strace recorded, counting from 1. glibc's tcsetattr
// reads the settings itself on some releases, before and after its change,
// so they are found by their place, not by a fixed number.
std::vector<std::size_t> reads_of_settings_right_after_the_switch(const std::filesystem::path& trace) {
    const std::vector<std::string> ioctls = trace_lines(trace);
    const auto is = [](const std::string& line, std::string_view request) {
        return line.find(request) != std::string::npos;
    };
    const auto the_switch =
        std::find_if(ioctls.begin(), ioctls.end(), [&](const auto& line) { return is(line, "TCSETS"); });
    std::vector<std::size_t> places;
    for (auto line = the_switch;
         line != ioctls.end() && std::next(line) != ioctls.end() && is(*std::next(line), "TCGETS");
         ++line) {
        places.push_back(static_cast<std::size_t>(std::next(line) - ioctls.begin()) + 1);
    }
    return places;
}

// Whatever idgraft learns of the terminal after the switch, it knows that it
// switched, and switches back.
TEST_F(terminal, is_put_back_where_its_settings_cannot_be_read_after_the_switch) {
    if (WINDOWS_BUILD) GTEST_SKIP() << "the Windows console functions make no such calls";
    if (!strace_can_trace()) GTEST_SKIP() << NO_STRACE;
    const std::filesystem::path trace = dir / "trace";
    run_options traced = options;
    traced.run_under = under_strace({"-o", trace, "-e", "trace=ioctl", "-P", "/dev/stdin"});
    {
        terminal_session session(traced);
        session.wait_for_key_prompt();
        session.type("n");
        session.finish();
    }
    const std::vector<std::size_t> reads = reads_of_settings_right_after_the_switch(trace);
    ASSERT_FALSE(reads.empty()) << read_file(trace);

    for (const std::size_t failing : reads) {
        SCOPED_TRACE("ioctl " + std::to_string(failing) + " fails");
        write_file(target, target_bytes);
        options.run_under =
            fault_injection({.call = "ioctl", .on = "/dev/stdin", .calls_that_succeed = static_cast<int>(failing) - 1});
        terminal_session session(options);
        session.wait_for_key_prompt();
        session.type("y");

        const run_result run = session.finish();

        EXPECT_EQ(run.exit_status, 0);
        EXPECT_EQ(run.out, announcement(SERIALIZED));
        EXPECT_EQ(target_field(), SERIALIZED);
        EXPECT_TRUE(same_settings(session.settings(), session.settings_before_the_run())) << "terminal left changed";
    }
}

// A restore that waited for output to drain would wait until Ctrl-Q.
TEST_F(terminal, a_signal_ends_the_run_while_output_is_suspended) {
    if (WINDOWS_BUILD) GTEST_SKIP() << WINDOWS_HAS_NO_SIGNALS;
    terminal_session session(options);
    session.wait_for_key_prompt();
    session.type("\x13");  // Ctrl-S
    // Until the terminal has taken it; nothing shows when.
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    std::atomic<bool> written = false;
    std::thread other_program([&] {
        session.write_as_another_program("held back\n");
        written = true;
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_FALSE(written) << "the other program's output was not held back";
    session.send_signal(SIGTERM);

    const bool ended_while_suspended = session.ended_before_deadline();
    session.type("\x11");  // Ctrl-Q
    other_program.join();
    const run_result run = session.finish();

    EXPECT_TRUE(ended_while_suspended);
    EXPECT_EQ(run.signal, SIGTERM) << "exit status " << run.exit_status;
    EXPECT_EQ(read_file(target), target_bytes);
    EXPECT_TRUE(same_settings(session.settings(), session.settings_before_the_run())) << "terminal left changed";
}

// There is no shell to stop to: the kernel discards the stop, and the run
// goes on waiting for its key.
TEST_F(terminal, ctrl_z_is_ignored_where_the_run_leads_its_own_session) {
    if (WINDOWS_BUILD) GTEST_SKIP() << WINDOWS_HAS_NO_JOB_CONTROL;
    options.new_session = true;
    terminal_session session(options);
    session.wait_for_key_prompt();
    session.type("\x1a");
    // Long enough for the stop to have been dealt with.
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    session.type_until_answered("y");

    const run_result run = session.finish();

    EXPECT_EQ(run.exit_status, 0);
    EXPECT_EQ(run.out, announcement(SERIALIZED));
    EXPECT_EQ(target_field(), SERIALIZED);
    EXPECT_EQ(session.screen(), "") << "a key was echoed";
    EXPECT_TRUE(same_settings(session.settings(), session.settings_before_the_run()));
}

// The job-control signals the caller blocked, if any: they are deliverable
// at the question all the same.
class started_in_the_background : public terminal, public ::testing::WithParamInterface<bool> {};

// `idgraft a b &`: it stops at its read, and the terminal stays the shell's.
TEST_P(started_in_the_background, stops_at_its_read_and_changes_nothing) {
    if (WINDOWS_BUILD) GTEST_SKIP() << WINDOWS_HAS_NO_JOB_CONTROL;
    options.background = true;
    if (GetParam()) options.blocked_signals = {SIGTTIN, SIGTTOU, SIGCONT};
    terminal_session session(options);
    session.wait_for_prompt();
    EXPECT_EQ(session.wait_for_stop(), SIGTTIN);
    EXPECT_TRUE(same_settings(session.settings(), session.settings_before_the_run()));
    session.continue_in_foreground();
    session.wait_for_key_input();
    session.type("y");

    const run_result run = session.finish();

    EXPECT_EQ(run.exit_status, 0);
    EXPECT_EQ(run.out, announcement(SERIALIZED));
    EXPECT_EQ(target_field(), SERIALIZED);
    EXPECT_TRUE(same_settings(session.settings(), session.settings_before_the_run()));
}

INSTANTIATE_TEST_SUITE_P(run, started_in_the_background, ::testing::Bool(), [](const auto& test) {
    return test.param ? "with_job_control_signals_blocked_by_the_caller" : "as_a_shell_starts_it";
});

// `idgraft a b &` while the shell edits in modes of its own: at the stop it
// sets the operator's canonical modes, and at `fg` the run switches, so
// those come back after the answer.
TEST_F(terminal, started_in_the_background_in_the_shells_modes_gives_back_the_canonical_ones) {
    if (WINDOWS_BUILD) GTEST_SKIP() << WINDOWS_HAS_NO_JOB_CONTROL;
    options.background = true;
    const auto shells_modes = [](termios& t) { t.c_lflag &= ~static_cast<tcflag_t>(ICANON | ECHO); };
    terminal_session session(options, {.change_settings = shells_modes});
    session.wait_for_prompt();
    EXPECT_EQ(session.wait_for_stop(), SIGTTIN);
    termios canonical = session.settings();
    canonical.c_lflag |= ICANON | ECHO;
    session.change_settings(canonical);
    session.continue_in_foreground();
    session.wait_for_key_input();
    session.type("n");

    const run_result run = session.finish();

    EXPECT_EQ(run.exit_status, 0);
    EXPECT_EQ(target_field(), OTHER_SERIAL);
    EXPECT_TRUE(same_settings(session.settings(), canonical)) << "terminal left changed";
}

// With SIGTTIN ignored, a read from the background fails instead of
// stopping the run, which then waits for input without spinning.
TEST_F(terminal, started_in_the_background_with_SIGTTIN_ignored_waits_without_spinning) {
    if (WINDOWS_BUILD) GTEST_SKIP() << WINDOWS_HAS_NO_JOB_CONTROL;
    options.background = true;
    options.ignored_signals = {SIGTTIN};
    terminal_session session(options);
    session.wait_for_prompt();
    const auto used_before = session.processor_time();
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    const auto used = session.processor_time() - used_before;
    session.send_signal(SIGTERM);

    const run_result run = session.finish();

    EXPECT_LT(used, std::chrono::milliseconds(100)) << "it spun while it waited";
    EXPECT_EQ(run.signal, SIGTERM) << "exit status " << run.exit_status;
    EXPECT_EQ(read_file(target), target_bytes);
    EXPECT_TRUE(same_settings(session.settings(), session.settings_before_the_run()));
}

// The caller's mask holds at the question, and is back after it.
TEST_F(terminal, a_signal_the_caller_blocked_stays_blocked_at_the_question) {
    if (WINDOWS_BUILD) GTEST_SKIP() << WINDOWS_HAS_NO_SIGNALS;
    options.blocked_signals = {SIGUSR1};
    terminal_session session(options);
    session.wait_for_key_prompt();
    session.send_signal(SIGUSR1);
    session.type("y");

    const run_result run = session.finish();

    EXPECT_EQ(run.signal, 0);
    EXPECT_EQ(run.exit_status, 0);
    EXPECT_EQ(run.out, announcement(SERIALIZED));
    EXPECT_EQ(target_field(), SERIALIZED);
}

// After the answer the caller's dispositions and mask are back: a signal
// during the write ends the run as it would have without the question.
TEST_F(terminal, a_signal_after_the_answer_meets_the_callers_dispositions) {
    if (WINDOWS_BUILD) GTEST_SKIP() << WINDOWS_HAS_NO_SIGNALS;
    if (!strace_can_trace()) GTEST_SKIP() << NO_STRACE;
    // -D: idgraft keeps the job's process, which the signal is sent to.
    options.run_under = under_strace(
        {"-D", "-o", "/dev/null", "-e", "trace=fdatasync", "-e", "inject=fdatasync:delay_enter=2000000", "-P", target});
    terminal_session session(options);
    session.wait_for_key_prompt();
    session.type_until_answered("y");
    session.send_signal(SIGTERM);

    const run_result run = session.finish();

    EXPECT_EQ(run.signal, SIGTERM) << "exit status " << run.exit_status;
    EXPECT_TRUE(same_settings(session.settings(), session.settings_before_the_run()));
}

// The read and ppoll calls on the terminal, as strace counts them: the rest
// of a key is read after the key's own byte. Every call after the first
// fails.
struct drop_case {
    std::string name;
    std::string_view call;
    std::string_view fault;
    // qemu-user makes an ARM build's poll of its standard streams a ppoll,
    // which strace counts too.
    int calls_that_succeed_under_qemu = 1;
};

void PrintTo(const drop_case& c, std::ostream* os) { *os << c.name; }

class rest_of_key : public terminal, public ::testing::WithParamInterface<drop_case> {};

// F5's bytes are queued at once; reading what follows the first fails.
TEST_P(rest_of_key, is_no_longer_waited_for_when_reading_it_fails) {
    if (WINDOWS_BUILD) GTEST_SKIP() << "the Windows console functions make no such calls";
    if (!strace_can_trace()) GTEST_SKIP() << NO_STRACE;
    const drop_case& c = GetParam();
    options.run_under = fault_injection({.call = c.call,
                                         .on = "/dev/stdin",
                                         .calls_that_succeed = EMULATED_BUILD ? c.calls_that_succeed_under_qemu : 1,
                                         .then_every_call = true,
                                         .fault = c.fault});
    terminal_session session(options);
    session.wait_for_key_prompt();
    session.type("\x1b[15~");

    const bool ended = session.ended_before_deadline();
    const run_result run = session.finish();

    EXPECT_TRUE(ended);
    EXPECT_EQ(run.exit_status, 0);
    EXPECT_EQ(run.out, "");
    EXPECT_EQ(read_file(target), target_bytes);
    EXPECT_TRUE(same_settings(session.settings(), session.settings_before_the_run()));
}

const drop_case DROPS[] = {
    {"read_error", "read", "error=EIO"},
    {"end_of_input", "read", "retval=0"},
    {"failed_wait", "ppoll", "error=ENOMEM", 2},
};

INSTANTIATE_TEST_SUITE_P(drops, rest_of_key, ::testing::ValuesIn(DROPS), by_case_name);

TEST_F(terminal, a_break_key_the_caller_ignores_stays_ignored) {
    if (WINDOWS_BUILD) GTEST_SKIP() << WINDOWS_HAS_NO_SIGNALS;
    options.ignored_signals = {SIGINT};
    terminal_session session(options);
    session.wait_for_key_prompt();
    session.type("\x03");
    session.type("y");

    const run_result run = session.finish();

    EXPECT_EQ(run.exit_status, 0);
    EXPECT_EQ(run.out, announcement(SERIALIZED));
    EXPECT_EQ(target_field(), SERIALIZED);
}

TEST_F(terminal, a_non_blocking_terminal_waits_for_the_key) {
    options.nonblocking_input = true;
    terminal_session session(options);
    session.wait_for_key_prompt();
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    session.type("y");

    const run_result run = session.finish();

    EXPECT_EQ(run.exit_status, 0);
    EXPECT_EQ(run.out, announcement(SERIALIZED));
    EXPECT_EQ(target_field(), SERIALIZED);
}

// A terminal an earlier program left non-blocking, its output suspended
// (Ctrl-S) when the answer comes: the announcement waits for Ctrl-Q, and
// the field is written after it.
TEST_F(terminal, a_non_blocking_terminal_with_output_suspended_gets_the_announcement) {
    if (WINDOWS_BUILD) GTEST_SKIP() << "wine's console writes to the terminal in sequences of its own";
    options.streams_on_the_terminal = true;
    options.nonblocking_input = true;  // the one open terminal, so all three streams
    terminal_session session(options);
    session.wait_for_key_input();
    session.type("\x13");  // Ctrl-S
    // Until the terminal has taken it; nothing shows when.
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    session.type("y");
    std::this_thread::sleep_for(SLOW_READER);
    const std::string field_while_suspended = target_field();
    session.type("\x11");  // Ctrl-Q

    const run_result run = session.finish();

    EXPECT_EQ(run.exit_status, 0);
    EXPECT_EQ(field_while_suspended, OTHER_SERIAL) << "written before its announcement";
    EXPECT_TRUE(session.screen().ends_with("Setting serial number to " + std::string(SERIALIZED) + "\r\n"))
        << session.screen();
    EXPECT_EQ(target_field(), SERIALIZED);
}

// The test plays the shell: the break-style keys go to idgraft's process
// group, and the test takes the terminal back while idgraft is stopped.
class job_control : public terminal {
protected:
    void SetUp() override {
        if (WINDOWS_BUILD) GTEST_SKIP() << WINDOWS_HAS_NO_JOB_CONTROL;
        terminal::SetUp();
        session = std::make_unique<terminal_session>(options);
        before = session->settings_before_the_run();
    }

    // Ctrl-Z at the question; the terminal is as before while idgraft is stopped.
    void suspend_at_the_question() {
        session->wait_for_key_prompt();
        session->type("\x1a");
        EXPECT_EQ(session->wait_for_stop(), SIGTSTP);
        session->shell_takes_terminal();
        EXPECT_TRUE(same_settings(session->settings(), before)) << "terminal left changed while stopped";
    }

    // `fg`, then the key.
    run_result answer_in_the_foreground(std::string_view key) {
        session->continue_in_foreground();
        session->wait_for_key_input();
        session->type(key);
        return session->finish();
    }

    void expect_terminal_as_before() {
        EXPECT_EQ(session->screen(), "") << "a key was echoed";
        EXPECT_TRUE(same_settings(session->settings(), before)) << "terminal left changed";
    }

    std::unique_ptr<terminal_session> session;
    termios before{};
};

// How the run gets, or fails to get, the signalfd that holds its stops.
struct signalfd_case {
    std::string name;
    void (*prepare)(run_options&) = nullptr;
};

void PrintTo(const signalfd_case& c, std::ostream* os) { *os << c.name; }

// `ulimit -n 5`: the driver files take the last two descriptors.
void at_a_descriptor_limit_of_5(run_options& o) { o.descriptor_limit = 5; }

// As under a seccomp filter that does not know the call.
void under_a_filter_that_refuses_signalfd(run_options& o) { o.run_under = {WITHOUT_SIGNALFD_PROGRAM}; }

const signalfd_case SIGNALFDS[] = {
    {"with_a_signalfd"},
    {"at_a_descriptor_limit_of_5", at_a_descriptor_limit_of_5},
    {"under_a_filter_that_refuses_signalfd", under_a_filter_that_refuses_signalfd},
};

struct stop_case {
    std::string name;
    std::string key;  // the key that stops idgraft, or empty to send the signal directly
    int signal;
    int stops;                                         // at the same question
    std::vector<int> blocked = {};                     // by the caller
    void (*signalfd_prepare)(run_options&) = nullptr;  // where the run gets no signalfd, how
};

void PrintTo(const stop_case& c, std::ostream* os) { *os << c.name; }

class stopped_by : public job_control, public ::testing::WithParamInterface<stop_case> {
protected:
    stopped_by() {
        const stop_case& c = GetParam();
        options.blocked_signals = c.blocked;
        if (c.signalfd_prepare != nullptr) c.signalfd_prepare(options);
    }
};

TEST_P(stopped_by, signal_gives_the_terminal_back_and_fg_reads_one_key_again) {
    const stop_case& c = GetParam();
    session->wait_for_key_prompt();
    for (int stop = 0; stop < c.stops; ++stop) {
        if (c.key.empty()) {
            session->send_signal(c.signal);
        } else {
            session->type(c.key);
        }
        EXPECT_EQ(session->wait_for_stop(), c.signal);
        session->shell_takes_terminal();
        EXPECT_TRUE(same_settings(session->settings(), before)) << "terminal left changed while stopped";
        session->continue_in_foreground();
        session->wait_for_key_input();
    }
    session->type("y");

    const run_result run = session->finish();

    EXPECT_EQ(run.exit_status, 0);
    EXPECT_EQ(run.err, overwrite_warning(OTHER_SERIAL));
    EXPECT_EQ(run.out, announcement(SERIALIZED));
    EXPECT_EQ(target_field(), SERIALIZED);
    expect_terminal_as_before();
}

const stop_case STOPS[] = {
    {"ctrl_z", "\x1a", SIGTSTP, 1},
    {"ctrl_z_twice", "\x1a", SIGTSTP, 2},
    {"SIGTTIN", "", SIGTTIN, 1},
    {"SIGTTOU", "", SIGTTOU, 1},
    // What the terminal sends stops the run whatever the caller blocked.
    {"SIGTTIN_blocked_by_the_caller", "", SIGTTIN, 1, {SIGTTIN}},
    {"SIGTTOU_blocked_by_the_caller", "", SIGTTOU, 1, {SIGTTOU}},
};

// Each also where no signalfd tells the run of the stop.
std::vector<stop_case> stops_with_and_without_a_signalfd() {
    std::vector<stop_case> stops(std::begin(STOPS), std::end(STOPS));
    for (const stop_case& stop : STOPS) {
        for (const signalfd_case& without : SIGNALFDS) {
            if (without.prepare == nullptr) continue;
            stop_case c = stop;
            c.name += "_" + without.name;
            c.signalfd_prepare = without.prepare;
            stops.push_back(c);
        }
    }
    return stops;
}

INSTANTIATE_TEST_SUITE_P(stops, stopped_by, ::testing::ValuesIn(stops_with_and_without_a_signalfd()), by_case_name);

class stops_at_the_question : public job_control, public ::testing::WithParamInterface<signalfd_case> {
protected:
    stops_at_the_question() {
        if (GetParam().prepare != nullptr) GetParam().prepare(options);
    }
};

// Where no signalfd can be had, the wait looks for a pending stop itself:
// the terminal is put back before the run stops all the same.
TEST_P(stops_at_the_question, ctrl_z_gives_the_terminal_back_and_fg_reads_one_key_again) {
    suspend_at_the_question();

    const run_result run = answer_in_the_foreground("n");

    EXPECT_EQ(run.exit_status, 0);
    EXPECT_EQ(run.out, "");
    EXPECT_EQ(target_field(), OTHER_SERIAL);
    expect_terminal_as_before();
}

class stops_the_caller_blocked : public stops_at_the_question {
protected:
    stops_the_caller_blocked() { options.blocked_signals = {SIGTSTP}; }
};

// A SIGTSTP that the caller blocked stays blocked: Ctrl-Z stops nothing.
TEST_P(stops_the_caller_blocked, leave_ctrl_z_pending_and_the_key_answers) {
    session->wait_for_key_prompt();
    session->type("\x1a");
    // Long enough for a stop to have been let through.
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_EQ(session->stopped_now(), 0);
    session->type("y");

    const run_result run = session->finish();

    EXPECT_EQ(run.exit_status, 0);
    EXPECT_EQ(run.out, announcement(SERIALIZED));
    EXPECT_EQ(target_field(), SERIALIZED);
    expect_terminal_as_before();
}

INSTANTIATE_TEST_SUITE_P(signalfd, stops_at_the_question, ::testing::ValuesIn(SIGNALFDS), by_case_name);
INSTANTIATE_TEST_SUITE_P(signalfd, stops_the_caller_blocked, ::testing::ValuesIn(SIGNALFDS), by_case_name);

// A run continued in the background leaves the terminal to the shell, and
// stops again when it reads it.
TEST_F(job_control, continued_in_the_background_stops_at_the_read_without_touching_the_terminal) {
    suspend_at_the_question();
    session->type("ls");  // at the shell, not yet entered
    session->continue_in_background();
    EXPECT_EQ(session->wait_for_stop(), SIGTTIN);
    EXPECT_TRUE(same_settings(session->settings(), before));
    EXPECT_EQ(session->next_line_read(), "ls\n") << "the line typed at the shell was lost";
    session->screen();  // the shell's echo of it

    const run_result run = answer_in_the_foreground("n");

    EXPECT_EQ(run.exit_status, 0);
    EXPECT_EQ(run.out, "");
    EXPECT_EQ(target_field(), OTHER_SERIAL);
    expect_terminal_as_before();
}

// `kill %1`: SIGTERM, and SIGCONT so that a stopped job sees it.
TEST_F(job_control, a_stopped_run_ended_by_SIGTERM_dies_of_it) {
    suspend_at_the_question();
    session->send_signal(SIGTERM);
    session->send_signal(SIGCONT);

    const run_result run = session->finish();

    EXPECT_EQ(run.signal, SIGTERM) << "exit status " << run.exit_status;
    EXPECT_EQ(run.out, "");
    EXPECT_EQ(read_file(target), target_bytes);
    expect_terminal_as_before();
}

// A continue happens whether or not SIGCONT is ignored or blocked; idgraft
// sees it all the same.
struct continue_case {
    std::string name;
    std::vector<int> ignored;
    std::vector<int> blocked;
    bool typed_at_the_shell = true;  // a line while stopped, which the continue finds unread
};

void PrintTo(const continue_case& c, std::ostream* os) { *os << c.name; }

class stopped_from_elsewhere : public job_control, public ::testing::WithParamInterface<continue_case> {
protected:
    stopped_from_elsewhere() {
        const continue_case& c = GetParam();
        options.ignored_signals = c.ignored;
        options.blocked_signals = c.blocked;
    }
};

// SIGSTOP cannot be caught: the terminal stays as idgraft set it, a shell
// puts its own settings back and takes keys, and on `fg` idgraft switches
// again and drops what the shell left unread.
TEST_P(stopped_from_elsewhere, switches_again_when_continued) {
    session->wait_for_key_prompt();
    session->send_signal(SIGSTOP);
    EXPECT_EQ(session->wait_for_stop(), SIGSTOP);
    session->shell_takes_terminal();
    session->change_settings(before);
    if (GetParam().typed_at_the_shell) session->type_line("y\r");

    const run_result run = answer_in_the_foreground("n");

    EXPECT_EQ(run.exit_status, 0);
    EXPECT_EQ(run.out, "");
    EXPECT_EQ(target_field(), OTHER_SERIAL);
    EXPECT_TRUE(same_settings(session->settings(), before)) << "terminal left changed";
}

const continue_case CONTINUES[] = {
    {"SIGCONT_at_its_default", {}, {}},
    {"SIGCONT_ignored_by_the_caller", {SIGCONT}, {}},
    {"SIGCONT_blocked_by_the_caller", {}, {SIGCONT}},
    // Nothing for the read to wake up on: only the continue tells.
    {"SIGCONT_blocked_by_the_caller_nothing_typed", {}, {SIGCONT}, false},
};

INSTANTIATE_TEST_SUITE_P(continued, stopped_from_elsewhere, ::testing::ValuesIn(CONTINUES), by_case_name);

// As under dash, which repairs nothing: the terminal still reads single
// keys when the run, continued in the background, stops at its read, and
// is put back from there.
TEST_F(job_control, stopped_from_elsewhere_and_continued_in_the_background_puts_the_terminal_back) {
    session->wait_for_key_prompt();
    session->send_signal(SIGSTOP);
    EXPECT_EQ(session->wait_for_stop(), SIGSTOP);
    session->shell_takes_terminal();
    session->continue_in_background();
    EXPECT_EQ(session->wait_for_stop(), SIGTTIN);
    EXPECT_TRUE(same_settings(session->settings(), before)) << "terminal left changed while stopped";

    const run_result run = answer_in_the_foreground("y");

    EXPECT_EQ(run.exit_status, 0);
    EXPECT_EQ(run.out, announcement(SERIALIZED));
    EXPECT_EQ(target_field(), SERIALIZED);
    expect_terminal_as_before();
}

// A switch that waited for output to drain would wait until Ctrl-Q.
TEST_F(job_control, switches_again_while_output_is_suspended) {
    session->wait_for_key_prompt();
    session->type("\x13");  // Ctrl-S
    // Until the terminal has taken it; nothing shows when.
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    std::thread other_program([&] { session->write_as_another_program("held back\n"); });
    session->send_signal(SIGSTOP);
    EXPECT_EQ(session->wait_for_stop(), SIGSTOP);
    session->shell_takes_terminal();
    session->change_settings(before);
    session->continue_in_foreground();
    session->wait_for_key_input();
    session->type("\x11");  // Ctrl-Q
    other_program.join();
    session->type("y");

    const run_result run = session->finish();

    EXPECT_EQ(run.exit_status, 0);
    EXPECT_EQ(run.out, announcement(SERIALIZED));
    EXPECT_EQ(target_field(), SERIALIZED);
}

// What was typed for the stopped run is not left for the shell.
TEST_F(job_control, a_run_ended_while_stopped_from_elsewhere_discards_what_was_typed_for_it) {
    session->wait_for_key_prompt();
    session->send_signal(SIGSTOP);
    EXPECT_EQ(session->wait_for_stop(), SIGSTOP);
    session->type_line("ls");
    session->send_signal(SIGTERM);
    session->send_signal(SIGCONT);

    const run_result run = session->finish();

    EXPECT_EQ(run.signal, SIGTERM) << "exit status " << run.exit_status;
    EXPECT_EQ(read_file(target), target_bytes);
    EXPECT_EQ(session->input_queued(), "");
    expect_terminal_as_before();
}

// Nothing here shows the continue to the shell, which keeps the terminal
// in its own line-editing modes, as bash and zsh set them at their prompt.
struct foreign_modes_case {
    std::string name;
    bool terminated;  // by SIGTERM sent while stopped, as `kill -STOP; kill -TERM; kill -CONT` does
};

void PrintTo(const foreign_modes_case& c, std::ostream* os) { *os << c.name; }

class shell_modes : public job_control, public ::testing::WithParamInterface<foreign_modes_case> {};

TEST_P(shell_modes, are_left_alone_by_a_run_continued_in_the_background) {
    const foreign_modes_case& c = GetParam();
    session->wait_for_key_prompt();
    session->send_signal(SIGSTOP);
    EXPECT_EQ(session->wait_for_stop(), SIGSTOP);
    session->shell_takes_terminal();
    termios line_editing = before;
    line_editing.c_lflag &= ~static_cast<tcflag_t>(ICANON | ECHO);
    line_editing.c_iflag &= ~static_cast<tcflag_t>(ICRNL);
    session->change_settings(line_editing);
    session->type("ls");  // at the shell, not yet entered
    if (c.terminated) session->send_signal(SIGTERM);
    session->continue_in_background();

    if (c.terminated) {
        EXPECT_EQ(session->finish().signal, SIGTERM);
    } else {
        EXPECT_EQ(session->wait_for_stop(), SIGTTIN);
    }

    EXPECT_TRUE(same_settings(session->settings(), line_editing)) << "the shell's modes were changed";
    EXPECT_EQ(session->input_queued(), "ls") << "the line typed at the shell was lost";
    EXPECT_EQ(read_file(target), target_bytes);
}

const foreign_modes_case FOREIGN_MODES[] = {
    {"stopping_at_its_read", false},
    {"ended_by_SIGTERM", true},
};

INSTANTIATE_TEST_SUITE_P(continued, shell_modes, ::testing::ValuesIn(FOREIGN_MODES), by_case_name);

// SIGSTOP from elsewhere while the terminal stays as idgraft set it: the
// continue finds it so, and the key typed meanwhile is the answer.
TEST_F(job_control, a_continue_that_finds_key_input_in_place_keeps_the_key_typed) {
    session->wait_for_key_prompt();
    session->send_signal(SIGSTOP);
    EXPECT_EQ(session->wait_for_stop(), SIGSTOP);
    session->type_line("y");
    session->continue_in_background();

    const run_result run = session->finish();

    EXPECT_EQ(run.exit_status, 0);
    EXPECT_EQ(run.out, announcement(SERIALIZED));
    EXPECT_EQ(target_field(), SERIALIZED);
    expect_terminal_as_before();
}

// A continue that comes after a stop cancels it, however close behind; the
// kernel discards a pending stop signal in the same way. Also where no
// signalfd tells the run of the stop.
struct stop_pair_case {
    std::string name;
    int stop;
    signalfd_case signalfd;
};

void PrintTo(const stop_pair_case& c, std::ostream* os) { *os << c.name; }

class stop_then_continue : public job_control, public ::testing::WithParamInterface<stop_pair_case> {
protected:
    stop_then_continue() {
        const stop_pair_case& c = GetParam();
        if (c.signalfd.prepare != nullptr) c.signalfd.prepare(options);
    }
};

TEST_P(stop_then_continue, close_together_leave_the_question_standing) {
    const stop_pair_case& c = GetParam();
    session->wait_for_key_prompt();
    int pairs = 0;
    int left_stopped = 0;
    for (int pass = 0; pass < 3; ++pass) {
        for (int delay_us = 0; delay_us <= 200; delay_us += 5, ++pairs) {
            session->send_signal(c.stop);
            const auto until = std::chrono::steady_clock::now() + std::chrono::microseconds(delay_us);
            while (std::chrono::steady_clock::now() < until) {
            }
            session->send_signal(SIGCONT);
            // Time to act on both; a run that stopped after the continue
            // stays stopped, and is continued again for the next pair.
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
            if (session->stopped_now() != 0) {
                ++left_stopped;
                session->send_signal(SIGCONT);
            }
        }
    }
    EXPECT_EQ(left_stopped, 0) << "of " << pairs << " pairs";
    session->wait_for_key_input();
    session->type_until_answered("y");

    const run_result run = session->finish();

    EXPECT_EQ(run.exit_status, 0);
    EXPECT_EQ(run.out, announcement(SERIALIZED));
    EXPECT_EQ(target_field(), SERIALIZED);
    // A key typed while a stop is let through and discarded meets the
    // terminal as the shell has it, and is echoed; only the settings count.
    EXPECT_TRUE(same_settings(session->settings(), before)) << "terminal left changed";
}

std::vector<stop_pair_case> stop_pairs() {
    std::vector<stop_pair_case> pairs;
    for (const auto& stop : {std::pair{SIGTSTP, "SIGTSTP"}, {SIGTTIN, "SIGTTIN"}, {SIGTTOU, "SIGTTOU"}}) {
        std::transform(std::begin(SIGNALFDS), std::end(SIGNALFDS), std::back_inserter(pairs), [&](const auto& s) {
            return stop_pair_case{std::string(stop.second) + "_" + s.name, stop.first, s};
        });
    }
    return pairs;
}

INSTANTIATE_TEST_SUITE_P(pairs, stop_then_continue, ::testing::ValuesIn(stop_pairs()), by_case_name);

// Handlers that did their work themselves nested until the stack ran out.
TEST_F(job_control, a_storm_of_stops_and_continues_leaves_the_question_standing) {
    session->wait_for_key_prompt();
    const auto storm_ends = std::chrono::steady_clock::now() + std::chrono::seconds(2);
    const auto storm_of = [&](int signal_number) {
        while (std::chrono::steady_clock::now() < storm_ends) session->send_signal(signal_number);
    };
    std::thread stops(storm_of, SIGTSTP);
    storm_of(SIGCONT);
    stops.join();
    session->send_signal(SIGCONT);  // the storm's last signal
    session->wait_for_key_input();
    session->type_until_answered("y");

    const run_result run = session->finish();

    EXPECT_EQ(run.signal, 0);
    EXPECT_EQ(run.exit_status, 0);
    EXPECT_EQ(run.out, announcement(SERIALIZED));
    EXPECT_EQ(target_field(), SERIALIZED);
    EXPECT_TRUE(same_settings(session->settings(), before)) << "terminal left changed";
}

}  // namespace
}  // namespace idgraft_test
