// SPDX-License-Identifier: MIT
// The cases of the DOS suite, run in DOSBox: what each case's folder holds,
// how RUN.COM (dos/run.asm) runs IDGRAFT.COM there, and what must come of
// it. dos_prepare writes the folders and runs DOSBox once for all of them;
// dos_test compares what each left behind.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "dos_control.hpp"

namespace idgraft_test {

// Keys as the BIOS keyboard buffer holds them: scan code, then character.
inline constexpr std::uint16_t KEY_y = 0x1579;
inline constexpr std::uint16_t KEY_Y = 0x1559;
inline constexpr std::uint16_t KEY_n = 0x316E;
inline constexpr std::uint16_t KEY_ENTER = 0x1C0D;
inline constexpr std::uint16_t KEY_ESCAPE = 0x011B;
inline constexpr std::uint16_t KEY_F5 = 0x3F00;

// What happens at the Nth call of an INT 21h function: it fails with a DOS
// error code; or the disk fails, and DOS raises a critical error (INT 24h);
// or a break comes (INT 23h), as DOS raises them (see run.asm); or the read
// gives back its last byte changed.
enum class dos_fault_kind : std::uint8_t {
    fails = dos_control::FAULT_FAILS,
    critical_error = dos_control::FAULT_CRITICAL,
    break_key = dos_control::FAULT_BREAK,
    changed_read = dos_control::FAULT_CHANGED,
};

// DOS gives a program's files the lowest handles free after its five
// standard ones: the original 5, the new copy 6, and the new copy's
// duplicate, before DOS 3.30, 7.
inline constexpr std::uint8_t TARGET_HANDLE = 6;
inline constexpr std::uint8_t DUPLICATE_HANDLE = 7;
inline constexpr std::uint8_t ANY_HANDLE = dos_control::NO_HANDLE;

struct dos_fault {
    std::uint8_t function = 0;  // 0: none
    std::uint8_t call = 0;      // the first is 1
    std::uint16_t error = 0;    // where it fails
    dos_fault_kind kind = dos_fault_kind::fails;
    std::uint8_t critical_ah = 0;      // for a critical error: where, and which answers DOS takes
    std::uint8_t device_error = 0;     // and the driver's error code (0 write-protected, 2 not ready)
    std::uint8_t handle = ANY_HANDLE;  // only calls given this handle are counted
};

// How the run ended, where not by itself: as RESULT.BIN says it.
inline constexpr int ENDED_BY_BREAK = dos_control::ENDED_BY_BREAK;
inline constexpr int ENDED_BY_ABORT = dos_control::ENDED_BY_ABORT;
inline constexpr int ENDED_REGISTERS_CHANGED = dos_control::ENDED_REGISTERS_CHANGED;

struct dos_case {
    std::string name;
    std::string arguments;  // the command tail, after the program's name
    std::vector<std::uint16_t> answer{};
    // Expected: the errorlevel, the two streams as written to their files
    // (each line end CR LF), and the target's field afterwards, where it
    // was written.
    int errorlevel = 0;
    std::string out{};
    std::string err{};
    std::string_view field_written{};  // empty: every file as it was
    std::string target = "NEW.SYS";
    std::vector<std::uint16_t> type_ahead{};
    std::string input_file{};  // standard input from this file of the folder
    int closed_handle = -1;    // of 0, 1 and 2: closed for the run
    dos_fault fault{};
    std::string dos_version{};               // what DOSBox reports for the run ("2 0"), or its own
    std::vector<std::uint16_t> keys_left{};  // in the BIOS keyboard buffer afterwards
    int ended_how = 0;                       // 0: by itself
    int handler_calls = 0;                   // of the program's INT 24h handler
};

const std::vector<dos_case>& dos_cases();

// The folder of case `index`: an 8.3 name.
std::string dos_case_folder(std::size_t index);

// The files every case's folder starts with, by name, with their bytes; a
// name ending in a slash is a folder.
struct dos_file {
    std::string name;
    std::string bytes;
    bool read_only = false;
};
const std::vector<dos_file>& dos_case_files();

// What drive D holds for the cases that read from it.
inline const std::vector<dos_file> DRIVE_D_FILES = {{"Y.TXT", "y"}};

// Stops the suite where `path`, the case's `what`, is no name DOS can open,
// rather than let the case fail for want of a file.
void check_dos_name(const std::string& case_name, std::string_view what, std::string_view path);

// RUN.CTL for a case, as run.asm reads it; it stops the suite where a
// string would not fit its field.
std::string run_control(const dos_case& c);

}  // namespace idgraft_test
