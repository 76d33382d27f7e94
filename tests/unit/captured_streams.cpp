// SPDX-License-Identifier: MIT
#include "captured_streams.hpp"

#include <utility>

#include "platform/output_streams.hpp"
#include "platform/process.hpp"

namespace unit_test {
namespace {

std::vector<std::string> error_writes;
bool file_names_utf8 = true;

}  // namespace

std::vector<std::string> take_error_writes() { return std::exchange(error_writes, {}); }

void set_file_names_utf8(bool utf8) { file_names_utf8 = utf8; }

}  // namespace unit_test

namespace output_streams {

long write_output(const char* /*text*/, std::size_t length) { return static_cast<long>(length); }

void write_error(const char* text, std::size_t length) { unit_test::error_writes.emplace_back(text, length); }

}  // namespace output_streams

namespace process {

bool file_names_are_utf8() { return unit_test::file_names_utf8; }

void end(int status) { throw unit_test::run_ended{status}; }

}  // namespace process
