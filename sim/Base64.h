/*
 * Declares the base64 pair; decoding malformed text yields nullopt, empty text an empty vector.
 */
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace sim {

std::string toBase64(const std::vector<std::uint8_t>& bytes);
std::optional<std::vector<std::uint8_t>> fromBase64(const std::string& text);

} // namespace sim
