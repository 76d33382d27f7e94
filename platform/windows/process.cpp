// SPDX-License-Identifier: MIT
// The process on Windows.
#include <windows.h>

#include <cstdlib>

#include "platform/process.hpp"

namespace process {

const char NULL_DEVICE[] = "NUL";

// The C runtime keeps the numbers 0 to 2 for the standard streams even when
// the caller passed no handle for one, so no driver file can take them.
file::error keep_standard_streams_open() { return {}; }

// Windows has no signals for refused writes: they fail as they are.
void let_refused_writes_fail() {}

// The C runtime hands the run its arguments in the active code page, which
// an application manifest can make UTF-8.
bool file_names_are_utf8() { return GetACP() == CP_UTF8; }

void end(int status) { std::exit(status); }

}  // namespace process
