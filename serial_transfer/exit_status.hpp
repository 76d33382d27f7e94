// SPDX-License-Identifier: MIT
// Exit statuses, as batch scripts test them.
#pragma once

namespace serial_transfer {

// The target was written, or the operator declined and nothing was written.
inline constexpr int STATUS_DONE = 0;
// Usage, or any failure but opening the source.
inline constexpr int STATUS_FAILED = 1;
inline constexpr int STATUS_SOURCE_NOT_OPENED = 2;

}  // namespace serial_transfer
