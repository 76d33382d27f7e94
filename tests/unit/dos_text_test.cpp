// SPDX-License-Identifier: MIT
// DOS's standard streams: each line end written as CR LF, in pieces no
// larger than the writer's buffer and no more of them than it needs, at
// every line length around that buffer's size.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/dos/cr_lf_text.hpp"

namespace unit_test {
namespace {

using dos::CR_LF_BUFFER_SIZE;

std::string with_cr_lf(const std::string& text) {
    std::string written;
    for (const char c : text) {
        if (c == '\n') written += '\r';
        written += c;
    }
    return written;
}

struct written_text {
    long result = 0;
    std::vector<std::string> pieces;
};

// Records the pieces, and fails the one numbered `failing` (from 0).
written_text write(const std::string& text, std::size_t failing = SIZE_MAX) {
    written_text written;
    written.result = dos::write_with_cr_lf(text.data(), text.size(), [&](const char* bytes, std::size_t count) {
        written.pieces.emplace_back(bytes, count);
        return written.pieces.size() - 1 != failing;
    });
    return written;
}

std::string joined(const std::vector<std::string>& pieces) {
    std::string all;
    for (const std::string& piece : pieces) all += piece;
    return all;
}

// Every piece but the last fills the buffer, or all of it but the byte a
// CR LF would not fit in.
void expect_written_in_full_pieces(const std::string& text) {
    const written_text written = write(text);
    EXPECT_EQ(written.result, static_cast<long>(text.size()));
    EXPECT_EQ(joined(written.pieces), with_cr_lf(text));
    for (std::size_t i = 0; i < written.pieces.size(); ++i) {
        const std::size_t size = written.pieces[i].size();
        EXPECT_LE(size, CR_LF_BUFFER_SIZE) << "piece " << i;
        if (i + 1 < written.pieces.size()) {
            EXPECT_GE(size, CR_LF_BUFFER_SIZE - 1) << "piece " << i;
        }
    }
}

// The line end at every place in and around the buffer, from a line that
// fits with room to spare to one that takes three pieces.
TEST(dos_text, a_line_of_every_length_from_500_to_1100_bytes) {
    for (std::size_t length = 500; length <= 1100; ++length) {
        SCOPED_TRACE("line of " + std::to_string(length) + " bytes");
        expect_written_in_full_pieces(std::string(length - 1, 'x') + '\n');
    }
}

TEST(dos_text, line_ends_only_of_every_count_around_the_buffer) {
    for (std::size_t count = 250; count <= 550; ++count) {
        SCOPED_TRACE(std::to_string(count) + " line ends");
        expect_written_in_full_pieces(std::string(count, '\n'));
    }
}

TEST(dos_text, nothing_is_one_empty_piece) {
    const written_text written = write("");
    EXPECT_EQ(written.result, 0);
    EXPECT_EQ(written.pieces, std::vector<std::string>{""});
}

// A message is not written on after a piece failed: its rest would follow
// a gap.
TEST(dos_text, stops_at_the_first_piece_that_fails) {
    const std::string text(2000, 'x');
    for (const std::size_t failing : {0U, 1U, 3U}) {
        SCOPED_TRACE("piece " + std::to_string(failing) + " fails");
        const written_text written = write(text, failing);
        EXPECT_EQ(written.result, -1);
        EXPECT_EQ(written.pieces.size(), failing + 1);
    }
}

}  // namespace
}  // namespace unit_test
