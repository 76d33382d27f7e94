// SPDX-License-Identifier: MIT
// The read-back on media that accept a write and store something else, or
// nothing: status 0 only where the medium holds the field.
#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <optional>

#include "support/media.hpp"

namespace idgraft_test {
namespace {

struct medium_case {
    std::string name;
    std::string_view mode;
    bool mapped_elsewhere;
    bool holds_the_field;  // after the write, as an honest medium does
};

void PrintTo(const medium_case& c, std::ostream* os) { *os << c.name; }

class on_a_medium : public ::testing::TestWithParam<medium_case> {};

TEST_P(on_a_medium, status_0_only_where_the_field_reads_back_from_it) {
    if (const std::optional<std::string> why = why_no_lying_medium()) GTEST_SKIP() << *why;
    const medium_case& c = GetParam();
    // Long enough for a write 512 bytes further on to leave its length as it
    // is: the kernel drops its cached pages when a file's length changes.
    const std::string target_bytes = driver_file(UNSERIALIZED, 1024);
    const scoped_temp_dir dir;
    write_file(dir / "image", target_bytes);
    lying_medium medium(c.mode, dir / "image");
    if (const std::optional<std::string>& failure = medium.failure()) {
        GTEST_SKIP() << "the medium cannot be mounted here: " << *failure;
    }
    driver_folder folder;
    write_file(folder.source, driver_file(SERIALIZED));
    std::optional<mapping> elsewhere;
    if (c.mapped_elsewhere) {
        elsewhere.emplace(medium.file("KELVOR.SYS"));
        ASSERT_TRUE(elsewhere->made()) << "mmap: " << std::strerror(errno);
    }

    const run_result run = run_idgraft({.args = {folder.source, medium.file("KELVOR.SYS")}});

    EXPECT_EQ(run.exit_status, c.holds_the_field ? 0 : 1);
    EXPECT_EQ(run.out, announcement(SERIALIZED));
    EXPECT_EQ(run.err, c.holds_the_field ? "" : "Write of serial number failed! \n");
    EXPECT_EQ(field_of(read_file(medium.file("MEDIUM"))), c.holds_the_field ? SERIALIZED : UNSERIALIZED);
}

const medium_case MEDIA[] = {
    {"honest", "honest", false, true},
    {"honest_mapped_elsewhere", "honest", true, true},
    {"dropping_every_write", "drops_writes", false, false},
    {"dropping_every_write_mapped_elsewhere", "drops_writes", true, false},
    {"writing_512_bytes_further_on", "writes_further_on", false, false},
    {"writing_512_bytes_further_on_mapped_elsewhere", "writes_further_on", true, false},
};

INSTANTIATE_TEST_SUITE_P(media, on_a_medium, ::testing::ValuesIn(MEDIA), by_case_name);

}  // namespace
}  // namespace idgraft_test
