// SPDX-License-Identifier: MIT
// What the run has open on DOS, which it closes itself before it ends.
#pragma once

namespace dos {

// Closes every file the run opened and has not closed, and has DOS write
// the buffers it still holds (a disk reset), while the run's own
// critical-error handler answers for a disk that fails. DOS would close
// them only at the end of the process, after it has put the caller's
// handler back: a close that writes a file's directory entry, or a buffer
// still to be written, would then meet COMMAND.COM's "Abort, Retry,
// Fail?", whose Abort turns errorlevel 1 into 0.
void close_open_files();

}  // namespace dos
