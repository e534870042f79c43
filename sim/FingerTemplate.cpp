/*
 * Makes synthetic fingerprints from names, distorts them into captures, carries them as base64
 * records and scores two of them against each other. A name seeds the generator that places a
 * finger's minutiae, while a capture draws its distortions from the caller's generator. The
 * encoder and decoder share one byte layout and must change together. The score turns one record
 * about the image centre, lets minutia pairs vote for a shift, and counts one-to-one pairs there.
 */
#include "sim/FingerTemplate.h"

#include "sim/Base64.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <numbers>

namespace sim {

namespace {

constexpr double kAngleUnit = 2.0 * std::numbers::pi / 256.0;
constexpr double kCentreX = FingerRecord::kWidth / 2.0;
constexpr double kCentreY = FingerRecord::kHeight / 2.0;

std::uint64_t fnv1a(const std::string& text)
{
    std::uint64_t hash = 1469598103934665603ull;
    for (const unsigned char c : text) {
        hash ^= c;
        hash *= 1099511628211ull;
    }
    return hash;
}

// The second modulo is needed because % keeps the sign in C++: -3 % 256 is -3, which becomes 253,
// while 260 becomes 4.
int wrapAngle(int angle) { return ((angle % 256) + 256) % 256; }

int angleDistance(int a, int b)
{
    // 250 and 5 differ by 245 directly but by 11 across zero; the shorter way round is taken, so
    // the result lies in 0..128.
    const int d = std::abs(wrapAngle(a) - wrapAngle(b));
    return std::min(d, 256 - d);
}

bool insideImage(double x, double y)
{
    return x >= 0 && x < FingerRecord::kWidth && y >= 0 && y < FingerRecord::kHeight;
}

void putU16(std::vector<std::uint8_t>& out, unsigned value)
{
    out.push_back(std::uint8_t(value >> 8));
    out.push_back(std::uint8_t(value));
}

unsigned getU16(const std::vector<std::uint8_t>& in, std::size_t at) { return unsigned(in[at]) << 8 | in[at + 1]; }

struct Placed {
    double x;
    double y;
    int angle;
    int type;
};

// The minutiae of a, turned by `turn` angle units about the image centre.
std::vector<Placed> rotated(const FingerRecord& a, int turn)
{
    const double c = std::cos(turn * kAngleUnit);
    const double s = std::sin(turn * kAngleUnit);
    std::vector<Placed> out;
    out.reserve(a.minutiae.size());
    for (const Minutia& m : a.minutiae) {
        const double dx = m.x - kCentreX;
        const double dy = m.y - kCentreY;
        out.push_back({kCentreX + c * dx - s * dy, kCentreY + s * dx + c * dy, wrapAngle(m.angle + turn), m.type});
    }
    return out;
}

constexpr double kPairDistance = 12.0;
constexpr int kPairAngle = 14; // about 20 degrees

// Pairs each minutia of a (already turned and shifted) with at most one of b.
int countPairs(const std::vector<Placed>& a, double shiftX, double shiftY, const FingerRecord& b)
{
    std::vector<bool> taken(b.minutiae.size(), false);
    int pairs = 0;
    for (const Placed& m : a) {
        int best = -1;
        // The limit is squared to match the squared distances, 144 for 12 pixels. A minutia
        // exactly on it still pairs, and of equally near ones the later in b wins.
        double bestDistance = kPairDistance * kPairDistance;
        for (std::size_t j = 0; j < b.minutiae.size(); ++j) {
            const Minutia& n = b.minutiae[j];
            if (taken[j] || n.type != m.type || angleDistance(m.angle, n.angle) > kPairAngle)
                continue;
            const double dx = m.x + shiftX - n.x;
            const double dy = m.y + shiftY - n.y;
            const double distance = dx * dx + dy * dy;
            if (distance <= bestDistance) {
                bestDistance = distance;
                best = int(j);
            }
        }
        if (best >= 0) {
            // Claims are final and made in the order of a, so this greedy pass may find fewer
            // pairs than the best possible assignment.
            taken[std::size_t(best)] = true;
            ++pairs;
        }
    }
    return pairs;
}

} // namespace

// The draws follow one sequence from the name's seed, so adding, removing or reordering a draw
// changes the minutiae after it. The result holds 32 to 54 minutiae, or fewer if 10000 tries run
// out first.
FingerRecord fingerFromName(const std::string& name)
{
    std::mt19937_64 rng(fnv1a(name));
    FingerRecord finger;
    const int count = std::uniform_int_distribution<int>(32, 54)(rng);
    std::uniform_real_distribution<double> unit(-1.0, 1.0);
    for (int tries = 0; int(finger.minutiae.size()) < count && tries < 10000; ++tries) {
        // Spread over an ellipse, the shape of a fingertip's print.
        const double u = unit(rng);
        const double v = unit(rng);
        if (u * u + v * v > 1.0)
            continue;
        // With u and v inside the unit circle, x stays within 28..228 and y within 30..330. The
        // braces evaluate their draws left to right, which fixes the order of angle, type and
        // quality.
        const Minutia m{int(kCentreX + u * 100), int(kCentreY + v * 150), std::uniform_int_distribution<int>(0, 255)(rng),
                        std::uniform_int_distribution<int>(1, 2)(rng), std::uniform_int_distribution<int>(50, 100)(rng)};
        const bool crowded = std::any_of(finger.minutiae.begin(), finger.minutiae.end(), [&](const Minutia& o) {
            return std::hypot(o.x - m.x, o.y - m.y) < 14.0;
        });
        if (!crowded)
            finger.minutiae.push_back(m);
    }
    return finger;
}

// One shift and one turn are drawn for the whole capture, while loss and jitter are drawn per
// minutia. The generator is advanced, so the next call with it continues the sequence instead of
// repeating this capture.
FingerRecord captureOf(const FingerRecord& finger, std::mt19937_64& noise)
{
    std::uniform_real_distribution<double> shift(-10.0, 10.0);
    std::uniform_real_distribution<double> jitter(-2.0, 2.0);
    std::uniform_int_distribution<int> turnUnits(-3, 3); // about 4 degrees either way
    std::uniform_int_distribution<int> angleJitter(-3, 3);
    std::bernoulli_distribution lost(0.06);
    const double dx = shift(noise);
    const double dy = shift(noise);
    const int turn = turnUnits(noise);
    const double c = std::cos(turn * kAngleUnit);
    const double s = std::sin(turn * kAngleUnit);

    FingerRecord capture;
    for (const Minutia& m : finger.minutiae) {
        if (lost(noise))
            continue;
        const double rx = m.x - kCentreX;
        const double ry = m.y - kCentreY;
        const double x = kCentreX + c * rx - s * ry + dx + jitter(noise);
        const double y = kCentreY + s * rx + c * ry + dy + jitter(noise);
        // The test comes before the cast, since int(-0.5) is 0 and would pull an outside point
        // onto the edge.
        if (insideImage(x, y))
            capture.minutiae.push_back({int(x), int(y), wrapAngle(m.angle + turn + angleJitter(noise)), m.type, m.quality});
    }
    const int spurious = std::uniform_int_distribution<int>(0, 3)(noise);
    for (int i = 0; i < spurious; ++i) {
        capture.minutiae.push_back({std::uniform_int_distribution<int>(30, 225)(noise),
                                    std::uniform_int_distribution<int>(30, 330)(noise),
                                    std::uniform_int_distribution<int>(0, 255)(noise),
                                    std::uniform_int_distribution<int>(1, 2)(noise), 30});
    }
    return capture;
}

std::string encodeTemplate(const FingerRecord& record)
{
    // The count field is a single byte, so minutiae past the 255th are dropped.
    const std::size_t count = std::min<std::size_t>(record.minutiae.size(), 255);
    std::vector<std::uint8_t> out{'F', 'M', 'R', 0, ' ', '2', '0', 0};
    constexpr unsigned kHeader = 26; // record header and finger-view header
    // Forty minutiae give 26 + 240 + 2 = 268 bytes; the largest record, 1558, still fits the
    // 16-bit length field.
    const unsigned length = unsigned(kHeader + 6 * count + 2);
    putU16(out, length);
    putU16(out, 0);                      // capture equipment
    putU16(out, FingerRecord::kWidth);   // image size
    putU16(out, FingerRecord::kHeight);
    putU16(out, 197);                    // resolution, pixels per centimetre
    putU16(out, 197);
    out.push_back(1);                    // finger views
    out.push_back(0);                    // reserved
    out.push_back(2);                    // finger position: right index
    out.push_back(0);                    // view 0, live-scan plain
    out.push_back(80);                   // finger quality
    out.push_back(std::uint8_t(count));
    for (std::size_t i = 0; i < count; ++i) {
        const Minutia& m = record.minutiae[i];
        // The type takes the top two bits and x the lower fourteen: type 2 at x 100 gives 32768 +
        // 100 = 32868.
        putU16(out, unsigned(m.type) << 14 | unsigned(m.x & 0x3FFF));
        putU16(out, unsigned(m.y & 0x3FFF));
        out.push_back(std::uint8_t(m.angle));
        out.push_back(std::uint8_t(m.quality));
    }
    putU16(out, 0);                      // no extended data
    return toBase64(out);
}

std::optional<FingerRecord> decodeTemplate(const std::string& text)
{
    const auto bytes = fromBase64(text);
    // A record without minutiae is 28 bytes and so is refused here; the shortest accepted one
    // holds one minutia in 34.
    if (!bytes || bytes->size() < 30)
        return std::nullopt;
    const std::vector<std::uint8_t>& in = *bytes;
    if (in[0] != 'F' || in[1] != 'M' || in[2] != 'R' || in[3] != 0 || getU16(in, 8) != in.size())
        return std::nullopt;
    const std::size_t count = in[25];
    // The count byte must agree with the real size, at six bytes a minutia, which keeps the reads
    // in the loop inside the vector.
    if (in.size() != 26 + 6 * count + 2)
        return std::nullopt;
    FingerRecord record;
    for (std::size_t i = 0; i < count; ++i) {
        const std::size_t at = 26 + 6 * i;
        const unsigned first = getU16(in, at);
        record.minutiae.push_back({int(first & 0x3FFF), int(getU16(in, at + 2) & 0x3FFF), in[at + 4], int(first >> 14),
                                   in[at + 5]});
    }
    return record;
}

// Tries nine turns of a, about 11 degrees either way, and keeps the highest pair count. Two
// captures that captureOf makes of one finger differ in turn by at most 6 units, inside the 8
// tried. The result is 0 if either record is empty.
int similarity(const FingerRecord& a, const FingerRecord& b)
{
    // Vote for the shift under each trial turn, then count one-to-one pairs at the winning shift.
    constexpr int kBin = 6;
    constexpr int kReach = 54;
    constexpr int kBins = 2 * kReach / kBin + 1;
    int best = 0;
    for (int turn = -8; turn <= 8; turn += 2) {
        const std::vector<Placed> turned = rotated(a, turn);
        std::array<std::array<int, kBins>, kBins> votes{};
        for (const Placed& m : turned) {
            for (const Minutia& n : b.minutiae) {
                if (n.type != m.type || angleDistance(m.angle, n.angle) > kPairAngle)
                    continue;
                const double dx = n.x - m.x;
                const double dy = n.y - m.y;
                // Past this test dx + kReach lies strictly between 0 and 108, so the indexes stay
                // within 0..17 of the 19 bins.
                if (std::abs(dx) >= kReach || std::abs(dy) >= kReach)
                    continue;
                ++votes[std::size_t((dx + kReach) / kBin)][std::size_t((dy + kReach) / kBin)];
            }
        }
        int peak = 0;
        int peakX = 0;
        int peakY = 0;
        for (int i = 0; i + 1 < kBins; ++i) {
            for (int j = 0; j + 1 < kBins; ++j) {
                // Summing 2 by 2 bins keeps a shift near a bin border from splitting its votes.
                // One minutia may vote with several partners, so the sum is not yet a count of
                // pairs.
                const int sum = votes[i][j] + votes[i + 1][j] + votes[i][j + 1] + votes[i + 1][j + 1];
                if (sum > peak) {
                    peak = sum;
                    peakX = i;
                    peakY = j;
                }
            }
        }
        if (peak <= best)
            continue; // a turn with no more votes than the best pairs cannot win by much
        // The middle of the window is the border between its two bins: peakX 9 covers shifts 0 to
        // 12 and gives 10 * 6 - 54 = 6.
        const double shiftX = (peakX + 1) * kBin - kReach;
        const double shiftY = (peakY + 1) * kBin - kReach;
        best = std::max(best, countPairs(turned, shiftX, shiftY, b));
    }
    return best;
}

std::vector<std::uint8_t> imageOf(const FingerRecord& record, std::uint32_t& width, std::uint32_t& height)
{
    width = FingerRecord::kWidth / 4;
    height = FingerRecord::kHeight / 4;
    std::vector<std::uint8_t> image(std::size_t(width) * height, 210);
    for (const Minutia& m : record.minutiae) {
        // Decoded coordinates can reach 16383, outside the 64 by 90 picture, so the index is
        // capped: 16383 / 4 = 4095 becomes column 63.
        const std::size_t x = std::min<std::size_t>(std::size_t(m.x) / 4, width - 1);
        const std::size_t y = std::min<std::size_t>(std::size_t(m.y) / 4, height - 1);
        image[y * width + x] = 40;
    }
    return image;
}

} // namespace sim
