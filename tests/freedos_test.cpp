// SPDX-License-Identifier: MIT
// IDGRAFT.COM on a real DOS kernel: FreeDOS booted from its floppy in
// qemu, with the program, the driver files and the case's batch on that
// floppy (A:), a second drive B: for the cases that need one, keys typed
// through qemu's monitor, and the screen read from the VGA text memory.
// Each case compares the exact screen, the errorlevel that the batch
// prints, and the target's bytes on the floppy image afterwards.
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <optional>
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
constexpr std::size_t SCREEN_ROWS = 25;
constexpr std::size_t SCREEN_COLUMNS = 80;

// The batch that runs the case's command, and then shows its errorlevel
// (FreeCOM knows the variable).
std::string case_batch(const std::string& command) {
    return "@ECHO OFF\r\nCLS\r\n" + command + "\r\nECHO [ERRORLEVEL %ERRORLEVEL%]\r\n";
}

// The second floppy drive: none, one with no disk in it, or a disk that
// holds NEW.SYS, write-protected, writable, or served by a block server
// that acknowledges every write and keeps none.
enum class drive_b : std::uint8_t { none, empty, write_protected, writable, dropping_writes };

// Whether B: holds NEW.SYS, and the case names it there.
bool holds_the_target(drive_b b) { return b != drive_b::none && b != drive_b::empty; }

// A disk the case puts in drive B: in place of B.IMG, as OTHER.IMG.
enum class other_disk : std::uint8_t {
    none,
    // 720 KB, its first clusters those of a file of its own.
    other_format,
    // B.IMG as it was made, with another serial number in NEW.SYS.
    other_serial,
    freshly_formatted,
    // A disk made as B.IMG is, with the same NEW.SYS in the same place,
    // and other files after it.
    same_field_among_other_files,
};

// A key typed once the screen shows `after`, as qemu's sendkey names it;
// typed again while the screen does not show `until`, if given, within a
// while: the run discards what is typed before it reads, which a key sent
// right as the question shows may be. Or, with `disk` given, the disk in
// drive B: changed instead: to that image of the case's folder, or taken
// out where it is empty.
struct typed_key {
    std::string after;
    std::string key;
    std::string until{};
    std::optional<std::string> disk{};
};

// At the question; FreeCOM's own question after a break in a batch.
const std::string AT_THE_QUESTION = "any other key to quit";
const std::string AT_TERMINATE_BATCH = "(Yes/No/All) ?";
const std::string AT_THE_PAUSE = "any key to continue";

struct freedos_case {
    std::string name;
    std::string arguments;
    std::string target_field = std::string(UNSERIALIZED);  // NEW.SYS's, on A: or B:
    drive_b b = drive_b::none;
    std::vector<typed_key> keys{};
    bool slowed = false;
    int block = 0;  // where not 0, the run has a block of this many bytes (support::idgraft_command)
    other_disk other = other_disk::none;
    bool run_twice = false;  // the batch pauses after the run, then runs it again
    // Expected: the screen after the boot's CLS, up to the prompt after
    // the errorlevel line, and NEW.SYS's field afterwards.
    std::string screen;
    std::string field_afterwards;
    // Or this screen, where FreeCOM may show its own text in another order.
    std::string other_screen{};
    // The other disk's NEW.SYS afterwards; where empty, the other disk is
    // as it was, byte for byte.
    std::string other_field_afterwards{};
};

void PrintTo(const freedos_case& c, std::ostream* os) { *os << c.name; }

