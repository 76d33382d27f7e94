// SPDX-License-Identifier: MIT
// The overwrite question at a terminal: one key without echo, type-ahead
// thrown away, and the terminal put back however the run ends.
#include <gtest/gtest.h>

#include <csignal>
#include <optional>
#include <thread>

#include "test_support.hpp"

namespace idgraft_test {
namespace {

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

struct key_case {
    std::string name;
    std::vector<std::string> pieces;  // typed one after the other, a moment apart
    bool overwrites;
    std::string_view why_not_on_windows{};  // empty when the Windows build shows it too
};

void PrintTo(const key_case& c, std::ostream* os) { *os << c.name; }

class key : public terminal, public ::testing::WithParamInterface<key_case> {};

TEST_P(key, answers_without_echo_and_leaves_the_terminal_as_it_was) {
    const key_case& c = GetParam();
    if (WINDOWS_BUILD && !c.why_not_on_windows.empty()) GTEST_SKIP() << c.why_not_on_windows;
    terminal_session session(options);
    const termios before = session.settings_before_the_run();
    session.wait_for_key_prompt();
    for (const auto& piece : c.pieces) {
        session.type(piece);
        std::this_thread::sleep_for(std::chrono::milliseconds(30));
    }

    const run_result run = session.finish();

    EXPECT_EQ(run.exit_status, 0);
    EXPECT_EQ(run.err, overwrite_warning(OTHER_SERIAL));
    EXPECT_EQ(run.out, c.overwrites ? announcement(SERIALIZED) : "");
    EXPECT_EQ(target_field(), c.overwrites ? SERIALIZED : OTHER_SERIAL);
    EXPECT_EQ(session.screen(), "") << "a key was echoed";
    EXPECT_TRUE(same_settings(session.settings(), before));
    EXPECT_EQ(session.next_line_read(), "\n") << "part of the key was left for the shell";
}

const key_case KEYS[] = {
    {"y", {"y"}, true},
    {"Y", {"Y"}, true},
    {"n", {"n"}, false},
    {"Enter", {"\r"}, false},
    {"Escape", {"\x1b"}, false, "wine's console waits for the rest of an escape sequence"},
    {"function_key_F5", {"\x1b[15~"}, false, "wine's console passes no key on for this sequence"},
    // Over a slow line the rest of a sequence comes later.
    {"arrow_key_arriving_in_pieces", {"\x1b", "[A"}, false},
};

INSTANTIATE_TEST_SUITE_P(keys, key, ::testing::ValuesIn(KEYS), by_case_name);

TEST_F(terminal, keys_typed_before_the_prompt_are_discarded) {
    if (WINDOWS_BUILD) GTEST_SKIP() << "wine's console never reports type-ahead to _kbhit";
    terminal_session session(options, "y\r");
    session.wait_for_key_prompt();
    session.type("n");

    const run_result run = session.finish();

    EXPECT_EQ(run.exit_status, 0);
    EXPECT_EQ(run.out, "");
    EXPECT_EQ(target_field(), OTHER_SERIAL);
}

constexpr std::string_view WINDOWS_HAS_NO_SIGNALS =
    "Windows has no such signals, and reads Ctrl-C at the prompt as a key";

struct signal_case {
    std::string name;
    int signal;
    std::string key;  // the key that sends it, or empty to send it directly
};

void PrintTo(const signal_case& c, std::ostream* os) { *os << c.name; }

class ended_by : public terminal, public ::testing::WithParamInterface<signal_case> {};

TEST_P(ended_by, signal_while_waiting_restores_the_terminal_and_writes_nothing) {
    if (WINDOWS_BUILD) GTEST_SKIP() << WINDOWS_HAS_NO_SIGNALS;
    const signal_case& c = GetParam();
    terminal_session session(options);
    const termios before = session.settings_before_the_run();
    session.wait_for_key_prompt();
    if (c.key.empty()) {
        session.send_signal(c.signal);
    } else {
        session.type(c.key);
    }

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
    {"SIGRTMIN", SIGRTMIN, ""},
    {"SIGRTMAX", SIGRTMAX, ""},
};

INSTANTIATE_TEST_SUITE_P(signals, ended_by, ::testing::ValuesIn(SIGNALS), by_case_name);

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

constexpr std::string_view WINDOWS_HAS_NO_JOB_CONTROL = "Windows has no job control";

// The test plays the shell: the break-style keys go to idgraft's process
// group, and the test takes the terminal back while idgraft is stopped.
class job_control : public terminal {
protected:
    void SetUp() override {
        if (WINDOWS_BUILD) GTEST_SKIP() << WINDOWS_HAS_NO_JOB_CONTROL;
        terminal::SetUp();
        session.emplace(options);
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

    std::optional<terminal_session> session;
    termios before{};
};

TEST_F(job_control, continued_in_the_foreground_reads_one_key_again) {
    suspend_at_the_question();

    const run_result run = answer_in_the_foreground("y");

    EXPECT_EQ(run.exit_status, 0);
    EXPECT_EQ(run.err, overwrite_warning(OTHER_SERIAL));
    EXPECT_EQ(run.out, announcement(SERIALIZED));
    EXPECT_EQ(target_field(), SERIALIZED);
    expect_terminal_as_before();
}

// A run continued in the background leaves the terminal to the shell, and
// stops again when it reads it.
TEST_F(job_control, continued_in_the_background_stops_at_the_read_without_touching_the_terminal) {
    suspend_at_the_question();
    session->continue_in_background();
    EXPECT_EQ(session->wait_for_stop(), SIGTTIN);
    EXPECT_TRUE(same_settings(session->settings(), before));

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

// SIGSTOP cannot be caught: the terminal stays as idgraft set it, a shell
// puts its own settings back and takes keys, and on `fg` idgraft switches
// again and drops what the shell left unread.
TEST_F(job_control, stopped_from_elsewhere_switches_again_when_continued) {
    session->wait_for_key_prompt();
    session->send_signal(SIGSTOP);
    EXPECT_EQ(session->wait_for_stop(), SIGSTOP);
    session->shell_takes_terminal();
    session->change_settings(before);
    session->type_line("y\r");

    const run_result run = answer_in_the_foreground("n");

    EXPECT_EQ(run.exit_status, 0);
    EXPECT_EQ(run.out, "");
    EXPECT_EQ(target_field(), OTHER_SERIAL);
    EXPECT_TRUE(same_settings(session->settings(), before)) << "terminal left changed";
}

}  // namespace
}  // namespace idgraft_test
