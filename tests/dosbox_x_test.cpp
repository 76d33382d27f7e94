// SPDX-License-Identifier: MIT
// IDGRAFT.COM in DOSBox-X, on what no other emulator here gives: an 8086
// and an 80286, where the processor check must end the run before anything
// else, and the multitasking MS-DOS 4.00 booted from its floppy, a DOS 2
// kernel that reports 4.00. The case's batch makes the second serial port
// DOS's console (CTTY COM2), and DOSBox-X writes what goes to that port
// into a file: each case compares those bytes, the errorlevel that the
// batch prints and the target's bytes afterwards. Not the first port: AUX
// is a case's target, and the device that is the console does not open
// again on MS-DOS 4.00 ("Device not ready").
#include <sys/wait.h>

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "support/child_process.hpp"
#include "support/dos_memory.hpp"
#include "support/floppy_image.hpp"
#include "test_support.hpp"

namespace idgraft_test {
namespace {

using std::chrono::milliseconds;
using std::chrono::seconds;

constexpr seconds CASE_DEADLINE{30};
const std::string BATCH_DONE = "[END]";

// After the run: its errorlevel, exactly from 0 to 2, through the tests
// that DOS 2's COMMAND.COM knows; then the line that says the batch is done.
std::string errorlevel_lines() {
    return "IF NOT ERRORLEVEL 1 ECHO [ERRORLEVEL 0]\r\n"
           "IF ERRORLEVEL 1 IF NOT ERRORLEVEL 2 ECHO [ERRORLEVEL 1]\r\n"
           "IF ERRORLEVEL 2 IF NOT ERRORLEVEL 3 ECHO [ERRORLEVEL 2]\r\n"
           "IF ERRORLEVEL 3 ECHO [ERRORLEVEL 3 OR MORE]\r\n"
           "ECHO " +
           BATCH_DONE + "\r\n";
}

std::string ended_with(int errorlevel) { return "[ERRORLEVEL " + std::to_string(errorlevel) + "]\r\n"; }

// The command that starts DOSBox-X with `configuration`: the system's, or
// the one of a Debian root made for it. No window, no sound.
std::vector<std::string> dosbox_x_command(const std::filesystem::path& configuration) {
    std::vector<std::string> command = {"env", "SDL_VIDEODRIVER=dummy", "SDL_AUDIODRIVER=dummy"};
    if (std::string_view(DOSBOX_X_ROOT).empty()) {
        command.emplace_back(DOSBOX_X_PROGRAM);
    } else {
        command.insert(command.end(), {DOSBOX_X_IN_ROOT, DOSBOX_X_ROOT});
    }
    command.insert(command.end(), {"-conf", configuration.string(), "-nogui", "-nomenu", "-fastlaunch"});
    return command;
}

// Why DOSBox-X cannot run here, or nothing.
std::string why_no_dosbox_x() {
    if (!std::string_view(DOSBOX_X_ROOT).empty()) return "";
    if (std::string_view(DOSBOX_X_PROGRAM).empty()) {
        return "dosbox-x was not found when the tests were built (Debian 13 and later: dosbox-x; where the release "
               "has none, -DIDGRAFT_TEST_DOSBOX_X_ROOT=a Debian root that holds it)";
    }
    return "";
}

// A run gone wild writes on and on, to the console or to DOSBox-X's log
// (gigabytes within a minute): past these it has ended as far as the case
// goes.
constexpr std::size_t MOST_CONSOLE_BYTES = std::size_t{64} * 1024;
constexpr std::uintmax_t MOST_LOG_BYTES = std::uintmax_t{16} * 1024 * 1024;

std::string console_start(const std::filesystem::path& console) {
    std::ifstream file(console, std::ios::binary);
    std::string bytes(MOST_CONSOLE_BYTES, '\0');
    file.read(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    bytes.resize(static_cast<std::size_t>(file.gcount()));
    return bytes;
}

// Runs DOSBox-X with the case's sections of its configuration, the serial
// port COM2 going to the case's console file, until the batch is done; the
// console's bytes up to that line. DOSBox-X does not end by itself once it
// booted a DOS of its own: told to, it ends as a user closing its window.
std::string console_of_run(const scoped_temp_dir& dir, const std::string& case_sections) {
    const std::filesystem::path console = dir / "console.txt";
    const std::filesystem::path configuration = dir / "dosbox-x.conf";
    write_file(configuration,
               "[dosbox]\nquit warning=false\n[serial]\nserial2=file file:" + console.string() + "\n" + case_sections);
    const std::filesystem::path log = dir / "dosbox-x.log";
    const pid_t dosbox_x = support::start_program(dosbox_x_command(configuration), log);
    std::string shown;
    const auto done = [&] {
        shown = console_start(console);
        std::error_code no_log;
        const std::uintmax_t log_bytes = std::filesystem::file_size(log, no_log);
        return shown.find(BATCH_DONE) != std::string::npos || shown.size() == MOST_CONSOLE_BYTES ||
               (!no_log && log_bytes > MOST_LOG_BYTES);
    };
    const auto deadline = std::chrono::steady_clock::now() + CASE_DEADLINE;
    while (!done() && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(milliseconds(100));
    kill(dosbox_x, SIGTERM);
    int status = 0;
    const bool ended = support::wait_until([&] { return waitpid(dosbox_x, &status, WNOHANG) == dosbox_x; });
    if (!ended) {
        kill(dosbox_x, SIGKILL);
        waitpid(dosbox_x, &status, 0);
    }
    const std::size_t end = shown.find(BATCH_DONE);
    EXPECT_NE(end, std::string::npos)
        << "the batch did not end, within the deadline or the limits; DOSBox-X began with:\n"
        << console_start(log).substr(0, 4096);
    return shown.substr(0, end);
}

// The processor check, on what DOSBox-X's own DOS runs on, and the batch
// the case runs there from drive C.
struct processor_case {
    std::string name;
    std::string cputype;
    std::string console;
    std::string field_afterwards;
};

void PrintTo(const processor_case& c, std::ostream* os) { *os << c.name; }

class on_a_processor : public ::testing::TestWithParam<processor_case> {};

TEST_P(on_a_processor, runs_only_where_it_can) {
    if (const std::string why = why_no_dosbox_x(); !why.empty()) GTEST_SKIP() << why;
    const processor_case& c = GetParam();
    const scoped_temp_dir dir;
    const std::filesystem::path drive_c = dir / "C";
    std::filesystem::create_directory(drive_c);
    std::filesystem::copy_file(IDGRAFT_BINARY, drive_c / "IDGRAFT.COM");
    write_file(drive_c / "ORIG.SYS", driver_file(SERIALIZED));
    write_file(drive_c / "NEW.SYS", driver_file(UNSERIALIZED));
    write_file(drive_c / "CASE.BAT", "@ECHO OFF\r\nCTTY COM2\r\nIDGRAFT ORIG.SYS NEW.SYS\r\n" + errorlevel_lines());

    const std::string console = console_of_run(dir,
                                               "[cpu]\ncputype=" + c.cputype + "\ncore=normal\n[autoexec]\nmount c \"" +
                                                   drive_c.string() + "\"\nc:\nCASE.BAT\n");

    EXPECT_EQ(console, c.console);
    EXPECT_EQ(field_of(read_file(drive_c / "NEW.SYS")), c.field_afterwards);
}

const std::string NEEDS_80386 = "idgraft needs an 80386 or later\r\n";
const std::string ANNOUNCED = announcement(SERIALIZED, line_end::cr_lf);

const processor_case PROCESSOR_CASES[] = {
    {.name = "on_an_8086",
     .cputype = "8086",
     .console = NEEDS_80386 + ended_with(1),
     .field_afterwards = std::string(UNSERIALIZED)},
    {.name = "on_an_80286",
     .cputype = "286",
     .console = NEEDS_80386 + ended_with(1),
     .field_afterwards = std::string(UNSERIALIZED)},
    // The same rig, where the run goes on.
    {.name = "on_an_80386",
     .cputype = "386",
     .console = ANNOUNCED + ended_with(0),
     .field_afterwards = std::string(SERIALIZED)},
};

INSTANTIATE_TEST_SUITE_P(cases, on_a_processor, ::testing::ValuesIn(PROCESSOR_CASES), by_case_name);

// The multitasking MS-DOS 4.00, booted from a copy of its floppy, whose
// AUTOEXEC.BAT is the case's. It stops itself at any disk error, whatever
// program runs: its cases are those that raise none.
struct msdos_4_case {
    std::string name;
    std::string command;  // after IDGRAFT
    std::string target_field = std::string(UNSERIALIZED);
    int block = 0;  // where not 0, the run has a block of this many bytes (support::idgraft_command)
    std::string console;
    std::string field_afterwards;
};

void PrintTo(const msdos_4_case& c, std::ostream* os) { *os << c.name; }

class on_msdos_4 : public ::testing::TestWithParam<msdos_4_case> {};

TEST_P(on_msdos_4, shows_and_writes_what_the_case_expects) {
    if (const std::string why = why_no_dosbox_x(); !why.empty()) GTEST_SKIP() << why;
    const support::boot_floppy msdos_4 = support::find_boot_floppy("msdos-4.00-multitasking-360K.img.gz");
    if (msdos_4.path.empty()) GTEST_SKIP() << msdos_4.why_none;
    const msdos_4_case& c = GetParam();
    const scoped_temp_dir dir;
    const std::filesystem::path a = dir / "A.IMG";
    support::unpack_floppy(msdos_4.path, a);
    write_file(dir / "ORIG.SYS", driver_file(SERIALIZED));
    write_file(dir / "NEW.SYS", driver_file(c.target_field));
    write_file(dir / "Y.TXT", "y");
    write_file(dir / "N.TXT", "n");
    // DOS 2's ECHO OFF shows itself, before the console is COM2.
    const std::string run = support::idgraft_command(c.block, c.command);
    write_file(dir / "AUTOEXEC.BAT", "ECHO OFF\r\nCTTY COM2\r\n" + run + "\r\n" + errorlevel_lines());
    for (const char* file : {"ORIG.SYS", "NEW.SYS", "Y.TXT", "N.TXT", "AUTOEXEC.BAT"}) {
        support::put_on_floppy(a, dir / file, dir);
    }
    support::put_on_floppy(a, IDGRAFT_BINARY, dir);
    support::put_on_floppy(a, IN_BLOCK_PROGRAM, dir);

    // The kernel drives the floppy controller itself.
    const std::string console =
        console_of_run(dir,
                       "[fdc, primary]\nenable=true\ninstant mode=true\n[autoexec]\nimgmount a \"" + a.string() +
                           "\" -t floppy\nboot a:\n");

    EXPECT_EQ(console, c.console);
    EXPECT_EQ(field_of(support::floppy_file(a, "NEW.SYS", dir)), c.field_afterwards);
}

const std::string QUESTION = overwrite_warning(OTHER_SERIAL, line_end::cr_lf);
const int MEMORY_NEEDED = support::memory_needed_on_dos();
const std::string NEEDS_MEMORY = support::too_little_memory("\r\n");

const msdos_4_case MSDOS_4_CASES[] = {
    {.name = "plain_transfer",
     .command = "ORIG.SYS NEW.SYS",
     .console = ANNOUNCED + ended_with(0),
     .field_afterwards = std::string(SERIALIZED)},
    {.name = "answer_y_from_a_file",
     .command = "ORIG.SYS NEW.SYS <Y.TXT",
     .target_field = std::string(OTHER_SERIAL),
     .console = QUESTION + ANNOUNCED + ended_with(0),
     .field_afterwards = std::string(SERIALIZED)},
    {.name = "answer_n_from_a_file",
     .command = "ORIG.SYS NEW.SYS <N.TXT",
     .target_field = std::string(OTHER_SERIAL),
     .console = QUESTION + ended_with(0),
     .field_afterwards = std::string(OTHER_SERIAL)},
    {.name = "console_as_the_source",
     .command = "CON NEW.SYS",
     .console = "Couldn't seek in source file: Illegal seek\r\n" + ended_with(1),
     .field_afterwards = std::string(UNSERIALIZED)},
    {.name = "null_device_as_the_source",
     .command = "NUL NEW.SYS",
     .console = "Couldn't seek in source file: Illegal seek\r\n" + ended_with(1),
     .field_afterwards = std::string(UNSERIALIZED)},
    {.name = "printer_as_the_source",
     .command = "PRN NEW.SYS",
     .console = "Couldn't seek in source file: Illegal seek\r\n" + ended_with(1),
     .field_afterwards = std::string(UNSERIALIZED)},
    {.name = "console_as_the_target",
     .command = "ORIG.SYS CON",
     .console = "Couldn't seek in file: Illegal seek\r\n" + ended_with(1),
     .field_afterwards = std::string(UNSERIALIZED)},
    {.name = "null_device_as_the_target",
     .command = "ORIG.SYS NUL",
     .console = "Couldn't seek in file: Illegal seek\r\n" + ended_with(1),
     .field_afterwards = std::string(UNSERIALIZED)},
    {.name = "serial_port_as_the_target",
     .command = "ORIG.SYS AUX",
     .console = "Couldn't seek in file: Illegal seek\r\n" + ended_with(1),
     .field_afterwards = std::string(UNSERIALIZED)},
    {.name = "printer_as_the_target",
     .command = "ORIG.SYS PRN",
     .console = "Couldn't seek in file: Illegal seek\r\n" + ended_with(1),
     .field_afterwards = std::string(UNSERIALIZED)},
    // In a block of the figure, with or without the question, the run goes
    // on; in one paragraph less it is refused before any file is opened.
    {.name = "block_of_the_figure",
     .command = "ORIG.SYS NEW.SYS",
     .block = MEMORY_NEEDED,
     .console = ANNOUNCED + ended_with(0),
     .field_afterwards = std::string(SERIALIZED)},
    {.name = "block_of_the_figure_answer_y_from_a_file",
     .command = "ORIG.SYS NEW.SYS <Y.TXT",
     .target_field = std::string(OTHER_SERIAL),
     .block = MEMORY_NEEDED,
     .console = QUESTION + ANNOUNCED + ended_with(0),
     .field_afterwards = std::string(SERIALIZED)},
    {.name = "block_below_the_figure",
     .command = "ORIG.SYS NEW.SYS",
     .block = MEMORY_NEEDED - support::PARAGRAPH,
     .console = NEEDS_MEMORY + ended_with(1),
     .field_afterwards = std::string(UNSERIALIZED)},
    {.name = "block_below_the_figure_answer_y_from_a_file",
     .command = "ORIG.SYS NEW.SYS <Y.TXT",
     .target_field = std::string(OTHER_SERIAL),
     .block = MEMORY_NEEDED - support::PARAGRAPH,
     .console = NEEDS_MEMORY + ended_with(1),
     .field_afterwards = std::string(OTHER_SERIAL)},
    // A block in which 1.8.0 wrote garbage with errorlevel 0.
    {.name = "block_where_a_y_once_wrote_garbage",
     .command = "ORIG.SYS NEW.SYS <Y.TXT",
     .target_field = std::string(OTHER_SERIAL),
     .block = 0x3B50,
     .console = NEEDS_MEMORY + ended_with(1),
     .field_afterwards = std::string(OTHER_SERIAL)},
};

INSTANTIATE_TEST_SUITE_P(cases, on_msdos_4, ::testing::ValuesIn(MSDOS_4_CASES), by_case_name);

}  // namespace
}  // namespace idgraft_test
