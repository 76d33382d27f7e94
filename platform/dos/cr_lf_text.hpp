// SPDX-License-Identifier: MIT
// Text for DOS's standard streams: each "\n" as CR LF, put together in a
// buffer and handed on in as few pieces as it allows. Apart from the
// streams, so that the rule can be tried anywhere.
#pragma once

#include <cstddef>

namespace dos {

// Room for the longest line DOS can make a message of (a 64-byte path, each
// byte shown as four), with each line end as two bytes.
constexpr std::size_t CR_LF_BUFFER_SIZE = 512;

// `write_piece(bytes, count)` is true where the piece was written whole.
// The length of the text, or -1 where a piece was not.
template <typename WritePiece>
long write_with_cr_lf(const char* text, std::size_t length, WritePiece write_piece) {
    char buffer[CR_LF_BUFFER_SIZE]{};
    std::size_t used = 0;
    for (std::size_t i = 0; i < length; ++i) {
        // Room for two: a line end takes both.
        if (used + 2 > sizeof buffer) {
            if (!write_piece(buffer, used)) return -1;
            used = 0;
        }
        if (text[i] == '\n') buffer[used++] = '\r';
        buffer[used++] = text[i];
    }
    return write_piece(buffer, used) ? static_cast<long>(length) : -1;
}

}  // namespace dos
