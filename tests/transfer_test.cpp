// SPDX-License-Identifier: MIT
// The transfer as scripts run it: arguments, files, exit statuses.
#include <pty.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <thread>

#include "test_support.hpp"

namespace idgraft_test {
namespace {

class transfer : public ::testing::Test, protected driver_folder {};

TEST_F(transfer, writes_the_source_field_into_an_unserialized_target_and_nothing_else) {
    const std::string source_bytes = driver_file(SERIALIZED, 57);  // the shortest file that holds a field
    const std::string target_bytes = driver_file(UNSERIALIZED, 300);
    write_file(source, source_bytes);
    write_file(target, target_bytes);

    const run_result run = run_idgraft({.args = {source, target}, .input_file = "/dev/null"});

    EXPECT_EQ(run.exit_status, 0);
    EXPECT_EQ(run.out, announcement(SERIALIZED));
    EXPECT_EQ(run.err, "");
    EXPECT_EQ(read_file(target), with_field(target_bytes, SERIALIZED));
    EXPECT_EQ(read_file(source), source_bytes);
}

// Past Windows' old limit of 260 characters, and with letters that no
// single-byte code page holds: Windows takes such paths from the wide
// command line.
TEST_F(transfer, opens_long_paths_in_any_script) {
    const std::string folder_name(100, 'd');
    const std::filesystem::path deep = dir / folder_name / folder_name / folder_name;
    std::filesystem::create_directories(deep);
    const std::filesystem::path long_source = deep / "\u03a9\u03bc\u03ad\u03b3\u03b1-original.sys";
    const std::filesystem::path long_target = deep / "\u03a9\u03bc\u03ad\u03b3\u03b1-new.sys";
    write_file(long_source, driver_file(SERIALIZED));
    write_file(long_target, driver_file(UNSERIALIZED));

    const run_result run = run_idgraft({.args = {long_source, long_target}});

    EXPECT_EQ(run.exit_status, 0);
    EXPECT_EQ(run.out, announcement(SERIALIZED));
    EXPECT_EQ(run.err, "");
    EXPECT_EQ(field_of(read_file(long_target)), SERIALIZED);
}

TEST_F(transfer, ignores_arguments_after_the_second) {
    write_file(source, driver_file(SERIALIZED));
    write_file(target, driver_file(UNSERIALIZED));

    const run_result run = run_idgraft({.args = {source, target, "third", "--fourth"}});

    EXPECT_EQ(run.exit_status, 0);
    EXPECT_EQ(run.out, announcement(SERIALIZED));
    EXPECT_EQ(run.err, "");
    EXPECT_EQ(field_of(read_file(target)), SERIALIZED);
}

TEST_F(transfer, copies_zero_bytes_whole_and_shows_the_field_up_to_the_first) {
    std::string source_serial = "KELVOR12-45678";
    source_serial[8] = '\0';
    // Differs from the unserialized field only in its last byte.
    const std::string target_serial("KELVORxxxxxxx\0", FIELD_LENGTH);
    write_file(source, driver_file(source_serial));
    write_file(target, driver_file(target_serial));

    const run_result run = run_idgraft({.args = {source, target}, .input = "y"});

    EXPECT_EQ(run.exit_status, 0);
    EXPECT_EQ(run.err, overwrite_warning("KELVORxxxxxxx"));
    EXPECT_EQ(run.out, announcement("KELVOR12"));
    EXPECT_EQ(field_of(read_file(target)), source_serial);
}

// Bytes that a file read or written as text would change: Windows text mode
// turns CR LF into LF and back and ends the read at a Ctrl-Z.
TEST_F(transfer, copies_line_end_and_end_of_file_bytes_unchanged) {
    const std::string source_serial = "KELVOR\r\n\x1a\n12\r4";
    const std::string target_bytes = driver_file(UNSERIALIZED);
    write_file(source, driver_file(source_serial));
    write_file(target, target_bytes);

    const run_result run = run_idgraft({.args = {source, target}});

    EXPECT_EQ(run.exit_status, 0);
    EXPECT_EQ(run.err, "");
    EXPECT_EQ(run.out, announcement("KELVOR\\x0D\\x0A\\x1A\\x0A12\\x0D4"));
    EXPECT_EQ(read_file(target), with_field(target_bytes, source_serial));
}

TEST_F(transfer, an_unserialized_file_given_twice_is_written_back_without_a_question) {
    const std::string bytes = driver_file(UNSERIALIZED);
    write_file(source, bytes);

    const run_result run = run_idgraft({.args = {source, source}, .input_file = "/dev/null"});

    EXPECT_EQ(run.exit_status, 0);
    EXPECT_EQ(run.out, announcement(UNSERIALIZED));
    EXPECT_EQ(run.err, "");
    EXPECT_EQ(read_file(source), bytes);
}

TEST_F(transfer, a_serialized_file_given_twice_asks_and_rewrites_the_same_bytes) {
    const std::string bytes = driver_file(SERIALIZED);
    write_file(source, bytes);

    const run_result run = run_idgraft({.args = {source, source}, .input = "y"});

    EXPECT_EQ(run.exit_status, 0);
    EXPECT_EQ(run.err, overwrite_warning(SERIALIZED));
    EXPECT_EQ(run.out, announcement(SERIALIZED));
    EXPECT_EQ(read_file(source), bytes);
}

TEST_F(transfer, works_on_a_4_GiB_target_and_keeps_its_length) {
    constexpr std::uintmax_t four_gib = std::uintmax_t{1} << 32;
    write_file(source, driver_file(SERIALIZED));
    write_file(target, driver_file(UNSERIALIZED));
    std::filesystem::resize_file(target, four_gib);  // sparse: takes no room

    const run_result run = run_idgraft({.args = {source, target}});

    EXPECT_EQ(run.exit_status, 0);
    EXPECT_EQ(run.err, "");
    EXPECT_EQ(std::filesystem::file_size(target), four_gib);
    std::string head(256, '\0');
    std::ifstream(target, std::ios::binary).read(head.data(), static_cast<std::streamsize>(head.size()));
    EXPECT_EQ(head, with_field(driver_file(UNSERIALIZED), SERIALIZED));
}

// Names in any script, as a stick from abroad holds them: on Windows, the
// manifest makes the arguments and the file calls UTF-8.
TEST_F(transfer, serializes_copies_whose_names_are_cyrillic_or_cjk) {
    const std::filesystem::path cyrillic = dir / "\xd0\x9a\xd0\xbe\xd0\xbf\xd0\xb8\xd1\x8f.SYS";
    const std::filesystem::path cjk = dir / "\xe6\x97\xa5\xe6\x9c\xac.SYS";
    write_file(cyrillic, driver_file(SERIALIZED));
    write_file(cjk, driver_file(UNSERIALIZED));

    const run_result run = run_idgraft({.args = {cyrillic, cjk}});
    const run_result missing = run_idgraft({.args = {cjk, dir / "\xe6\x97\xa5\xe6\x9c\xac-missing.SYS"}});

    EXPECT_EQ(run.exit_status, 0);
    EXPECT_EQ(run.err, "");
    EXPECT_EQ(run.out, announcement(SERIALIZED));
    EXPECT_EQ(field_of(read_file(cjk)), SERIALIZED);
    EXPECT_EQ(missing.exit_status, 1);
    EXPECT_EQ(missing.err,
              as_written((dir / "\xe6\x97\xa5\xe6\x9c\xac-missing.SYS").string() + ": " + description(ENOENT) + "\n"));
}

#ifdef IDGRAFT_TEST_WINDOWS_BUILD
// Windows lets a seek on NUL, a serial port or a pipe succeed without
// moving: such a handle is refused as DOS and Linux refuse a device. (On
// Linux /dev/null is an empty file, and a terminal is refused at its seek,
// as terminal_as_driver_file shows.)
TEST(device_as_driver_file, is_refused_as_a_device) {
    driver_folder folder;
    write_file(folder.source, driver_file(SERIALIZED));
    write_file(folder.target, driver_file(UNSERIALIZED));

    const run_result as_source = run_idgraft({.args = {"NUL", folder.target}});
    const run_result as_target = run_idgraft({.args = {folder.source, "NUL"}});

    EXPECT_EQ(as_source.exit_status, 1);
    EXPECT_EQ(as_source.err, as_written("Couldn't seek in source file: Illegal seek\n"));
    EXPECT_EQ(as_target.exit_status, 1);
    EXPECT_EQ(as_target.err, as_written("Couldn't seek in file: Illegal seek\n"));
    EXPECT_EQ(field_of(read_file(folder.target)), UNSERIALIZED);
}
#endif

// A session leader without a controlling terminal that opened a terminal
// without O_NOCTTY would make it its own, and take signals from its keys.
TEST(terminal_as_driver_file, never_becomes_the_controlling_terminal) {
    if (WINDOWS_BUILD) GTEST_SKIP() << "Windows has no controlling terminals";
    if (!strace_can_trace()) GTEST_SKIP() << NO_STRACE;
    int master = -1;
    int slave = -1;
    ASSERT_EQ(openpty(&master, &slave, nullptr, nullptr, nullptr), 0);
    char terminal_name[64] = {};
    ASSERT_EQ(ttyname_r(slave, terminal_name, sizeof terminal_name), 0);
    const std::string terminal = terminal_name;
    std::atomic<bool> done = false;
    std::atomic<pid_t> session = 0;
    // The session the terminal belongs to, seen from the master's side.
    std::thread watch([&] {
        while (!done) {
            pid_t sid = 0;
            if (ioctl(master, TIOCGSID, &sid) == 0) session = sid;
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
    });

    // strace -D leaves idgraft the leader of the new session, and holds it
    // before the seek, long enough to be seen.
    const run_result run = run_idgraft({
        .args = {terminal, "absent.sys"},
        .new_session = true,
        .run_under = under_strace(
            {"-D", "-o", "/dev/null", "-e", "trace=lseek", "-e", "inject=lseek:delay_enter=300000", "-P", terminal}),
    });
    done = true;
    watch.join();
    close(master);
    close(slave);

    EXPECT_EQ(run.exit_status, 1);
    EXPECT_EQ(run.err, "Couldn't seek in source file: " + description(ESPIPE) + "\n");
    EXPECT_EQ(session, 0) << "idgraft's session took the terminal";
}

}  // namespace
}  // namespace idgraft_test
