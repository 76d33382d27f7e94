// SPDX-License-Identifier: MIT
// Runs the built idgraft as an operator or a script would, and makes the
// driver files it works on.
#pragma once

#include <sys/resource.h>
#include <sys/types.h>
#include <termios.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>

#include "case_names.hpp"

namespace idgraft_test {

// The suite runs the native idgraft, or the Windows build under wine.
#ifdef IDGRAFT_TEST_WINDOWS_BUILD
inline constexpr bool WINDOWS_BUILD = true;
#else
inline constexpr bool WINDOWS_BUILD = false;
#endif
// Or an ARM build under qemu-user.
#ifdef IDGRAFT_TEST_EMULATED_BUILD
inline constexpr bool EMULATED_BUILD = true;
#else
inline constexpr bool EMULATED_BUILD = false;
#endif

inline constexpr std::size_t FIELD_OFFSET = 43;
inline constexpr std::size_t FIELD_LENGTH = 14;
inline constexpr std::string_view SERIALIZED = "KELVOR4F7Q2K9A";
inline constexpr std::string_view OTHER_SERIAL = "KELVORZZ000001";
inline constexpr std::string_view UNSERIALIZED = "KELVORxxxxxxxx";

// A driver file of the given length: varied bytes with the field at its place
// (cut off where the file is too short to hold it).
std::string driver_file(std::string_view field, std::size_t length = 256);
std::string field_of(const std::string& file_bytes);
std::string with_field(std::string file_bytes, std::string_view field);

// The system's description of an error, as idgraft reports it.
std::string description(int error);

void write_file(const std::filesystem::path& path, std::string_view bytes);
std::string read_file(const std::filesystem::path& path);

// How a build ends its lines: the Windows and DOS builds with CR LF.
enum class line_end : std::uint8_t { lf, cr_lf };
inline constexpr line_end BUILD_LINE_END = WINDOWS_BUILD ? line_end::cr_lf : line_end::lf;

// `text` as idgraft writes it, each "\n" as the line end.
std::string as_written(std::string_view text, line_end end = BUILD_LINE_END);

// What idgraft writes: the announcement, the warning with its prompt, and
// the usage.
std::string announcement(std::string_view shown_field, line_end end = BUILD_LINE_END);
std::string overwrite_warning(std::string_view shown_field, line_end end = BUILD_LINE_END);
// Its last line, after which the run waits for the key.
std::string key_prompt_line(line_end end = BUILD_LINE_END);
std::string usage_message(line_end end = BUILD_LINE_END);

// The user (nobody) that the suite, when run as root, gives the runs that
// must not be root, so that a file's mode bits decide what they may do.
inline constexpr uid_t UNPRIVILEGED_ID = 65534;

// A fresh folder, removed with everything in it at the end of the test. Other
// users may enter it, so a run as an unprivileged user reaches its files.
class scoped_temp_dir {
public:
    scoped_temp_dir();
    ~scoped_temp_dir();
    scoped_temp_dir(const scoped_temp_dir&) = delete;
    scoped_temp_dir& operator=(const scoped_temp_dir&) = delete;

