// SPDX-License-Identifier: MIT
// The DOS cases, each compared with what IDGRAFT.COM left in its folder
// when dos_prepare ran it in DOSBox: standard output and standard error,
// the errorlevel, every file's bytes, and the keyboard buffer.
#include <gtest/gtest.h>

#include <cstdint>

#include "dos_cases.hpp"
#include "test_support.hpp"

namespace idgraft_test {
namespace {

// RESULT.BIN, as run.asm writes it.
struct run_result_on_dos {
    int exit_code;
    int ended_how;  // 0 normally, 1 by the break key
    bool started;
    std::vector<std::uint16_t> keys_left;
    int handler_calls;
};

run_result_on_dos read_result(const std::filesystem::path& folder) {
    const std::string bytes = read_file(folder / "RESULT.BIN");
    constexpr std::size_t HANDLER_CALLS_AT = 4 + (2 * 16);  // after the keys
    if (bytes.size() <= HANDLER_CALLS_AT) return {-1, -1, false, {}, -1};
    const auto byte = [&](std::size_t at) { return static_cast<unsigned char>(bytes[at]); };
    run_result_on_dos result{byte(0), byte(1), byte(2) == 0, {}, byte(HANDLER_CALLS_AT)};
    // Then the keys, two bytes each, the character first.
    for (std::size_t at = 4; result.keys_left.size() < byte(3) && at + 1 < bytes.size(); at += 2) {
        result.keys_left.push_back(static_cast<std::uint16_t>(byte(at) | (byte(at + 1) << 8)));
    }
    return result;
}

// What each file holds afterwards: as it was, but for the target's field
// where it was written.
std::string expected_bytes(const dos_case& c, const dos_file& file) {
    std::string bytes = file.bytes;
    if (file.name == c.target && !c.field_written.empty()) bytes.replace(FIELD_OFFSET, FIELD_LENGTH, c.field_written);
    return bytes;
}

struct indexed_case {
    std::size_t index;
    const dos_case* c;
};

void PrintTo(const indexed_case& c, std::ostream* os) { *os << c.c->name; }

class on_dos : public ::testing::TestWithParam<indexed_case> {};

TEST_P(on_dos, writes_what_the_case_expects) {
    const indexed_case& indexed = GetParam();
    const dos_case& c = *indexed.c;
    const std::filesystem::path folder = std::filesystem::path(DOS_CASES_FOLDER) / dos_case_folder(indexed.index);
    ASSERT_TRUE(std::filesystem::exists(folder / "RESULT.BIN"))
        << "the case did not run in DOSBox: dos.run_every_case_in_dosbox says why";
    const run_result_on_dos run = read_result(folder);

    EXPECT_TRUE(run.started);
    EXPECT_EQ(run.ended_how, c.ended_how);
    EXPECT_EQ(run.exit_code, c.errorlevel);
    EXPECT_EQ(read_file(folder / "OUT.TXT"), c.out);
    EXPECT_EQ(read_file(folder / "ERR.TXT"), c.err);
    for (const dos_file& file : dos_case_files()) {
        if (file.name.ends_with('/')) continue;
        EXPECT_EQ(read_file(folder / file.name), expected_bytes(c, file)) << file.name;
    }
    EXPECT_EQ(run.keys_left, c.keys_left) << "keys left for the prompt";
    EXPECT_EQ(run.handler_calls, c.handler_calls) << "calls of the INT 24h handler";
}

std::vector<indexed_case> all_cases() {
    std::vector<indexed_case> cases;
    cases.reserve(dos_cases().size());
    for (std::size_t i = 0; i < dos_cases().size(); ++i) cases.push_back({i, &dos_cases()[i]});
    return cases;
}

INSTANTIATE_TEST_SUITE_P(cases, on_dos, ::testing::ValuesIn(all_cases()),
                         [](const auto& test) { return test.param.c->name; });

}  // namespace
}  // namespace idgraft_test
