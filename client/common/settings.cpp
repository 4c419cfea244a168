// The process-wide settings record and the rounding of server numbers.
#include "client/common/settings.h"

#include <cfloat>
#include <cmath>

#include "platform/item.h"
#include "platform/runtime.h"

namespace zen {
namespace {

ZenSettings gSettings;

// Beyond this magnitude a double has no fraction left to round.
constexpr double kNoFractionAbove = 4503599627370496.0; // 2^52
constexpr int kMaxSignificant = 15;
constexpr int kMaxRoundDecimals = 20;
constexpr double kHalfTolerance = 1e-7;

} // namespace

ZenSettings& zenSettings() { return gSettings; }

void resetSettingsOnStateReset() { gSettings.fldRd.store(0); }

bool compatibilityMode() { return gSettings.qlnComp.load() != 0; }
uint32_t messageLimit() { return compatibilityMode() ? kMessageLimitCompat : kMessageLimit; }
uint32_t sqlBufferSize() { return compatibilityMode() ? kSqlBufferSizeCompat : kSqlBufferSize; }
uint16_t firstLoginCacheRows() { return compatibilityMode() ? kFirstLoginCacheRowsCompat : kFirstLoginCacheRows; }
uint32_t memoChunkSize() { return compatibilityMode() ? kMemoChunkCompat : kMemoChunk; }

double roundDecimals(double value, int decimals) {
    if (!std::isfinite(value)) return value;
    if (decimals < 0) decimals = 0;
    if (decimals > kMaxRoundDecimals) decimals = kMaxRoundDecimals;
    const double scale = std::pow(10.0, decimals);
    const double scaled = std::fabs(value) * scale;
    if (!std::isfinite(scaled) || scaled >= kNoFractionAbove) return value;
    // A value such as 2.675 is stored a hair below its half; a tolerance of a
    // few units of the last place (never more than kHalfTolerance) lets it
    // round the way it reads.
    double tolerance = scaled * 4 * DBL_EPSILON;
    if (tolerance > kHalfTolerance) tolerance = kHalfTolerance;
    double rounded = std::floor(scaled);
    if (scaled - rounded + tolerance >= 0.5) rounded += 1.0;
    const double result = rounded / scale;
    return value < 0 ? -result : result;
}

double roundSignificant(double value, int decimals) {
    int integerDigits = 0;
    for (double v = value; v >= 1.0 && integerDigits <= DBL_MAX_10_EXP; v /= 10.0) ++integerDigits;
    int allowed = kMaxSignificant - integerDigits;
    if (allowed < 0) allowed = 0;
    return roundDecimals(value, decimals < allowed ? decimals : allowed);
}

double roundServerNumber(double value, int decimals) {
    switch (gSettings.rndMode.load()) {
    case kRoundNone:
        return value;
    case kRoundSignificant:
        return roundSignificant(value, decimals);
    default:
        return roundDecimals(value, decimals);
    }
}

void ZenRndMode(plat::Frame& frame) {
    const uint16_t previous = gSettings.rndMode.load();
    if (frame.count() >= 1 && frame.arg(1).isNumber())
        gSettings.rndMode.store(static_cast<uint16_t>(frame.arg(1).asInt()));
    frame.ret(plat::Item::integer(previous));
}

} // namespace zen
