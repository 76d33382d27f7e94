// SPDX-License-Identifier: MIT
// What every table of cases in the suite shares.
#pragma once

namespace case_tables {

// Names each instance of a table of cases after its case's name.
inline constexpr auto by_case_name = [](const auto& test) { return test.param.name; };

}  // namespace case_tables
