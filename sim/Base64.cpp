/*
 * Converts bytes to padded base64 text and back, with one alphabet string serving both directions.
 * The encoder packs three bytes into a 24-bit number and cuts it into four 6-bit indexes. The
 * decoder inverts the alphabet into a lookup table and reverses those steps, refusing malformed
 * text with nullopt.
 */
#include "sim/Base64.h"

#include <array>

namespace sim {

namespace {
constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
}

std::string toBase64(const std::vector<std::uint8_t>& bytes)
{
    std::string out;
    out.reserve((bytes.size() + 2) / 3 * 4);
    for (std::size_t i = 0; i < bytes.size(); i += 3) {
        const std::uint32_t chunk = std::uint32_t(bytes[i]) << 16
                                    | (i + 1 < bytes.size() ? std::uint32_t(bytes[i + 1]) << 8 : 0)
                                    | (i + 2 < bytes.size() ? std::uint32_t(bytes[i + 2]) : 0);
        out += kAlphabet[(chunk >> 18) & 63];
        out += kAlphabet[(chunk >> 12) & 63];
        // The single byte 0x41 gives chunk 0x410000, hence indexes 16 and 16 and then two pads:
        // "QQ==".
        out += i + 1 < bytes.size() ? kAlphabet[(chunk >> 6) & 63] : '=';
        out += i + 2 < bytes.size() ? kAlphabet[chunk & 63] : '=';
    }
    return out;
}

std::optional<std::vector<std::uint8_t>> fromBase64(const std::string& text)
{
    static const std::array<int, 256> values = [] {
        std::array<int, 256> table{};
        table.fill(-1);
        for (int i = 0; i < 64; ++i)
            table[static_cast<unsigned char>(kAlphabet[i])] = i;
        return table;
    }();
    if (text.size() % 4 != 0)
        return std::nullopt;
    std::vector<std::uint8_t> out;
    out.reserve(text.size() / 4 * 3);
    for (std::size_t i = 0; i < text.size(); i += 4) {
        int quad[4];
        int padding = 0;
        for (int k = 0; k < 4; ++k) {
            const char c = text[i + k];
            // A pad counts only in the last two places of the final group; "=" elsewhere falls
            // through to the table and fails as -1.
            if (c == '=' && i + 4 == text.size() && k >= 2) {
                quad[k] = 0;
                ++padding;
                continue;
            }
            // Once a pad was seen, no ordinary character may follow it: "QQ=A" is refused.
            if (padding > 0 || (quad[k] = values[static_cast<unsigned char>(c)]) < 0)
                return std::nullopt;
        }
        const std::uint32_t chunk = std::uint32_t(quad[0]) << 18 | std::uint32_t(quad[1]) << 12
                                    | std::uint32_t(quad[2]) << 6 | std::uint32_t(quad[3]);
        out.push_back(std::uint8_t(chunk >> 16));
        if (padding < 2)
            out.push_back(std::uint8_t(chunk >> 8));
        if (padding < 1)
            out.push_back(std::uint8_t(chunk));
    }
    return out;
}

} // namespace sim
