// SPDX-License-Identifier: MIT
// Standard output and standard error on Windows. A console on standard
// error is given messages as wide characters.
#include <io.h>
#include <windows.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "platform/output_streams.hpp"

namespace output_streams {
namespace {

constexpr int STANDARD_OUTPUT = 1;

// As wide characters converted from the active code page, which is UTF-8
// under idgraft's manifest and the legacy one on older Windows.
void write_wide(HANDLE console, const char* text, std::size_t length) {
    const int size = static_cast<int>(length);
    const int wide_length = MultiByteToWideChar(CP_ACP, 0, text, size, nullptr, 0);
    auto* wide = static_cast<wchar_t*>(std::malloc(sizeof(wchar_t) * static_cast<std::size_t>(wide_length)));
    if (wide == nullptr) return;
    MultiByteToWideChar(CP_ACP, 0, text, size, wide, wide_length);
    DWORD written = 0;
    WriteConsoleW(console, wide, static_cast<DWORD>(wide_length), &written, nullptr);
    std::free(wide);
}

// Only a console has a console mode. _isatty would take the NUL device for
// one too.
bool is_console(HANDLE handle) {
    DWORD mode = 0;
    return GetConsoleMode(handle, &mode) != 0;
}

}  // namespace

// In text mode, as the C runtime opened it: each line end as CR LF.
long write_output(const char* text, std::size_t length) {
    return _write(STANDARD_OUTPUT, text, static_cast<unsigned>(length));
}

void write_error(const char* text, std::size_t length) {
    HANDLE error = GetStdHandle(STD_ERROR_HANDLE);
    if (!is_console(error)) {
        // The C runtime buffers standard error to a pipe or a file: the line
        // goes out before anything else happens, the wait for a key above
        // all.
        std::fwrite(text, 1, length, stderr);
        std::fflush(stderr);
        return;
    }
    std::fflush(stderr);  // what the C runtime still holds goes first
    // Line by line, each line end as CR LF, as the C runtime's text mode
    // writes it.
    while (length > 0) {
        const auto* line_end = static_cast<const char*>(std::memchr(text, '\n', length));
        const std::size_t line = line_end == nullptr ? length : static_cast<std::size_t>(line_end - text);
        if (line > 0) write_wide(error, text, line);
        if (line_end == nullptr) return;
        write_wide(error, "\r\n", 2);
        text += line + 1;
        length -= line + 1;
    }
}

}  // namespace output_streams
