// SPDX-License-Identifier: MIT
// What the run needs of its process before it opens a driver file. Each
// platform has its own implementation file; the build picks it.
#pragma once

#include "platform/file.hpp"

namespace process {

// The null device, as the system names it.
extern const char NULL_DEVICE[];

// Sees to it that no driver file takes the number of a standard stream the
// caller left closed: the announcement would be written into it, or its bytes
// read as the answer. Where the system would hand the number on, the null
// device is opened in its place. Fails where it cannot be opened, with the
// error of the open: the run must then end before it opens any file.
file::error keep_standard_streams_open();

// A write that the system refuses, to a pipe nobody reads or beyond the
// caller's file size limit, then fails with an error the run reports or
// passes over, instead of ending the run with a signal.
void let_refused_writes_fail();

// Whether the system passes file names to the run as UTF-8, which decides how
// messages show a path.
bool file_names_are_utf8();

// Ends the run with `status`; the system closes the files still open.
[[noreturn]] void end(int status);

}  // namespace process
