// SPDX-License-Identifier: MIT
#include "dos_cases.hpp"

#include <algorithm>
#include <cstdio>
#include <iterator>
#include <stdexcept>

#include "test_support.hpp"

namespace idgraft_test {
namespace {

constexpr std::string_view SOURCE_SERIAL = SERIALIZED;
constexpr std::string_view TARGET_SERIAL = OTHER_SERIAL;
constexpr std::string_view UNSERIALIZED_BUT_THE_LAST_BYTE = "KELVORxxxxxxxy";
constexpr std::string_view LAST_LETTER_TAG = "KELVOr4F7Q2K9A";
const std::string ZERO_BYTE_SERIAL(
    "KELVOR12\0"
    "45678",
    FIELD_LENGTH);

// Text as DOS writes it: each line end CR LF.
std::string dos_text(std::string_view text) { return as_written(text, line_end::cr_lf); }

std::string announced(std::string_view shown) { return announcement(shown, line_end::cr_lf); }

std::string warned(std::string_view shown) { return overwrite_warning(shown, line_end::cr_lf); }

const std::string USAGE = usage_message(line_end::cr_lf);
const std::string SHORT_READ = dos_text("short read \n");
const std::string FORMAT_CHANGED = dos_text("File format changed!\n");
const std::string WRITE_FAILED = dos_text("Write of serial number failed! \n");

std::string reported(std::string_view subject, std::string_view dos_description) {
    return dos_text(std::string(subject) + ": " + std::string(dos_description) + "\n");
}

// DOS's error codes, as the cases make them.
constexpr std::uint16_t ACCESS_DENIED = 5;
constexpr std::uint16_t INVALID_HANDLE = 6;
constexpr std::uint16_t TOO_MANY_OPEN_FILES = 4;

// INT 21h functions, counted by the fault's call number. A transfer to a
// fresh target makes them in this order: open, seek 1, read 1 (the
// source); open, seek 2, read 2 (the target); write 1 (the announcement);
// seek 3, write 2, commit (or duplicate and close 1 before DOS 3.30),
// seek 4, read 3 (the read-back); close 1 (the target). A question adds
// read 3 for the check after the answer, before the announcement.
constexpr std::uint8_t INPUT_WITHOUT_ECHO = 0x08;
constexpr std::uint8_t OPEN = 0x3D;
constexpr std::uint8_t CLOSE = 0x3E;
constexpr std::uint8_t READ = 0x3F;
constexpr std::uint8_t WRITE = 0x40;
constexpr std::uint8_t SEEK = 0x42;
constexpr std::uint8_t DUPLICATE = 0x45;
constexpr std::uint8_t COMMIT = 0x68;

// A critical error's AH, as DOS sets it: the area (bits 1 and 2), a write
// (bit 0), and from DOS 3.1 on the answers it takes (Fail, Retry, Ignore).
constexpr std::uint8_t FAT_WRITE = 0x03;
constexpr std::uint8_t DIRECTORY_READ = 0x04;
constexpr std::uint8_t DIRECTORY_WRITE = 0x05;
constexpr std::uint8_t DATA_WRITE = 0x07;
constexpr std::uint8_t RETRY_ONLY = 0x10;
constexpr std::uint8_t FAIL_OR_RETRY = 0x18;
constexpr std::uint8_t RETRY_OR_IGNORE = 0x30;
constexpr std::uint8_t FAIL_RETRY_OR_IGNORE = 0x38;
// The driver's error codes, DOS's less 19.
constexpr std::uint8_t WRITE_PROTECTED = 0;
constexpr std::uint8_t NOT_READY = 2;

dos_fault critical_error(std::uint8_t function, std::uint8_t call, std::uint8_t ah, std::uint8_t device_error) {
    return {.function = function,
            .call = call,
            .kind = dos_fault_kind::critical_error,
            .critical_ah = ah,
            .device_error = device_error};
}

// A transfer whose field was written but not made sure of: the flush, the
// read-back or the close fails as `fault` says, on DOS `dos_version`, with
// so many calls of the INT 24h handler.
dos_case failing_after_the_write(std::string name, dos_fault fault, std::string dos_version = {},
                                 int handler_calls = 0) {
    return {.name = std::move(name),
            .arguments = "SRC.SYS NEW.SYS",
            .errorlevel = 1,
            .out = announced(SOURCE_SERIAL),
            .err = WRITE_FAILED,
            .field_written = SOURCE_SERIAL,
            .fault = fault,
            .dos_version = std::move(dos_version),
            .handler_calls = handler_calls};
}

dos_fault break_at(std::uint8_t function, std::uint8_t call) {
    return {.function = function, .call = call, .kind = dos_fault_kind::break_key};
}

// Each DOS error the run describes, and two that it names by number: a
// failed seek of the original reports it.
std::vector<dos_case> error_description_cases() {
    struct description {
        std::uint16_t code;
        std::string_view text;
    };
    constexpr description DESCRIPTIONS[] = {
        {4, "Too many open files"},
        {8, "Not enough memory"},
        {12, "Invalid argument"},
        {15, "No such device"},
        {19, "Read-only file system"},
        {21, "Device not ready"},
        {32, "Permission denied"},
        {33, "Permission denied"},
        {37, "DOS error 37"},
        {80, "DOS error 80"},
    };
    std::vector<dos_case> cases;
    std::ranges::transform(DESCRIPTIONS, std::back_inserter(cases), [](const description& d) {
        return dos_case{.name = "error_" + std::to_string(d.code) + "_described",
                        .arguments = "SRC.SYS NEW.SYS",
                        .errorlevel = 1,
                        .err = reported("Couldn't seek in source file", d.text),
                        .fault = {SEEK, 1, d.code}};
    });
    return cases;
}

// As many arguments as DOS passes: 63 of one letter, which with the blank
// before each fill the tail's 126 characters.
std::string longest_command_tail() {
    std::string arguments = "S N";
    for (char letter = 'A'; arguments.size() < 125; letter = letter == 'Z' ? 'A' : static_cast<char>(letter + 1)) {
        arguments += ' ';
        arguments += letter;
    }
    return arguments;
}

// A missing path of control bytes, each shown as four characters: its
// report is longer than the console writer's buffer.
constexpr std::size_t LONG_PATH_LENGTH = 122;

std::string shown_control_bytes(std::size_t count) {
    std::string shown;
    for (std::size_t i = 0; i < count; ++i) shown += "\\x01";
    return shown;
}

std::vector<dos_case> make_cases() {
    const std::string source_announced = announced(SOURCE_SERIAL);
    const std::string question = warned(TARGET_SERIAL);
    std::vector<dos_case> cases = {
        // The command line.
        {.name = "usage_without_arguments", .arguments = "", .errorlevel = 1, .err = USAGE},
        {.name = "usage_with_one_argument", .arguments = "SRC.SYS", .errorlevel = 1, .err = USAGE},
        {.name = "arguments_after_the_second_ignored",
         .arguments = "SRC.SYS NEW.SYS THIRD\tFOURTH",
         .out = source_announced,
         .field_written = SOURCE_SERIAL},
        {.name = "tab_between_the_names",
         .arguments = "SRC.SYS\tNEW.SYS",
         .out = source_announced,
         .field_written = SOURCE_SERIAL},
        {.name = "longest_command_tail_read_whole",
         .arguments = longest_command_tail(),
         .out = source_announced,
         .field_written = SOURCE_SERIAL,
         .target = "N"},
        // Transfers.
        {.name = "fresh_target",
         .arguments = "SRC.SYS NEW.SYS",
         .out = source_announced,
         .field_written = SOURCE_SERIAL},
        {.name = "shortest_file_that_holds_a_field",
         .arguments = "MIN.SYS NEW.SYS",
         .out = source_announced,
         .field_written = SOURCE_SERIAL},
        {.name = "zero_byte_in_the_serial_shown_up_to_it_and_copied_whole",
         .arguments = "ZERO.SYS NEW.SYS",
         .out = announced("KELVOR12"),
         .field_written = ZERO_BYTE_SERIAL},
        {.name = "unserialized_source_written_over_a_serial_number",
         .arguments = "NEW.SYS OLD.SYS",
         .answer = {KEY_y},
         .out = announced(UNSERIALIZED),
         .err = question,
         .field_written = UNSERIALIZED,
         .target = "OLD.SYS"},
        {.name = "serialized_file_given_twice",
         .arguments = "SRC.SYS SRC.SYS",
         .answer = {KEY_y},
         .out = source_announced,
         .err = warned(SOURCE_SERIAL)},
        {.name = "unserialized_file_given_twice", .arguments = "NEW.SYS NEW.SYS", .out = announced(UNSERIALIZED)},
        // The question.
        {.name = "key_y",
         .arguments = "SRC.SYS OLD.SYS",
         .answer = {KEY_y},
         .out = source_announced,
         .err = question,
         .field_written = SOURCE_SERIAL,
         .target = "OLD.SYS"},
        {.name = "key_Y",
         .arguments = "SRC.SYS OLD.SYS",
         .answer = {KEY_Y},
         .out = source_announced,
         .err = question,
         .field_written = SOURCE_SERIAL,
         .target = "OLD.SYS"},
        {.name = "key_n", .arguments = "SRC.SYS OLD.SYS", .answer = {KEY_n}, .err = question, .target = "OLD.SYS"},
        {.name = "key_Enter",
         .arguments = "SRC.SYS OLD.SYS",
         .answer = {KEY_ENTER},
         .err = question,
         .target = "OLD.SYS"},
        {.name = "key_Escape",
         .arguments = "SRC.SYS OLD.SYS",
         .answer = {KEY_ESCAPE},
         .err = question,
         .target = "OLD.SYS"},
        {.name = "function_key_F5_taken_whole",
         .arguments = "SRC.SYS OLD.SYS",
         .answer = {KEY_F5},
         .err = question,
         .target = "OLD.SYS"},
        {.name = "type_ahead_discarded",
         .arguments = "SRC.SYS OLD.SYS",
         .answer = {KEY_n},
         .err = question,
         .target = "OLD.SYS",
         .type_ahead = {KEY_y, KEY_ENTER}},
        {.name = "function_key_typed_ahead_discarded_whole",
         .arguments = "SRC.SYS OLD.SYS",
         .answer = {KEY_y},
         .out = source_announced,
         .err = question,
         .field_written = SOURCE_SERIAL,
         .target = "OLD.SYS",
         .type_ahead = {KEY_F5}},
        {.name = "answer_y_from_a_file",
         .arguments = "SRC.SYS OLD.SYS",
         .out = source_announced,
         .err = question,
         .field_written = SOURCE_SERIAL,
         .target = "OLD.SYS",
         .input_file = "Y.TXT"},
        {.name = "answer_n_from_a_file",
         .arguments = "SRC.SYS OLD.SYS",
         .err = question,
         .target = "OLD.SYS",
         .input_file = "N.TXT"},
        {.name = "no_answer_from_an_empty_file",
         .arguments = "SRC.SYS OLD.SYS",
         .err = question,
         .target = "OLD.SYS",
         .input_file = "EMPTY.TXT"},
        {.name = "answer_y_and_a_line_end_from_a_file",
         .arguments = "SRC.SYS OLD.SYS",
         .out = source_announced,
         .err = question,
         .field_written = SOURCE_SERIAL,
         .target = "OLD.SYS",
         .input_file = "YLINE.TXT"},
        // A file's device information carries its drive's number, which
        // sets the low bits where a device's says what it is.
        {.name = "answer_y_from_a_file_on_drive_D",
         .arguments = "SRC.SYS OLD.SYS",
         .answer = {KEY_n},
         .out = source_announced,
         .err = question,
         .field_written = SOURCE_SERIAL,
         .target = "OLD.SYS",
         .input_file = "D:\\Y.TXT"},
        {.name = "no_answer_from_the_null_device",
         .arguments = "SRC.SYS OLD.SYS",
         .answer = {KEY_y},
         .err = question,
         .target = "OLD.SYS",
         .input_file = "NUL"},
        // Each check of a driver file, in both roles.
        {.name = "source_missing",
         .arguments = "MISSING.SYS NEW.SYS",
         .errorlevel = 2,
         .err = reported("MISSING.SYS", "No such file or directory")},
        {.name = "target_missing",
         .arguments = "SRC.SYS MISSING.SYS",
         .errorlevel = 1,
         .err = reported("MISSING.SYS", "No such file or directory")},
        {.name = "source_in_a_missing_folder",
         .arguments = "NOWHERE\\SRC.SYS NEW.SYS",
         .errorlevel = 2,
         .err = reported("NOWHERE\\SRC.SYS", "No such file or directory")},
        {.name = "code_page_byte_in_a_path_shown_as_typed",
         .arguments = "\x82.SYS NEW.SYS",
         .errorlevel = 2,
         .err = reported("\x82.SYS", "No such file or directory")},
        {.name = "report_longer_than_the_write_buffer_whole",
         .arguments = std::string(LONG_PATH_LENGTH, '\x01') + " N",
         .errorlevel = 2,
         .err = reported(shown_control_bytes(LONG_PATH_LENGTH), "No such file or directory")},
        // Where its first piece could not be written, the rest would read
        // as a message of its own.
        {.name = "report_not_written_on_after_its_first_piece_failed",
         .arguments = std::string(LONG_PATH_LENGTH, '\x01') + " N",
         .errorlevel = 2,
         .fault = {.function = WRITE, .call = 1, .error = ACCESS_DENIED, .handle = 2}},
        {.name = "source_a_folder",
         .arguments = "DIR.SYS NEW.SYS",
         .errorlevel = 2,
         .err = reported("DIR.SYS", "Permission denied")},
        {.name = "target_a_folder",
         .arguments = "SRC.SYS DIR.SYS",
         .errorlevel = 1,
         .err = reported("DIR.SYS", "Permission denied")},
        {.name = "source_write_protected",
         .arguments = "RO.SYS NEW.SYS",
         .errorlevel = 2,
         .err = reported("RO.SYS", "Permission denied")},
        {.name = "target_write_protected",
         .arguments = "SRC.SYS RO.SYS",
         .errorlevel = 1,
         .err = reported("RO.SYS", "Permission denied")},
        {.name = "source_too_short", .arguments = "SHORT.SYS NEW.SYS", .errorlevel = 1, .err = SHORT_READ},
        {.name = "target_too_short", .arguments = "SRC.SYS SHORT.SYS", .errorlevel = 1, .err = SHORT_READ},
        {.name = "source_lower_case_tag", .arguments = "LOWER.SYS NEW.SYS", .errorlevel = 1, .err = FORMAT_CHANGED},
        {.name = "target_lower_case_tag", .arguments = "SRC.SYS LOWER.SYS", .errorlevel = 1, .err = FORMAT_CHANGED},
        {.name = "tag_differing_in_its_last_letter",
         .arguments = "TAG.SYS NEW.SYS",
         .errorlevel = 1,
         .err = FORMAT_CHANGED},
        {.name = "target_differing_from_unserialized_in_the_last_byte_asked_about",
         .arguments = "SRC.SYS LASTY.SYS",
         .answer = {KEY_n},
         .err = warned(UNSERIALIZED_BUT_THE_LAST_BYTE),
         .target = "LASTY.SYS"},
        {.name = "source_seek_fails",
         .arguments = "SRC.SYS NEW.SYS",
         .errorlevel = 1,
         .err = reported("Couldn't seek in source file", "Bad file descriptor"),
         .fault = {SEEK, 1, INVALID_HANDLE}},
        {.name = "target_seek_fails",
         .arguments = "SRC.SYS NEW.SYS",
         .errorlevel = 1,
         .err = reported("Couldn't seek in file", "Bad file descriptor"),
         .fault = {SEEK, 2, INVALID_HANDLE}},
        // A character device has no positions: it is refused as Linux
        // refuses a terminal, and nothing is read from it, nor written.
        {.name = "console_as_the_source_takes_no_key",
         .arguments = "CON NEW.SYS",
         .errorlevel = 1,
         .err = reported("Couldn't seek in source file", "Illegal seek"),
         .type_ahead = {KEY_y, KEY_ENTER},
         .keys_left = {KEY_y, KEY_ENTER}},
        {.name = "null_device_as_the_source",
         .arguments = "NUL NEW.SYS",
         .errorlevel = 1,
         .err = reported("Couldn't seek in source file", "Illegal seek")},
        {.name = "null_device_as_the_target",
         .arguments = "SRC.SYS NUL",
         .errorlevel = 1,
         .err = reported("Couldn't seek in file", "Illegal seek")},
        {.name = "printer_as_the_target",
         .arguments = "SRC.SYS PRN",
         .errorlevel = 1,
         .err = reported("Couldn't seek in file", "Illegal seek")},
        // The write, after the announcement.
        {.name = "seek_before_the_write_fails",
         .arguments = "SRC.SYS NEW.SYS",
         .errorlevel = 1,
         .out = source_announced,
         .err = reported("Couldn't seek in file", "Bad file descriptor"),
         .fault = {SEEK, 3, INVALID_HANDLE}},
        {.name = "write_fails",
         .arguments = "SRC.SYS NEW.SYS",
         .errorlevel = 1,
         .out = source_announced,
         .err = WRITE_FAILED,
         .fault = {WRITE, 2, ACCESS_DENIED}},
        failing_after_the_write("commit_fails", {COMMIT, 1, ACCESS_DENIED}),
        {.name = "seek_before_the_read_back_fails",
         .arguments = "SRC.SYS NEW.SYS",
         .errorlevel = 1,
         .out = source_announced,
         .err = reported("Couldn't seek in file", "Bad file descriptor"),
         .field_written = SOURCE_SERIAL,
         .fault = {SEEK, 4, INVALID_HANDLE}},
        failing_after_the_write("read_back_fails", {READ, 3, ACCESS_DENIED}),
        failing_after_the_write("read_back_differing_in_the_last_byte_fails",
                                {.function = READ, .call = 3, .kind = dos_fault_kind::changed_read}),
        failing_after_the_write("commit_given_the_new_copy",
                                {.function = COMMIT, .call = 1, .error = ACCESS_DENIED, .handle = TARGET_HANDLE}),
        failing_after_the_write("close_of_the_target_fails", {CLOSE, 1, ACCESS_DENIED}),
        // DOS 1 has none of the handle functions: the run ends as DOS 1
        // programs end, having touched nothing.
        {.name = "dos_1_refused",
         .arguments = "SRC.SYS NEW.SYS",
         .out = dos_text("idgraft needs DOS 2.0 or later\n"),
         .dos_version = "1 0"},
        // Before DOS 3.30 there is no commit: closing a duplicate writes the buffers.
        {.name = "dos_2_flush_through_a_duplicate",
         .arguments = "SRC.SYS NEW.SYS",
         .out = source_announced,
         .field_written = SOURCE_SERIAL,
         .dos_version = "2 0"},
        failing_after_the_write("dos_2_duplicate_fails", {DUPLICATE, 1, TOO_MANY_OPEN_FILES}, "2 0"),
        failing_after_the_write("dos_2_close_of_the_duplicate_fails",
                                {.function = CLOSE, .call = 1, .error = ACCESS_DENIED, .handle = DUPLICATE_HANDLE},
                                "2 0"),
        // The commit from DOS 3.30 on, the duplicate before.
        failing_after_the_write("dos_3_30_flush_by_commit", {COMMIT, 1, ACCESS_DENIED}, "3 30"),
        failing_after_the_write("dos_3_20_flush_through_a_duplicate", {DUPLICATE, 1, TOO_MANY_OPEN_FILES}, "3 20"),
        // A failing disk raises a critical error, which the run answers
        // itself: DOS 5 takes Fail, and the call fails with the error that
        // happened; DOS 2 has no Fail, and takes Ignore for the data and a
        // directory's write, which the run remembers, and Retry elsewhere.
        // Where only Abort is left, the handler returns to the run with the
        // call failed: never a silent end.
        {.name = "drive_not_ready_at_the_open",
         .arguments = "SRC.SYS NEW.SYS",
         .errorlevel = 1,
         .err = reported("NEW.SYS", "Device not ready"),
         .fault = critical_error(OPEN, 2, DIRECTORY_READ | FAIL_OR_RETRY, NOT_READY),
         .handler_calls = 1},
        {.name = "write_protected_at_the_write",
         .arguments = "SRC.SYS NEW.SYS",
         .errorlevel = 1,
         .out = source_announced,
         .err = WRITE_FAILED,
         .fault = critical_error(WRITE, 2, DATA_WRITE | FAIL_RETRY_OR_IGNORE, WRITE_PROTECTED),
         .handler_calls = 1},
        failing_after_the_write("write_protected_at_the_flush",
                                critical_error(COMMIT, 1, DATA_WRITE | FAIL_RETRY_OR_IGNORE, WRITE_PROTECTED),
                                {},
                                1),
        {.name = "write_protected_at_the_write_without_fail",
         .arguments = "SRC.SYS NEW.SYS",
         .errorlevel = 1,
         .out = source_announced,
         .err = WRITE_FAILED,
         .fault = critical_error(WRITE, 2, DATA_WRITE | RETRY_OR_IGNORE, WRITE_PROTECTED),
         .handler_calls = 1},
        // Retried three times, then back to the run.
        {.name = "drive_not_ready_at_the_open_with_only_retry",
         .arguments = "SRC.SYS NEW.SYS",
         .errorlevel = 1,
         .err = reported("NEW.SYS", "Device not ready"),
         .fault = critical_error(OPEN, 2, DIRECTORY_READ | RETRY_ONLY, NOT_READY),
         .handler_calls = 4},
        {.name = "dos_2_drive_not_ready_at_the_open",
         .arguments = "SRC.SYS NEW.SYS",
         .errorlevel = 1,
         .err = reported("NEW.SYS", "Device not ready"),
         .fault = critical_error(OPEN, 2, DIRECTORY_READ, NOT_READY),
         .dos_version = "2 0",
         .handler_calls = 4},
        {.name = "dos_2_write_protected_at_the_write",
         .arguments = "SRC.SYS NEW.SYS",
         .errorlevel = 1,
         .out = source_announced,
         .err = WRITE_FAILED,
         .fault = critical_error(WRITE, 2, DATA_WRITE, WRITE_PROTECTED),
         .dos_version = "2 0",
         .handler_calls = 1},
        failing_after_the_write(
            "dos_2_write_protected_at_the_flush", critical_error(CLOSE, 1, DATA_WRITE, WRITE_PROTECTED), "2 0", 1),
        // A critical error on the announcement costs only the
        // announcement: the calls after it know nothing of it.
        {.name = "critical_error_on_the_announcement_leaves_the_rest_alone",
         .arguments = "SRC.SYS NEW.SYS",
         .field_written = SOURCE_SERIAL,
         .fault = {.function = WRITE,
                   .call = 1,
                   .kind = dos_fault_kind::critical_error,
                   .critical_ah = DATA_WRITE | FAIL_RETRY_OR_IGNORE,
                   .device_error = WRITE_PROTECTED,
                   .handle = 1},
         .handler_calls = 1},
        // The flush of DOS 2 and 3.0 closes a duplicate, which writes the
        // directory sector too; DOS offers no answer.
        failing_after_the_write("dos_2_directory_write_protected_at_the_flush",
                                critical_error(CLOSE, 1, DIRECTORY_WRITE, WRITE_PROTECTED),
                                "2 0",
                                1),
        failing_after_the_write("dos_3_0_directory_write_protected_at_the_flush",
                                critical_error(CLOSE, 1, DIRECTORY_WRITE, WRITE_PROTECTED),
                                "3 0",
                                1),
        failing_after_the_write(
            "dos_2_fat_write_fails_at_the_flush", critical_error(CLOSE, 1, FAT_WRITE, WRITE_PROTECTED), "2 0", 4),
        // A kernel that reports 3.1 or later and offers nothing (a DOS 2
        // underneath, or one that takes only Abort).
        failing_after_the_write(
            "dos_4_offering_no_answer_at_the_flush", critical_error(COMMIT, 1, DATA_WRITE, WRITE_PROTECTED), "4 0", 1),
        // A break at the question is DOS's; from the announcement on it is
        // held off, and the run ends with the status of what it did.
        {.name = "break_at_the_question_ends_the_run",
         .arguments = "SRC.SYS OLD.SYS",
         .err = question,
         .target = "OLD.SYS",
         .fault = break_at(INPUT_WITHOUT_ECHO, 1),
         .ended_how = ENDED_BY_BREAK},
        {.name = "break_at_the_announcement_held_off",
         .arguments = "SRC.SYS NEW.SYS",
         .out = source_announced,
         .field_written = SOURCE_SERIAL,
         .fault = break_at(WRITE, 1)},
        {.name = "break_at_the_field_write_held_off",
         .arguments = "SRC.SYS NEW.SYS",
         .out = source_announced,
         .field_written = SOURCE_SERIAL,
         .fault = break_at(WRITE, 2)},
        // And during the check after the answer, before the announcement.
        {.name = "break_at_the_check_after_the_answer_held_off",
         .arguments = "SRC.SYS OLD.SYS",
         .answer = {KEY_y},
         .out = source_announced,
         .err = question,
         .field_written = SOURCE_SERIAL,
         .target = "OLD.SYS",
         .fault = break_at(READ, 3)},
        // The target checked again after the answer.
        {.name = "read_fails_at_the_check_after_the_answer",
         .arguments = "SRC.SYS OLD.SYS",
         .answer = {KEY_y},
         .errorlevel = 1,
         .err = question + SHORT_READ,
         .target = "OLD.SYS",
         .fault = {READ, 3, ACCESS_DENIED}},
        // A standard handle the caller closed gets NUL, not a driver file.
        {.name = "standard_output_closed_loses_only_the_announcement",
         .arguments = "SRC.SYS NEW.SYS",
         .field_written = SOURCE_SERIAL,
         .closed_handle = 1},
        {.name = "standard_error_closed_loses_only_the_question",
         .arguments = "SRC.SYS OLD.SYS",
         .answer = {KEY_n},
         .target = "OLD.SYS",
         .closed_handle = 2},
        // Were the source given standard input's handle, the key read
        // would be its byte after the field, a y.
        {.name = "standard_input_closed_reads_no_key",
         .arguments = "Y57.SYS OLD.SYS",
         .answer = {KEY_y},
         .err = question,
         .target = "OLD.SYS",
         .closed_handle = 0},
        {.name = "null_device_unopenable_for_a_closed_handle",
         .arguments = "SRC.SYS NEW.SYS",
         .errorlevel = 1,
         .err = reported("NUL", "Too many open files"),
         .closed_handle = 1,
         .fault = {OPEN, 1, TOO_MANY_OPEN_FILES}},
    };
    std::vector<dos_case> described = error_description_cases();
    std::ranges::move(described, std::back_inserter(cases));
    return cases;
}

}  // namespace

const std::vector<dos_case>& dos_cases() {
    static const std::vector<dos_case> cases = make_cases();
    return cases;
}

std::string dos_case_folder(std::size_t index) {
    char name[9];
    std::snprintf(name, sizeof name, "C%03zu", index);
    return name;
}

namespace {

// The byte after the field, which a key read from the file would take.
std::string source_with_y_after_the_field() {
    std::string bytes = driver_file(SOURCE_SERIAL);
    bytes[FIELD_OFFSET + FIELD_LENGTH] = 'y';
    return bytes;
}

}  // namespace

const std::vector<dos_file>& dos_case_files() {
    static const std::vector<dos_file> files = {
        {"SRC.SYS", driver_file(SOURCE_SERIAL)},
        {"NEW.SYS", driver_file(UNSERIALIZED)},
        {"OLD.SYS", driver_file(TARGET_SERIAL)},
        {"MIN.SYS", driver_file(SOURCE_SERIAL, FIELD_OFFSET + FIELD_LENGTH)},
        {"SHORT.SYS", driver_file(SOURCE_SERIAL, FIELD_OFFSET + FIELD_LENGTH - 1)},
        {"LOWER.SYS", driver_file("kelvor4F7Q2K9A")},
        {"ZERO.SYS", driver_file(ZERO_BYTE_SERIAL)},
        {"TAG.SYS", driver_file(LAST_LETTER_TAG)},
        {"LASTY.SYS", driver_file(UNSERIALIZED_BUT_THE_LAST_BYTE)},
        {"Y57.SYS", source_with_y_after_the_field()},
        {"S", driver_file(SOURCE_SERIAL)},
        {"N", driver_file(UNSERIALIZED)},
        {"RO.SYS", driver_file(SOURCE_SERIAL), true},
        {"DIR.SYS/", ""},
        {"Y.TXT", "y"},
        {"YLINE.TXT", "y\r\n"},
        {"N.TXT", "n"},
        {"EMPTY.TXT", ""},
    };
    return files;
}

namespace {

// Whether DOS can name a file so: each name of the path 8.3, after a drive.
bool is_dos_path(std::string_view path) {
    if (path.size() >= 2 && path[1] == ':') path.remove_prefix(2);
    if (path.starts_with('\\')) path.remove_prefix(1);
    while (!path.empty()) {
        const std::string_view name = path.substr(0, path.find('\\'));
        const std::size_t dot = name.find('.');
        const std::string_view base = name.substr(0, dot);
        const std::string_view extension = dot == std::string_view::npos ? "" : name.substr(dot + 1);
        if (base.empty() || base.size() > 8 || extension.size() > 3 || extension.find('.') != std::string_view::npos ||
            name.find(' ') != std::string_view::npos) {
            return false;
        }
        path.remove_prefix(std::min(path.size(), name.size() + 1));
    }
    return true;
}

}  // namespace

void check_dos_name(const std::string& case_name, std::string_view what, std::string_view path) {
    if (!is_dos_path(path)) {
        throw std::invalid_argument(case_name + ": " + std::string(what) + " \"" + std::string(path) +
                                    "\" is no 8.3 name, which DOS cannot open");
    }
}

std::string run_control(const dos_case& c) {
    using namespace dos_control;
    check_dos_name(c.name, "the target", c.target);
    if (!c.input_file.empty()) check_dos_name(c.name, "the input file", c.input_file);
    std::string control(CONTROL_SIZE, '\0');
    const auto put = [&](std::size_t at, std::string_view bytes) { control.replace(at, bytes.size(), bytes); };
    const auto put_byte = [&](std::size_t at, int byte) { control[at] = static_cast<char>(byte); };
    const auto put_word = [&](std::size_t at, std::uint16_t word) {
        put_byte(at, word & 0xFF);
        put_byte(at + 1, word >> 8);
    };
    // The keys, after their count, fill the field up to the next one.
    const auto put_keys = [&](std::size_t at, std::size_t next_field, const std::vector<std::uint16_t>& keys) {
        const std::size_t room = (next_field - at - 1) / 2;
        if (keys.size() > room) {
            throw std::length_error(c.name + ": more keys than RUN.COM takes (" + std::to_string(room) + ")");
        }
        put_byte(at, static_cast<int>(keys.size()));
        for (std::size_t i = 0; i < keys.size(); ++i) put_word(at + 1 + (2 * i), keys[i]);
    };
    // A field's bytes (a path with its zero byte, the tail with its CR) fill
    // it at most: more would run into the next field.
    const auto put_within =
        [&](std::size_t at, std::size_t next_field, std::string_view what, const std::string& bytes) {
            if (bytes.size() > next_field - at) {
                throw std::length_error(c.name + ": " + std::string(what) + " is longer than RUN.COM's field (" +
                                        std::to_string(next_field - at) + " bytes with its end)");
            }
            put(at, bytes);
        };
    put_within(CONTROL_PROGRAM, CONTROL_TAIL, "the program's path", std::string("C:\\IDGRAFT.COM") + '\0');
    const std::string tail = c.arguments.empty() ? "" : " " + c.arguments;
    put_byte(CONTROL_TAIL, static_cast<int>(tail.size()));
    put_within(CONTROL_TAIL + 1, CONTROL_INPUT_FILE, "the command tail", tail + "\r");
    put_within(CONTROL_INPUT_FILE, CONTROL_CLOSED_HANDLE, "the input file", c.input_file + '\0');
    put_byte(CONTROL_CLOSED_HANDLE, c.closed_handle < 0 ? NO_HANDLE : c.closed_handle);
    put_keys(CONTROL_TYPE_AHEAD, CONTROL_ANSWER, c.type_ahead);
    put_keys(CONTROL_ANSWER, CONTROL_FAIL_FUNCTION, c.answer);
    put_byte(CONTROL_FAIL_FUNCTION, c.fault.function);
    put_byte(CONTROL_FAIL_CALL, c.fault.call);
    put_word(CONTROL_FAIL_ERROR, c.fault.error);
    put_byte(CONTROL_FAULT_KIND, static_cast<int>(c.fault.kind));
    put_byte(CONTROL_CRITICAL_AH, c.fault.critical_ah);
    put_byte(CONTROL_CRITICAL_DI, c.fault.device_error);
    put_byte(CONTROL_FAIL_HANDLE, c.fault.handle);
    return control;
}

}  // namespace idgraft_test
