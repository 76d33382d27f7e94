// SPDX-License-Identifier: MIT
// Text that comes from a driver file or its medium, as messages show it:
// none of it reaches the operator's terminal as a control, so a crafted
// field or file name cannot clear the screen, move the cursor or make the
// terminal type an answer.
#pragma once

#include <cstddef>

#include "platform/file.hpp"
#include "serial_transfer/serial_field.hpp"

namespace serial_transfer {

// Room for a field as messages show it: each byte as up to four characters,
// and the zero byte that ends the text.
inline constexpr std::size_t SHOWN_FIELD_SIZE = (4 * SERIAL_FIELD_LENGTH) + 1;

struct shown_field {
    char text[SHOWN_FIELD_SIZE];  // ends in a zero byte
    std::size_t length;
};

// The field as text for a message, up to its first zero byte. Printable ASCII
// stays as it is, a backslash becomes "\\" and every other byte "\xHH", so
// the text reads back unambiguously.
shown_field field_as_text(field_buffer& field);

// The longest line a message writes at once: what a pipe takes in one
// piece, so that lines from runs that share a log never mix.
inline constexpr std::size_t MESSAGE_LINE_SIZE = 4096;

// One line of a message on standard error, put together and written at once
// where it is no longer than MESSAGE_LINE_SIZE, so that it reaches a shared
// log in one piece; a longer one in as few writes as its length allows, none
// of which splits a character.
class message_line {
public:
    message_line() = default;
    message_line(const message_line&) = delete;
    message_line& operator=(const message_line&) = delete;

    void add(const char* text);
    // Each byte below 0x20, 0x7F, each byte that is not part of well-formed
    // UTF-8, and the bytes of each character that a terminal acts on rather
    // than shows (the C1 controls, the bidirectional controls, the line and
    // paragraph separators, U+FFFE and U+FFFF) as "\xHH"; all else that is
    // printable, and the backslash, as it is, so a path reads as typed.
    // Where file names are not UTF-8 (a legacy Windows code page), only the
    // bytes below 0x20 and 0x7F are shown so.
    void add_path(const char* path, bool names_are_utf8);
    // The system's description of the error and the line end, which end a
    // system error report ("subject: description").
    void add_description(file::error failure);
    void write();

private:
    void add_byte(unsigned char byte);
    void add_escaped(unsigned char byte);

    char buffer_[MESSAGE_LINE_SIZE]{};
    std::size_t used_ = 0;
};

// Writes a message of fixed text, as one message_line.
void write_message(const char* text);

// Writes the system error report "subject: description" for a call that
// failed.
void write_system_error(const char* subject, file::error failure);

}  // namespace serial_transfer