// qemu running FreeDOS, with its human monitor on a socket.
class freedos_machine {
public:
    freedos_machine(const scoped_temp_dir& dir, drive_b b, bool slowed) : dir_(dir) {
        if (b == drive_b::dropping_writes) serve_dropping_writes(dir / "B.IMG");
        const std::filesystem::path monitor = dir / "monitor";
        std::vector<std::string> args = {QEMU_SYSTEM_PROGRAM,
                                         "-display",
                                         "none",
                                         "-m",
                                         "4",
                                         "-boot",
                                         "a",
                                         "-monitor",
                                         "unix:" + monitor.string() + ",server=on,wait=off",
                                         "-drive",
                                         "file=" + (dir / "A.IMG").string() + ",if=floppy,index=0,format=raw"};
        // About 1 MIPS, so that a key sent right after another lands while the
        // run still runs.
        if (slowed) args.insert(args.end(), {"-icount", "shift=10,align=on"});
        if (b == drive_b::empty) args.insert(args.end(), {"-drive", "if=floppy,index=1"});
        if (b == drive_b::write_protected || b == drive_b::writable) {
            const std::string access = b == drive_b::write_protected ? ",readonly=on" : "";
            args.insert(args.end(),
                        {"-drive", "file=" + (dir / "B.IMG").string() + ",if=floppy,index=1,format=raw" + access});
        }
        if (b == drive_b::dropping_writes) {
            args.insert(
                args.end(),
                {"-drive", "file=nbd+unix:///?socket=" + (dir / "nbd").string() + ",if=floppy,index=1,format=raw"});
        }
        qemu_ = support::start_program(args, dir / "qemu.log");
        // The socket's file appears when qemu binds it, a moment before it
        // listens: until then a connect is refused.
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        monitor.string().copy(address.sun_path, sizeof address.sun_path - 1);
        const bool connected = support::wait_until([&] {
            if (monitor_ == -1) monitor_ = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
            if (connect(monitor_, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0) return true;
            close(monitor_);
            monitor_ = -1;
            return false;
        });
        support::check(connected, ("connect to qemu's monitor: " + read_file(dir / "qemu.log")).c_str());
        answer();
    }

    ~freedos_machine() {
        if (monitor_ != -1) close(monitor_);
        for (const pid_t program : {qemu_, block_server_}) {
            if (program == -1) continue;
            kill(program, SIGKILL);
            waitpid(program, nullptr, 0);
        }
    }

    freedos_machine(const freedos_machine&) = delete;
    freedos_machine& operator=(const freedos_machine&) = delete;

    // The text screen, a line for each row with its trailing blanks cut,
    // and the empty rows at the bottom left out.
    std::string screen() {
        const std::filesystem::path memory = dir_ / "screen.bin";
        tell("pmemsave 0xb8000 " + std::to_string(SCREEN_ROWS * SCREEN_COLUMNS * 2) + " \"" + memory.string() + "\"");
        const std::string cells = read_file(memory);
        std::string text;
        std::string pending_rows;
        for (std::size_t row = 0; row < SCREEN_ROWS; ++row) {
            std::string line;
            for (std::size_t column = 0; column < SCREEN_COLUMNS; ++column) {
                const std::size_t at = ((row * SCREEN_COLUMNS) + column) * 2;
                line += at < cells.size() ? cells[at] : ' ';
            }
            line.erase(line.find_last_not_of(' ') + 1);
            pending_rows += line + "\n";
            if (!line.empty()) {
                text += pending_rows;
                pending_rows.clear();
            }
        }
        return text;
    }

    // Until the screen holds `text`; false at the deadline.
    bool wait_for_screen(std::string_view text) { return shows(text, CASE_DEADLINE); }

    // Whether the screen holds `text` within `wait`.
    bool shows(std::string_view text, seconds wait) {
        const auto deadline = std::chrono::steady_clock::now() + wait;
        while (std::chrono::steady_clock::now() < deadline) {
            if (screen().find(text) != std::string::npos) return true;
            std::this_thread::sleep_for(milliseconds(100));
        }
        return false;
    }

    void type(std::string_view key) { tell("sendkey " + std::string(key)); }

    // Drive B:'s disk changed for `image`, or taken out where it is empty.
    void change_disk(const std::string& image) {
        if (image.empty()) {
            tell("eject -f floppy1");
        } else {
            tell("change floppy1 " + (dir_ / image).string() + " raw");
        }
    }

private:
    // A command, and the monitor's answer up to its next prompt.
    void tell(const std::string& command) {
        support::write_all(monitor_, command + "\n");
        answer();
    }

    void answer() {
        std::string said;
        while (!said.ends_with("(qemu) ")) {
            if (!support::readable_before_deadline(monitor_) || !support::read_some(monitor_, said)) {
                support::fail_setup("qemu's monitor stopped answering");
            }
        }
    }

    // nbdkit on the socket "nbd", serving `image`'s bytes, acknowledging
    // every write and keeping none: a disk whose writes are lost below
    // DOS, which only a read from the disk itself can tell.
    void serve_dropping_writes(const std::filesystem::path& image) {
        const std::filesystem::path ready = dir_ / "nbdkit.pid";
        block_server_ = support::start_program(
            {NBDKIT_PROGRAM,
             "--foreground",
             "--unix",
             (dir_ / "nbd").string(),
             "--pidfile",
             ready.string(),
             "eval",
             "get_size=echo " + std::to_string(std::filesystem::file_size(image)),
             "pread=dd if='" + image.string() + "' iflag=skip_bytes,count_bytes skip=$4 count=$3 status=none",
             "pwrite=cat >/dev/null",
             "can_write=exit 0"},
            dir_ / "nbdkit.log");
        // It writes the file once it listens.
        support::check(support::wait_until([&] { return std::filesystem::exists(ready); }),
                       ("nbdkit did not start: " + read_file(dir_ / "nbdkit.log")).c_str());
    }

    const scoped_temp_dir& dir_;
    pid_t qemu_ = -1;
    pid_t block_server_ = -1;
    int monitor_ = -1;
};

// A key meant for the run that lands once it has ended reaches FreeCOM,
// the permanent shell, which then halts the machine: the case is run again.
const std::string LANDED_AFTER_THE_RUN = "Cannot terminate permanent FreeCOM instance";
constexpr int MOST_RUNS = 3;

// A fresh floppy of `kilobytes`, labelled `label`, with the files named.
void make_floppy(const std::filesystem::path& image, const char* kilobytes, const char* label,
                 const std::vector<std::filesystem::path>& files, const scoped_temp_dir& dir) {
    std::filesystem::remove(image);
    const int status = support::run_program(
        {"mformat", "-C", "-f", kilobytes, "-v", label, "-N", "12345678", "-i", image.string(), "::"},
        dir / "mtools.log");
    support::check(status == 0, ("mformat: " + read_file(dir / "mtools.log")).c_str());
    for (const std::filesystem::path& file : files) support::put_on_floppy(image, file, dir);
}

const std::string_view THIRD_SERIAL = "KELVORQQ999999";
const std::string OTHER_DISKS_FILE = "another disk's file\r\n";

// OTHER.IMG, as the case wants it, and a copy of it as made.
void make_other_disk(other_disk other, const scoped_temp_dir& dir) {
    const std::filesystem::path image = dir / "OTHER.IMG";
    write_file(dir / "FILLER.DAT", std::string(std::size_t{16} * 1024, 'Z'));
    write_file(dir / "OTHER.TXT", OTHER_DISKS_FILE);
    switch (other) {
        case other_disk::none: break;
        case other_disk::other_format:
            make_floppy(image, "720", "OTHER", {dir / "FILLER.DAT", dir / "OTHER.TXT"}, dir);
            break;
        case other_disk::other_serial:
            std::filesystem::create_directory(dir / "THIRD");
            write_file(dir / "THIRD" / "NEW.SYS", driver_file(THIRD_SERIAL));
            make_floppy(image, "1440", "TARGET", {dir / "THIRD" / "NEW.SYS"}, dir);
            break;
        case other_disk::freshly_formatted: make_floppy(image, "1440", "EMPTY", {}, dir); break;
        case other_disk::same_field_among_other_files:
            make_floppy(image, "1440", "OTHER", {dir / "NEW.SYS", dir / "FILLER.DAT", dir / "OTHER.TXT"}, dir);
            break;
    }
    if (other != other_disk::none) {
        std::filesystem::copy_file(image, dir / "OTHER-AS-MADE.IMG", std::filesystem::copy_options::overwrite_existing);
    }
}

// Floppies made afresh for the case, and the screen at the end of its run.
std::string screen_of_run(const freedos_case& c, const std::filesystem::path& boot_floppy, const scoped_temp_dir& dir) {
    const std::filesystem::path a = dir / "A.IMG";
    support::unpack_floppy(boot_floppy, a);
    write_file(dir / "ORIG.SYS", driver_file(SERIALIZED));
    write_file(dir / "NEW.SYS", driver_file(c.target_field));
    const std::string run = support::idgraft_command(c.block, c.arguments);
    write_file(dir / "AUTOEXEC.BAT", case_batch(c.run_twice ? run + "\r\nPAUSE\r\n" + run : run));
    for (const char* file : {"ORIG.SYS", "NEW.SYS", "AUTOEXEC.BAT"}) support::put_on_floppy(a, dir / file, dir);
    support::put_on_floppy(a, IDGRAFT_BINARY, dir);
    support::put_on_floppy(a, IN_BLOCK_PROGRAM, dir);
    if (holds_the_target(c.b)) make_floppy(dir / "B.IMG", "1440", "TARGET", {dir / "NEW.SYS"}, dir);
    make_other_disk(c.other, dir);

    freedos_machine machine(dir, c.b, c.slowed);
    for (const typed_key& typed : c.keys) {
        if (!machine.wait_for_screen(typed.after)) return machine.screen();
        if (typed.disk) {
            machine.change_disk(*typed.disk);
            continue;
        }
        machine.type(typed.key);
        for (int again = 0; !typed.until.empty() && again < 5 && !machine.shows(typed.until, seconds(3)); ++again) {
            machine.type(typed.key);
        }
    }
    EXPECT_TRUE(machine.wait_for_screen("[ERRORLEVEL")) << "no errorlevel within the deadline:\n" << machine.screen();
    EXPECT_TRUE(machine.wait_for_screen("A:\\>\n")) << "no prompt within the deadline:\n" << machine.screen();
    return machine.screen();
}

class on_freedos : public ::testing::TestWithParam<freedos_case> {};

TEST_P(on_freedos, shows_and_writes_what_the_case_expects) {
    const support::boot_floppy freedos = support::find_boot_floppy("freedos-boot-1.44M.img.gz");
    if (freedos.path.empty()) GTEST_SKIP() << freedos.why_none;
    if (std::string_view(QEMU_SYSTEM_PROGRAM).empty()) {
        GTEST_SKIP() << "qemu-system-i386 was not found when the tests were built (Debian: qemu-system-x86)";
    }
    const freedos_case& c = GetParam();
    if (c.b == drive_b::dropping_writes && std::string_view(NBDKIT_PROGRAM).empty()) {
        GTEST_SKIP() << "nbdkit was not found when the tests were built (Debian: nbdkit)";
    }
    const scoped_temp_dir dir;
    std::string shown = screen_of_run(c, freedos.path, dir);
    for (int run = 1; run < MOST_RUNS && shown.find(LANDED_AFTER_THE_RUN) != std::string::npos; ++run) {
        shown = screen_of_run(c, freedos.path, dir);
    }

    if (c.other_screen.empty() || shown != c.other_screen + "A:\\>\n") {
        EXPECT_EQ(shown, c.screen + "A:\\>\n");
    }
    const std::filesystem::path target_floppy = dir / (holds_the_target(c.b) ? "B.IMG" : "A.IMG");
    EXPECT_EQ(field_of(support::floppy_file(target_floppy, "NEW.SYS", dir)), c.field_afterwards);
    if (c.other == other_disk::none) return;
    const std::filesystem::path other = dir / "OTHER.IMG";
    if (c.other_field_afterwards.empty()) {
        EXPECT_TRUE(read_file(other) == read_file(dir / "OTHER-AS-MADE.IMG")) << "the other disk was written";
    } else {
        EXPECT_EQ(field_of(support::floppy_file(other, "NEW.SYS", dir)), c.other_field_afterwards);
        EXPECT_EQ(support::floppy_file(other, "OTHER.TXT", dir), OTHER_DISKS_FILE)
            << "the other disk lost its own file";
    }
}

// The question as the screen shows it, after which the key goes.
const std::string QUESTION = overwrite_warning(OTHER_SERIAL, line_end::lf);
const std::string ANNOUNCED = announcement(SERIALIZED, line_end::lf);
const std::string WRITE_FAILED = "Write of serial number failed!\n";
// FreeCOM's, where a break is still pending after a program in a batch.
const std::string TERMINATE_BATCH = "Control-Break pressed.\nTerminate batch file 'A:\\AUTOEXEC.BAT' (Yes/No/All) ?\n";

std::string ended_with(int errorlevel) { return "[ERRORLEVEL " + std::to_string(errorlevel) + "]\n"; }

const int MEMORY_NEEDED = support::memory_needed_on_dos();
const std::string NEEDS_MEMORY = support::too_little_memory("\n");
const std::string FORMAT_CHANGED = "File format changed!\n";
const std::string SHORT_READ = "short read\n";
const std::string PAUSED = "Press any key to continue . . .\n";

const freedos_case FREEDOS_CASES[] = {
    {.name = "plain_transfer",
     .arguments = "ORIG.SYS NEW.SYS",
     .screen = ANNOUNCED + ended_with(0),
     .field_afterwards = std::string(SERIALIZED)},
    {.name = "y_at_the_question",
     .arguments = "ORIG.SYS NEW.SYS",
     .target_field = std::string(OTHER_SERIAL),
     .keys = {{AT_THE_QUESTION, "y", ANNOUNCED}},
     .screen = QUESTION + ANNOUNCED + ended_with(0),
     .field_afterwards = std::string(SERIALIZED)},
    {.name = "n_at_the_question",
     .arguments = "ORIG.SYS NEW.SYS",
     .target_field = std::string(OTHER_SERIAL),
     .keys = {{AT_THE_QUESTION, "n", "[ERRORLEVEL"}},
     .screen = QUESTION + ended_with(0),
     .field_afterwards = std::string(OTHER_SERIAL)},
    {.name = "console_as_the_source",
     .arguments = "CON NEW.SYS",
     .screen = "Couldn't seek in source file: Illegal seek\n" + ended_with(1),
     .field_afterwards = std::string(UNSERIALIZED)},
    {.name = "null_device_as_the_source",
     .arguments = "NUL NEW.SYS",
     .screen = "Couldn't seek in source file: Illegal seek\n" + ended_with(1),
     .field_afterwards = std::string(UNSERIALIZED)},
    {.name = "printer_as_the_source",
     .arguments = "PRN NEW.SYS",
     .screen = "Couldn't seek in source file: Illegal seek\n" + ended_with(1),
     .field_afterwards = std::string(UNSERIALIZED)},
    {.name = "console_as_the_target",
     .arguments = "ORIG.SYS CON",
     .screen = "Couldn't seek in file: Illegal seek\n" + ended_with(1),
     .field_afterwards = std::string(UNSERIALIZED)},
    {.name = "null_device_as_the_target",
     .arguments = "ORIG.SYS NUL",
     .screen = "Couldn't seek in file: Illegal seek\n" + ended_with(1),
     .field_afterwards = std::string(UNSERIALIZED)},
    {.name = "serial_port_as_the_target",
     .arguments = "ORIG.SYS AUX",
     .screen = "Couldn't seek in file: Illegal seek\n" + ended_with(1),
     .field_afterwards = std::string(UNSERIALIZED)},
    {.name = "printer_as_the_target",
     .arguments = "ORIG.SYS PRN",
     .screen = "Couldn't seek in file: Illegal seek\n" + ended_with(1),
     .field_afterwards = std::string(UNSERIALIZED)},
    {.name = "missing_drive",
     .arguments = "ORIG.SYS D:NEW.SYS",
     .screen = "D:NEW.SYS: No such file or directory\n" + ended_with(1),
     .field_afterwards = std::string(UNSERIALIZED)},
    {.name = "empty_drive",
     .arguments = "ORIG.SYS B:NEW.SYS",
     .b = drive_b::empty,
     .screen = "B:NEW.SYS: Device not ready\n" + ended_with(1),
     .field_afterwards = std::string(UNSERIALIZED),
     // What the BIOS reports: qemu 7's SeaBIOS gives a general failure.
     .other_screen = "B:NEW.SYS: DOS error 31\n" + ended_with(1)},
    // DOS opens a file on a write-protected floppy; the write fails.
    {.name = "write_protected_target",
     .arguments = "ORIG.SYS B:NEW.SYS",
     .b = drive_b::write_protected,
     .screen = ANNOUNCED + WRITE_FAILED + ended_with(1),
     .field_afterwards = std::string(UNSERIALIZED)},
    {.name = "write_protected_target_confirmed",
     .arguments = "ORIG.SYS B:NEW.SYS",
     .target_field = std::string(OTHER_SERIAL),
     .b = drive_b::write_protected,
     .keys = {{AT_THE_QUESTION, "y", ANNOUNCED}},
     .screen = QUESTION + ANNOUNCED + WRITE_FAILED + ended_with(1),
     .field_afterwards = std::string(OTHER_SERIAL)},
    {.name = "ctrl_c_at_the_question",
     .arguments = "ORIG.SYS NEW.SYS",
     .target_field = std::string(OTHER_SERIAL),
     .keys = {{AT_THE_QUESTION, "ctrl-c"}, {AT_TERMINATE_BATCH, "n"}},
     .screen = QUESTION + "^C\n" + TERMINATE_BATCH + ended_with(3),
     .field_afterwards = std::string(OTHER_SERIAL)},
    // From the answer on a break is held off: it does not end the run
    // between the announcement and the write. Typed right behind the y, on
    // a guest slowed to about 1 MIPS, it lands while the run is still
    // going: DOS shows it, and the run carries on. (Typed once the
    // announcement shows, it lands after the run, where FreeCOM takes it.)
    {.name = "ctrl_c_right_after_y",
     .arguments = "ORIG.SYS NEW.SYS",
     .target_field = std::string(OTHER_SERIAL),
     .keys = {{AT_THE_QUESTION, "y"}, {AT_THE_QUESTION, "ctrl-c"}},
     .slowed = true,
     .screen = QUESTION + ANNOUNCED + "^C\n" + ended_with(0),
     .field_afterwards = std::string(SERIALIZED)},

    // In a block of the figure, with or without the question, the run goes
    // on; in one paragraph less it is refused before any file is opened.
    {.name = "block_of_the_figure",
     .arguments = "ORIG.SYS NEW.SYS",
     .block = MEMORY_NEEDED,
     .screen = ANNOUNCED + ended_with(0),
     .field_afterwards = std::string(SERIALIZED)},
    {.name = "block_of_the_figure_y_at_the_question",
     .arguments = "ORIG.SYS NEW.SYS",
     .target_field = std::string(OTHER_SERIAL),
     .keys = {{AT_THE_QUESTION, "y", ANNOUNCED}},
     .block = MEMORY_NEEDED,
     .screen = QUESTION + ANNOUNCED + ended_with(0),
     .field_afterwards = std::string(SERIALIZED)},
    {.name = "block_below_the_figure",
     .arguments = "ORIG.SYS NEW.SYS",
     .block = MEMORY_NEEDED - support::PARAGRAPH,
     .screen = NEEDS_MEMORY + ended_with(1),
     .field_afterwards = std::string(UNSERIALIZED)},
    {.name = "block_below_the_figure_with_a_question_due",
     .arguments = "ORIG.SYS NEW.SYS",
     .target_field = std::string(OTHER_SERIAL),
     .block = MEMORY_NEEDED - support::PARAGRAPH,
     .screen = NEEDS_MEMORY + ended_with(1),
     .field_afterwards = std::string(OTHER_SERIAL)},
    // Blocks in which 1.8.0 wrote garbage with errorlevel 0.
    {.name = "block_where_a_y_once_wrote_garbage",
     .arguments = "ORIG.SYS NEW.SYS",
     .target_field = std::string(OTHER_SERIAL),
     .block = 0x3A00,
     .screen = NEEDS_MEMORY + ended_with(1),
     .field_afterwards = std::string(OTHER_SERIAL)},
    {.name = "block_where_a_transfer_once_wrote_garbage",
     .arguments = "ORIG.SYS NEW.SYS",
     .block = 0x1970,
     .screen = NEEDS_MEMORY + ended_with(1),
     .field_afterwards = std::string(UNSERIALIZED)},

    // A disk that acknowledges writes and keeps none: the read-back reads
    // the disk, past DOS's buffers. A plain image is the control.
    {.name = "disk_that_drops_writes",
     .arguments = "ORIG.SYS B:NEW.SYS",
     .b = drive_b::dropping_writes,
     .screen = ANNOUNCED + WRITE_FAILED + ended_with(1),
     .field_afterwards = std::string(UNSERIALIZED)},
    {.name = "disk_that_drops_writes_y_at_the_question",
     .arguments = "ORIG.SYS B:NEW.SYS",
     .target_field = std::string(OTHER_SERIAL),
     .b = drive_b::dropping_writes,
     .keys = {{AT_THE_QUESTION, "y", ANNOUNCED}},
     .screen = QUESTION + ANNOUNCED + WRITE_FAILED + ended_with(1),
     .field_afterwards = std::string(OTHER_SERIAL)},
    {.name = "disk_in_drive_b",
     .arguments = "ORIG.SYS B:NEW.SYS",
     .b = drive_b::writable,
     .screen = ANNOUNCED + ended_with(0),
     .field_afterwards = std::string(SERIALIZED)},

    // Another disk put in while the question is shown: the check after the
    // answer reads it, and nothing is written to either disk (1.8.0 wrote
    // the first disk's directory over the other's). The field's
    // place on a 720 KB disk cannot be read as the 1.44 MB disk's.
    {.name = "disk_swapped_for_another_format",
     .arguments = "ORIG.SYS B:NEW.SYS",
     .target_field = std::string(OTHER_SERIAL),
     .b = drive_b::writable,
     .keys = {{AT_THE_QUESTION, "", "", "OTHER.IMG"}, {AT_THE_QUESTION, "y", "[ERRORLEVEL"}},
     .other = other_disk::other_format,
     .screen = QUESTION + SHORT_READ + ended_with(1),
     .field_afterwards = std::string(OTHER_SERIAL)},
    {.name = "disk_swapped_for_a_copy_with_another_serial",
     .arguments = "ORIG.SYS B:NEW.SYS",
     .target_field = std::string(OTHER_SERIAL),
     .b = drive_b::writable,
     .keys = {{AT_THE_QUESTION, "", "", "OTHER.IMG"}, {AT_THE_QUESTION, "y", "[ERRORLEVEL"}},
     .other = other_disk::other_serial,
     .screen = QUESTION + FORMAT_CHANGED + ended_with(1),
     .field_afterwards = std::string(OTHER_SERIAL)},
    {.name = "disk_swapped_for_a_freshly_formatted_one",
     .arguments = "ORIG.SYS B:NEW.SYS",
     .target_field = std::string(OTHER_SERIAL),
     .b = drive_b::writable,
     .keys = {{AT_THE_QUESTION, "", "", "OTHER.IMG"}, {AT_THE_QUESTION, "y", "[ERRORLEVEL"}},
     .other = other_disk::freshly_formatted,
     .screen = QUESTION + FORMAT_CHANGED + ended_with(1),
     .field_afterwards = std::string(OTHER_SERIAL)},
    // The same field in the same sector: the check cannot tell the disks
    // apart, and the other disk's copy is serialized as the one asked about
    // would have been; its own files stay (1.8.0 wrote the first disk's
    // directory over them).
    {.name = "disk_swapped_for_one_with_the_same_field",
     .arguments = "ORIG.SYS B:NEW.SYS",
     .target_field = std::string(OTHER_SERIAL),
     .b = drive_b::writable,
     .keys = {{AT_THE_QUESTION, "", "", "OTHER.IMG"}, {AT_THE_QUESTION, "y", "[ERRORLEVEL"}},
     .other = other_disk::same_field_among_other_files,
     .screen = QUESTION + ANNOUNCED + ended_with(0),
     .field_afterwards = std::string(OTHER_SERIAL),
     .other_field_afterwards = std::string(SERIALIZED)},
    {.name = "disk_swapped_and_back",
     .arguments = "ORIG.SYS B:NEW.SYS",
     .target_field = std::string(OTHER_SERIAL),
     .b = drive_b::writable,
     .keys = {{AT_THE_QUESTION, "", "", "OTHER.IMG"},
              {AT_THE_QUESTION, "", "", "B.IMG"},
              {AT_THE_QUESTION, "y", ANNOUNCED}},
     .other = other_disk::other_format,
     .screen = QUESTION + ANNOUNCED + ended_with(0),
     .field_afterwards = std::string(SERIALIZED)},
    // Between two runs a disk may change as it likes.
    {.name = "disk_swapped_between_two_runs",
     .arguments = "ORIG.SYS B:NEW.SYS",
     .b = drive_b::writable,
     .keys = {{AT_THE_PAUSE, "", "", "OTHER.IMG"}, {AT_THE_PAUSE, "spc", "[ERRORLEVEL"}},
     .other = other_disk::same_field_among_other_files,
     .run_twice = true,
     .screen = ANNOUNCED + PAUSED + ANNOUNCED + ended_with(0),
     .field_afterwards = std::string(SERIALIZED),
     .other_field_afterwards = std::string(SERIALIZED)},
    {.name = "disk_taken_out_at_the_question",
     .arguments = "ORIG.SYS B:NEW.SYS",
     .target_field = std::string(OTHER_SERIAL),
     .b = drive_b::writable,
     .keys = {{AT_THE_QUESTION, "", "", ""}, {AT_THE_QUESTION, "y", "[ERRORLEVEL"}},
     .screen = QUESTION + SHORT_READ + ended_with(1),
     .field_afterwards = std::string(OTHER_SERIAL)},
};

INSTANTIATE_TEST_SUITE_P(cases, on_freedos, ::testing::ValuesIn(FREEDOS_CASES), by_case_name);

}  // namespace
}  // namespace idgraft_test
