// SPDX-License-Identifier: MIT
// The free memory IDGRAFT.COM needs, as README.TXT states it, and the
// command line that runs it in a block of a given size (dos/in_block.asm):
// for the cases that boot a real DOS kernel.
#pragma once

#include <string>

namespace idgraft_test::support {

// DOS hands out memory in paragraphs of 16 bytes: a block one paragraph
// smaller than the figure is the largest that is too small.
inline constexpr int PARAGRAPH = 16;

// The figure in README.TXT's message for too little memory, in bytes: the
// smallest block the program runs in. The suite stops where there is none.
int memory_needed_on_dos();

// The message that names it, as the program writes it (line end LF or CR LF).
std::string too_little_memory(const std::string& line_end);

// The command that runs IDGRAFT.COM with `arguments`: in a block of
// `block` bytes, a multiple of 16, through INBLOCK.COM (which must be in
// the current folder), or where `block` is 0 as DOS runs it.
std::string idgraft_command(int block, const std::string& arguments);

}  // namespace idgraft_test::support
