// SPDX-License-Identifier: MIT
// The break key on DOS, from the answer on.
#pragma once

namespace dos {

// DOS's break handler would end the run wherever DOS checks for Ctrl-C,
// between the announcement and the write too: a batch file would then see
// the announcement and nothing written. From the answer on (and from the
// announcement where there is no question) the run's own handler lets DOS
// carry on; DOS puts the previous one back as the run ends.
void hold_off_breaks();

}  // namespace dos
