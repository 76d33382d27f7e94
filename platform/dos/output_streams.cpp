// SPDX-License-Identifier: MIT
// Standard output and standard error on DOS: text written with each line
// end as CR LF.
#include <cstddef>

#include "platform/dos/breaks.hpp"
#include "platform/dos/cr_lf_text.hpp"
#include "platform/file.hpp"
#include "platform/output_streams.hpp"

namespace output_streams {
namespace {

constexpr file::handle STANDARD_OUTPUT{1};
constexpr file::handle STANDARD_ERROR{2};

bool write_all(file::handle stream, const char* bytes, std::size_t count) {
    const file::result<std::size_t> written = file::write(stream, bytes, count);
    return !written.failed() && written.value == count;
}

long write_text(file::handle stream, const char* text, std::size_t length) {
    return dos::write_with_cr_lf(
        text, length, [stream](const char* bytes, std::size_t count) { return write_all(stream, bytes, count); });
}

}  // namespace

// Only the announcement goes to standard output.
long write_output(const char* text, std::size_t length) {
    dos::hold_off_breaks();
    return write_text(STANDARD_OUTPUT, text, length);
}

void write_error(const char* text, std::size_t length) { write_text(STANDARD_ERROR, text, length); }

}  // namespace output_streams
