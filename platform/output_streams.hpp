// SPDX-License-Identifier: MIT
// Standard output, which takes the announcement, and standard error, which
// takes every message. Each platform has its own implementation file; the
// build picks it.
#pragma once

#include <cstddef>

namespace output_streams {

// Writes text to standard output in one write, and returns how many bytes
// the system took, or -1. A descriptor that an earlier program left
// non-blocking is waited on while it is full.
long write_output(const char* text, std::size_t length);

// Writes text, in the system's code page, to standard error so that it
// reads there as written: a Windows console is given it as wide characters,
// whatever the console's own code page, which the run leaves alone.
void write_error(const char* text, std::size_t length);

}  // namespace output_streams
