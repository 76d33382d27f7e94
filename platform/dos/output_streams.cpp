// SPDX-License-Identifier: MIT
// Standard output and standard error on DOS: text written with each line
// end as CR LF.
#include <cstddef>

#include "platform/dos/breaks.hpp"
#include "platform/file.hpp"
#include "platform/output_streams.hpp"

namespace output_streams {
namespace {

constexpr file::handle STANDARD_OUTPUT{1};
constexpr file::handle STANDARD_ERROR{2};

// Room for the longest line DOS can make a message of (a 64-byte path, each
// byte shown as four), with each line end as two bytes.
constexpr std::size_t WRITE_BUFFER_SIZE = 512;

bool write_all(file::handle stream, const char* bytes, std::size_t count) {
    const file::result<std::size_t> written = file::write(stream, bytes, count);
    return !written.failed() && written.value == count;
}

// Each "\n" as CR LF, in as few writes as the buffer allows. The length of
// the text, or -1 where a write failed or was cut short.
long write_text(file::handle stream, const char* text, std::size_t length) {
    char buffer[WRITE_BUFFER_SIZE]{};
    std::size_t used = 0;
    for (std::size_t i = 0; i < length; ++i) {
        if (used + 2 > sizeof buffer) {
            if (!write_all(stream, buffer, used)) return -1;
            used = 0;
        }
        if (text[i] == '\n') buffer[used++] = '\r';
        buffer[used++] = text[i];
    }
    return write_all(stream, buffer, used) ? static_cast<long>(length) : -1;
}

}  // namespace

// Only the announcement goes to standard output.
long write_output(const char* text, std::size_t length) {
    dos::hold_off_breaks();
    return write_text(STANDARD_OUTPUT, text, length);
}

void write_error(const char* text, std::size_t length) { write_text(STANDARD_ERROR, text, length); }

}  // namespace output_streams