    std::filesystem::path operator/(std::string_view name) const { return path_ / name; }

private:
    std::filesystem::path path_;
};

// A test's folder, with the paths of its source and target driver files.
struct driver_folder {
    scoped_temp_dir dir;
    std::filesystem::path source = dir / "original.sys";
    std::filesystem::path target = dir / "new.sys";
};

// When the tests run as root, hands the file to the unprivileged user that
// such runs use, so that its mode bits decide what that user may do.
void give_to_unprivileged_user(const std::filesystem::path& path);

struct run_options {
    std::vector<std::string> args{};
    std::string input{};                      // written to a standard input pipe
    std::optional<std::string> input_file{};  // standard input from this file instead
    bool answer_after_prompt = false;         // the input only once the question is shown, and a moment later
    std::function<void()> during_question{};  // done once the question is shown, before the input is sent
    std::optional<int> signal_at_question{};  // sent to idgraft once the question is shown
    bool nonblocking_input = false;           // standard input left O_NONBLOCK, as an earlier program may leave it
    bool broken_output = false;               // standard output a pipe whose reader has gone
    bool unprivileged = false;                // run as uid 65534 when tests run as root
    bool merge_output = false;                // standard error into the standard output pipe
    bool new_session = false;                 // in a session of its own (at a terminal, with it as its controlling one)
    bool background = false;                  // at a terminal, started as a background job
    std::optional<rlim_t> file_size_limit{};  // RLIMIT_FSIZE, with SIGXFSZ at its default action
    std::vector<std::string> run_under{};     // a command that runs idgraft, such as a tracer
    std::vector<std::string> qemu_options{};  // for an ARM build: qemu-user's own options
    std::vector<int> ignored_signals{};       // inherited as ignored, as nohup does
    std::vector<int> blocked_signals{};       // inherited as blocked
    bool error_writes_apart = false;          // standard error a socket that keeps each write apart
    std::vector<int> closed_fds{};            // of 0, 1 and 2: left closed, as with <&- or >&-
    std::optional<rlim_t> descriptor_limit{};  // RLIMIT_NOFILE, as `ulimit -n` sets it
    bool first_of_a_pid_namespace = false;     // at a terminal: the job is pid 1 of a new pid namespace
    bool streams_on_the_terminal = false;      // at a terminal: standard output and error on it too
    // Of 1 and 2: a pipe left O_NONBLOCK, as an earlier program may leave it,
    // full of NUL bytes at the start, and read only SLOW_READER later.
    std::vector<int> full_nonblocking_outputs{};
};

inline constexpr std::chrono::milliseconds SLOW_READER{500};

struct run_result {
    int exit_status = -1;  // -1 when killed by a signal
    int signal = 0;        // the signal that killed it, or 0
    std::string out;
    std::string err;
    std::vector<std::string> err_writes;         // with error_writes_apart: each write to standard error
    std::chrono::milliseconds processor_time{};  // of the whole run, user and system
};

// What a stream carried after the NUL bytes that filled it first.
std::string after_filling(std::string_view text);

run_result run_idgraft(const run_options& options);

// Whether this process may make a pid namespace (`unshare -p` as root, or
// where the system lets users make them). Asked once.
bool pid_namespaces_can_be_made();
inline constexpr std::string_view NO_PID_NAMESPACE =
    "a new pid namespace cannot be made here (unshare(CLONE_NEWPID) is refused: not root, or forbidden in a "
    "container)";

// strace makes the failures that local file systems do not show on demand.
// Whether strace is there and can trace here: a container may forbid
// ptrace, and the suite may itself run under a tracer. Asked once.
bool strace_can_trace();
inline constexpr std::string_view NO_STRACE =
    "strace is missing (Debian: strace) or cannot trace here (`strace -o /dev/null true` fails): it makes this case";

// A command that runs idgraft under strace with these options, which pick
// calls on a file and make them fail or wait (-e inject=) or record them (-o).
std::vector<std::string> under_strace(std::vector<std::string> options);

// A system call that strace makes fail: the first `calls_that_succeed` of
// its kind (on the file `on`, or anywhere where it is empty) go through, and
// the next one, or with `then_every_call` every later one, is not made at
// all and returns what `fault` says: an error ("error=EIO") or a count
// ("retval=5").
struct injected_fault {
    std::string_view call;
    std::filesystem::path on{};
    int calls_that_succeed = 0;
    bool then_every_call = false;
    std::string_view fault = "error=EIO";
};

// A command that runs idgraft under strace with the fault.
std::vector<std::string> fault_injection(const injected_fault& injected);

// The names of the system calls in a file that strace -o wrote, in order.
std::vector<std::string> traced_calls(const std::filesystem::path& trace);
// The lines of that file.
std::vector<std::string> trace_lines(const std::filesystem::path& trace);

// What a terminal_session does before idgraft starts.
struct terminal_setup {
    std::string type_ahead{};                         // whole lines, typed first
    std::function<void(termios&)> change_settings{};  // made to the terminal's settings
    std::size_t output_behind = 0;                    // bytes written to the terminal that its screen has not taken yet
};

// idgraft with a pseudo-terminal as its controlling terminal and standard
// input, and pipes for standard output and standard error. The test plays the
// operator's shell: a helper process leads the terminal's session and starts
// idgraft as its foreground job, in a process group of its own, and it takes
// the terminal back or hands it over when the test says so.
// With `new_session`, idgraft leads a session of its own instead, with the
// terminal as its controlling one, as under script or ssh -t: it has no
// shell to stop to.
class terminal_session {
public:
    explicit terminal_session(const run_options& options, const terminal_setup& setup = {});
    ~terminal_session();
    terminal_session(const terminal_session&) = delete;
    terminal_session& operator=(const terminal_session&) = delete;

