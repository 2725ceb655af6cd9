// CRC-32 (IEEE 802.3, as zip and PNG use it) for the integrity fields of our own file formats.
// Not a defence against tampering: only a check against damage. Pure function.
#pragma once

#include <cstdint>
#include <span>

namespace corvane::host {

// CRC-32 of `bytes`, continued from `crc` (0 to start).
std::uint32_t Crc32(std::span<const std::uint8_t> bytes, std::uint32_t crc = 0) noexcept;

}  // namespace corvane::host
