// SPDX-License-Identifier: MIT
// idgraft <original> <new>: carries the serial field of one copy of the
// driver file over into another, asking first when the target already has a
// serial number.
#include <cstring>
#include <string_view>

#include "platform/file.hpp"
#include "platform/keyboard.hpp"
#include "platform/output_streams.hpp"
#include "platform/process.hpp"
#include "serial_transfer/exit_status.hpp"
#include "serial_transfer/serial_field.hpp"
#include "serial_transfer/shown_text.hpp"

using namespace serial_transfer;

namespace {

[[noreturn]] void show_usage() {
    write_message(
        "usage: idgraft <original> <new>\n"
        "  where <original> is the KELVOR.SYS with the serial number\n"
        "  and   <new> is the KELVOR.SYS to be serialized\n");
    process::end(STATUS_FAILED);
}

// Returns only when the operator answers y or Y; any other answer ends the
// run with nothing written. The question is out before the wait: each line
// is written as it is put together.
void confirm_overwrite(field_buffer& target) {
    write_message("WARNING: the target file is NOT unserialized.\n");
    message_line serial;
    serial.add("It has the serial number ");
    serial.add(field_as_text(target).text);
    serial.add("\n");
    serial.write();
    write_message("Press Y to continue, any other key to quit\n");

    keyboard::begin_key_input();
    const int key = keyboard::read_key();
    keyboard::restore_terminal();
    if (key != 'y' && key != 'Y') {
        process::end(STATUS_DONE);
    }
}

// Written at once, so it is out before the target is written and a failed
// write's message follows it even on a pipe. A lost announcement (a
// full disk, a reader that has gone) does not stop the transfer. Put together
// by hand: printf's machinery would bring in as many pages again as the rest
// of the run touches.
void announce(field_buffer& source) {
    static constexpr std::string_view prefix = "Setting serial number to ";
    const shown_field serial = field_as_text(source);
    const std::size_t length = prefix.size() + serial.length + 1;
    char line[prefix.size() + SHOWN_FIELD_SIZE];
    std::memcpy(line, prefix.data(), prefix.size());
    std::memcpy(line + prefix.size(), serial.text, serial.length);
    line[length - 1] = '\n';

    for (std::size_t done = 0; done < length;) {
        const long written = output_streams::write_output(line + done, length - done);
        if (written <= 0) {
            return;
        }
        done += static_cast<std::size_t>(written);
    }
}

}  // namespace

int main(int argc, char* argv[]) {
    if (const file::error failure = process::keep_standard_streams_open(); failure.occurred()) {
        write_system_error(process::NULL_DEVICE, failure);
        return STATUS_FAILED;
    }
    process::let_refused_writes_fail();
    if (argc < 3) {
        show_usage();
    }
    const file::handle source_file = open_driver_file(argv[1], file_role::source);
    read_serial_field(source_file, file_role::source, source_field);
    const file::handle target_file = open_driver_file(argv[2], file_role::target);
    read_serial_field(target_file, file_role::target, target_field);

    if (!is_unserialized(target_field)) {
        confirm_overwrite(target_field);
        check_field_unchanged(target_file, target_field);
    }
    announce(source_field);
    write_serial_field(target_file, source_field);

    close_target_file(target_file);
    file::close(source_file);
    return STATUS_DONE;
}