    // Until the prompt is shown and the terminal reads single keys without echo.
    void wait_for_key_prompt();
    // Until the prompt is shown, whatever the terminal's settings.
    void wait_for_prompt();
    // Until the keys typed so far have been thrown away.
    void wait_until_input_discarded();
    // Until the terminal reads single keys without echo.
    void wait_for_key_input();
    // Until the terminal holds `wanted`.
    void wait_for_settings(const termios& wanted);
    void type(std::string_view keys);
    // Types a line and waits until it is queued for a reader.
    void type_line(std::string_view keys);
    // Types the key again and again, a while apart, until idgraft's standard
    // output shows its answer was taken: for the moments when nothing shows
    // whether idgraft is ready for it.
    void type_until_answered(std::string_view key);
    void send_signal(int signal_number);
    // The processor time idgraft has used so far.
    std::chrono::milliseconds processor_time() const;
    // Writes to the terminal as another program would; waits while output
    // is suspended (Ctrl-S).
    void write_as_another_program(std::string_view text);

    // Job control, as a shell does it. The signal that stopped idgraft, or 0
    // (and a failure) when it ended or is still running after the deadline.
    int wait_for_stop();
    // The signal that keeps idgraft stopped now, or 0 where it is not stopped.
    int stopped_now();
    void shell_takes_terminal();
    void continue_in_foreground();  // `fg`
    void continue_in_background();  // `bg`

    // Until idgraft has ended (its standard error closed), without reaping
    // it; false at the deadline.
    bool ended_before_deadline();
    run_result finish();

    termios settings() const;
    termios settings_before_the_run() const { return settings_before_the_run_; }
    void change_settings(const termios& wanted);
    // What reached the terminal's screen (stdout and stderr are pipes, so
    // anything here is echo).
    std::string screen();
    // The line the next program reading the terminal would get after Enter.
    std::string next_line_read();
    // What is queued for the next program that reads the terminal, as it
    // stands (the terminal reading single keys), Enter not pressed.
    std::string input_queued();

private:
    void wait_until_line_queued();
    void read_available_stderr(int timeout_ms);
    bool reads_single_keys() const;
    bool switched_to_single_keys() const;
    // Tells the shell a command and returns its answer, or nothing when it
    // has gone.
    std::optional<int> ask_shell(char command);

    int master_ = -1;
    int slave_ = -1;
    int out_ = -1;
    int err_ = -1;
    int to_shell_ = -1;
    int from_shell_ = -1;
    pid_t shell_ = -1;
    pid_t job_ = -1;
    std::string err_text_;
    std::string out_text_;
    termios settings_before_the_run_{};
};

// Whether the terminal holds `expected`, the failure naming each field that
// differs with both values (the tests' own comparison, not the program's).
::testing::AssertionResult same_settings(const termios& actual, const termios& expected);

// Whether the terminal edits lines and echoes, as a shell wants it, the
// failure naming the flag that is off.
::testing::AssertionResult edits_lines_and_echoes(const termios& settings);

using case_tables::by_case_name;

}  // namespace idgraft_test
