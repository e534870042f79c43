#pragma once

#include <cstdint>
#include <optional>
#include <random>
#include <string>
#include <vector>

namespace sim {

// One minutia in the units of a finger-minutiae record: pixels at 500 dpi, and angles in
// steps of 360/256 degrees.
struct Minutia {
    int x = 0;
    int y = 0;
    int angle = 0; // 0..255
    int type = 1;  // 1 ridge ending, 2 bifurcation
    int quality = 80;
};

struct FingerRecord {
    static constexpr int kWidth = 256;
    static constexpr int kHeight = 360;
    std::vector<Minutia> minutiae;
};

// The finger's own minutiae, the same for the same name on every machine.
FingerRecord fingerFromName(const std::string& name);

// One capture of a finger: small shift and rotation, jitter, a few minutiae lost or added.
FingerRecord captureOf(const FingerRecord& finger, std::mt19937_64& noise);

// The record in the shape of an ISO/IEC 19794-2 finger-minutiae record, as base64 text.
std::string encodeTemplate(const FingerRecord& record);
std::optional<FingerRecord> decodeTemplate(const std::string& text);

// The number of minutiae that pair up under the best alignment of the two records.
int similarity(const FingerRecord& a, const FingerRecord& b);
// Two records are of one finger when this many minutiae pair up.
constexpr int kMatchThreshold = 12;

// A small grey picture of the capture (one byte a pixel).
std::vector<std::uint8_t> imageOf(const FingerRecord& record, std::uint32_t& width, std::uint32_t& height);

} // namespace sim
