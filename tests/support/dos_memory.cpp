// SPDX-License-Identifier: MIT
#include "support/dos_memory.hpp"

#include <regex>

#include "support/child_process.hpp"
#include "test_support.hpp"

namespace idgraft_test::support {

int memory_needed_on_dos() {
    static const int figure = [] {
        const std::string readme = read_file(DOS_README);
        std::smatch found;
        check(std::regex_search(readme, found, std::regex("idgraft needs ([0-9]+) bytes of free memory")),
              DOS_README " states no figure of free memory needed");
        return std::stoi(found[1]);
    }();
    return figure;
}

std::string too_little_memory(const std::string& line_end) {
    return "idgraft needs " + std::to_string(memory_needed_on_dos()) + " bytes of free memory" + line_end;
}

std::string idgraft_command(int block, const std::string& arguments) {
    if (block == 0) return "IDGRAFT " + arguments;
    return "INBLOCK " + std::to_string(block) + " IDGRAFT.COM " + arguments;
}

}  // namespace idgraft_test::support
