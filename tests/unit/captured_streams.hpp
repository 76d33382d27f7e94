// SPDX-License-Identifier: MIT
// What the tool's own logic meets of its platform when it is tested in
// process: standard error captured write by write, the file-name encoding
// chosen by the test, and the end of the run thrown as an exception.
#pragma once

#include <string>
#include <vector>

namespace unit_test {

// Thrown where the run would end.
struct run_ended {
    int status;
};

// The writes to standard error since the last call, each as it was made.
std::vector<std::string> take_error_writes();

// Whether messages take file names for UTF-8, as on Linux, or for a legacy
// code page, as on Windows without the manifest and on DOS.
void set_file_names_utf8(bool utf8);

}  // namespace unit_test
