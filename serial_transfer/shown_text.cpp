// SPDX-License-Identifier: MIT
#include "serial_transfer/shown_text.hpp"

#include "platform/output_streams.hpp"

namespace serial_transfer {
namespace {

constexpr char HEX_DIGITS[] = "0123456789ABCDEF";

char* escaped(unsigned char byte, char* out) {
    *out++ = '\\';
    *out++ = 'x';
    *out++ = HEX_DIGITS[byte >> 4];
    *out++ = HEX_DIGITS[byte & 0xF];
    return out;
}

bool is_c0_control_or_delete(unsigned char byte) { return byte < 0x20 || byte == 0x7F; }

bool is_continuation(unsigned char byte) { return byte >= 0x80 && byte <= 0xBF; }

// The well-formed UTF-8 sequences of more than one byte, by their first byte:
// the range its second byte must lie in (which rules out overlong forms,
// surrogates and code points above U+10FFFF) and the sequence's length.
struct sequence_rule {
    unsigned char first_low, first_high, second_low, second_high;
    std::size_t length;
};

constexpr sequence_rule UTF8_SEQUENCES[] = {
    {0xC2, 0xDF, 0x80, 0xBF, 2},
    {0xE0, 0xE0, 0xA0, 0xBF, 3},
    {0xE1, 0xEC, 0x80, 0xBF, 3},
    {0xED, 0xED, 0x80, 0x9F, 3},
    {0xEE, 0xEF, 0x80, 0xBF, 3},
    {0xF0, 0xF0, 0x90, 0xBF, 4},
    {0xF1, 0xF3, 0x80, 0xBF, 4},
    {0xF4, 0xF4, 0x80, 0x8F, 4},
};

// The length of the well-formed sequence at `text`, or 0. The zero byte that
// ends the text is no continuation byte, so a cut-off sequence is malformed.
std::size_t utf8_sequence_length(const unsigned char* text) {
    for (const sequence_rule& rule : UTF8_SEQUENCES) {
        if (text[0] < rule.first_low || text[0] > rule.first_high) continue;
        if (text[1] < rule.second_low || text[1] > rule.second_high) return 0;
        for (std::size_t i = 2; i < rule.length; ++i) {
            if (!is_continuation(text[i])) return 0;
        }
        return rule.length;
    }
    return 0;
}

// The code point of a well-formed sequence of `length` bytes.
char32_t code_point(const unsigned char* sequence, std::size_t length) {
    static constexpr unsigned char LEAD_BITS[] = {0, 0x7F, 0x1F, 0x0F, 0x07};
    char32_t point = sequence[0] & LEAD_BITS[length];
    for (std::size_t i = 1; i < length; ++i) point = (point << 6) | (sequence[i] & 0x3FU);
    return point;
}

struct code_point_range {
    char32_t first, last;
};

// Characters that a terminal acts on rather than shows: the C1 controls;
// the bidirectional marks, embeddings, overrides and isolates, which can
// reorder how a line reads; the line and paragraph separators, which can
// break it; and the noncharacters U+FFFE and U+FFFF.
constexpr code_point_range INVISIBLE_CONTROLS[] = {
    {0x0080, 0x009F},
    {0x061C, 0x061C},
    {0x200E, 0x200F},
    {0x2028, 0x202E},
    {0x2066, 0x2069},
    {0xFFFE, 0xFFFF},
};

// A search by hand rather than <algorithm>: the tool's own logic keeps to
// the headers that a freestanding build has.
bool is_invisible_control(char32_t point) {
    constexpr std::size_t RANGES = sizeof INVISIBLE_CONTROLS / sizeof INVISIBLE_CONTROLS[0];
    std::size_t i = 0;
    while (i < RANGES && (point < INVISIBLE_CONTROLS[i].first || point > INVISIBLE_CONTROLS[i].last)) ++i;
    return i < RANGES;
}

}  // namespace

shown_field field_as_text(field_buffer& field) {
    field[SERIAL_FIELD_LENGTH] = '\0';
    shown_field shown{};
    char* out = shown.text;
    for (const char* in = field; *in != '\0'; ++in) {
        const auto byte = static_cast<unsigned char>(*in);
        if (byte == '\\') {
            *out++ = '\\';
            *out++ = '\\';
        } else if (byte >= ' ' && byte <= '~') {
            *out++ = *in;
        } else {
            out = escaped(byte, out);
        }
    }
    *out = '\0';
    shown.length = static_cast<std::size_t>(out - shown.text);
    return shown;
}

void write_message(const char* text) {
    message_line line;
    line.add(text);
    line.write();
}

void write_system_error(const char* subject, file::error failure) {
    message_line line;
    line.add(subject);
    line.add(": ");
    line.add_description(failure);
    line.write();
}

void message_line::add(const char* text) {
    for (; *text != '\0'; ++text) add_byte(static_cast<unsigned char>(*text));
}

void message_line::add_path(const char* path, bool names_are_utf8) {
    const auto* in = reinterpret_cast<const unsigned char*>(path);
    while (*in != '\0') {
        // 0 for a byte that is not part of well-formed UTF-8.
        const std::size_t length = *in < 0x80 || !names_are_utf8 ? 1 : utf8_sequence_length(in);
        if (length == 0 || is_c0_control_or_delete(*in)) {
            add_escaped(*in++);
        } else if (length > 1 && is_invisible_control(code_point(in, length))) {
            for (std::size_t i = 0; i < length; ++i) add_escaped(*in++);
        } else {
            // A character is written whole, for a console that converts it.
            if (used_ + length > sizeof buffer_) write();
            for (std::size_t i = 0; i < length; ++i) add_byte(*in++);
        }
    }
}

void message_line::add_description(file::error failure) {
    add(file::describe(failure));
    add("\n");
}

void message_line::write() {
    output_streams::write_error(buffer_, used_);
    used_ = 0;
}

void message_line::add_byte(unsigned char byte) {
    if (used_ == sizeof buffer_) write();
    buffer_[used_++] = static_cast<char>(byte);
}

void message_line::add_escaped(unsigned char byte) {
    char text[4];
    escaped(byte, text);
    // Whole too, so that no write ends in a bare backslash.
    if (used_ + sizeof text > sizeof buffer_) write();
    for (const char c : text) add_byte(static_cast<unsigned char>(c));
}

}  // namespace serial_transfer
