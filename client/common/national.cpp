// National translation maps and their two script functions.
#include "client/common/national.h"

#include <memory>

#include "client/common/errors.h"
#include "client/common/lock.h"
#include "platform/item.h"
#include "platform/runtime.h"

namespace zen {
namespace {

using Letters = std::array<uint8_t, kNationalLetterCount>;

// Ś Ź ś ź Ł Ą Ż ł ą ż Ć Ę Ń Ó ć ę ń ó
constexpr Letters kMazoviaLetters{0x98, 0xA0, 0x9E, 0xA6, 0x9C, 0x8F, 0xA1, 0x92, 0x86,
                                  0xA7, 0x95, 0x90, 0xA5, 0xA3, 0x8D, 0x91, 0xA4, 0xA2};
// The position identifies the letter across the four tables: index 0 is Ś, 0x8C here and 0x97 in
// k852Letters. Reordering one table alone would map letters to wrong ones.
constexpr Letters k1250Letters{0x8C, 0x8F, 0x9C, 0x9F, 0xA3, 0xA5, 0xAF, 0xB3, 0xB9,
                               0xBF, 0xC6, 0xCA, 0xD1, 0xD3, 0xE6, 0xEA, 0xF1, 0xF3};
constexpr Letters k852Letters{0x97, 0x8D, 0x98, 0xAB, 0x9D, 0xA4, 0xBD, 0x88, 0xA5,
                              0xBE, 0x8F, 0xA8, 0xE3, 0xE0, 0x86, 0xA9, 0xE4, 0xA2};
constexpr Letters kIsoLetters{0xA6, 0xAC, 0xB6, 0xBC, 0xA3, 0xA1, 0xAF, 0xB3, 0xB1,
                              0xBF, 0xC6, 0xCA, 0xD1, 0xD3, 0xE6, 0xEA, 0xF1, 0xF3};

// Both numbers are kept even while no map is active, so the two script functions can be called one
// after the other, in either order.
struct NationalState {
    uint16_t server = kNationalNone;
    uint16_t client = kNationalNone;
    std::unique_ptr<NationalMap> clToSv;
    std::unique_ptr<NationalMap> svToCl;
    bool active = false;
};
NationalState gNational;

bool contains(const Letters& letters, uint8_t byte) {
    for (uint8_t b : letters)
        if (b == byte) return true;
    return false;
}

// Bytes that are no national letter in either page keep this value and pass through unchanged.
void setIdentity(NationalMap& map) {
    for (size_t i = 0; i < map.size(); ++i) map[i] = static_cast<uint8_t>(i);
}

void setNumber(plat::Frame& frame, uint16_t operationKey, bool server) {
    LibraryLockGuard lock;
    // The count is tested before arg(1) is touched. A bad call raises the error and leaves numbers
    // and maps as they were.
    if (frame.count() < 1 || !frame.arg(1).isNumber()) {
        raiseZenErrorNoArea(kSubsysZen, kErrInvalidParameters, operationKey, msg::kNone);
        return;
    }
    const auto number = static_cast<uint16_t>(frame.arg(1).asInt());
    (server ? gNational.server : gNational.client) = number;
    // Rebuilds from both numbers. After the first of the two calls the other is still
    // kNationalNone, so the maps become active only with the second.
    buildNationalMaps(gNational.server, gNational.client);
}

} // namespace

const std::array<uint8_t, kNationalLetterCount>& nationalLetters(uint16_t number) {
    switch (number) {
    case kNationalMazovia:
        return kMazoviaLetters;
    case kNational1250:
        return k1250Letters;
    case kNationalIso8859_2:
        return kIsoLetters;
    default:
        // A number without a case of its own gets the 852 letters.
        return k852Letters;
    }
}

// Builds two byte permutations that are each other's inverse, so a text sent and read back is
// unchanged, even where it holds bytes that are letters in only one page.
void buildNationalMaps(uint16_t serverNumber, uint16_t clientNumber) {
    gNational.server = serverNumber;
    gNational.client = clientNumber;
    // Allocated once and then refilled in place, so a pointer from activeClToSvMap or
    // activeSvToClMap sees the new contents after a rebuild.
    if (!gNational.clToSv) gNational.clToSv = std::make_unique<NationalMap>();
    if (!gNational.svToCl) gNational.svToCl = std::make_unique<NationalMap>();
    NationalMap& clToSv = *gNational.clToSv;
    NationalMap& svToCl = *gNational.svToCl;
    setIdentity(clToSv);
    setIdentity(svToCl);
    gNational.active = false;
    if (serverNumber == kNationalNone || clientNumber == kNationalNone || serverNumber == clientNumber) return;

    const Letters& sv = nationalLetters(serverNumber);
    const Letters& cl = nationalLetters(clientNumber);
    // With server 852 and client 1250, Ś gives clToSv[0x8C] = 0x97 and svToCl[0x97] = 0x8C.
    for (int i = 0; i < kNationalLetterCount; ++i) {
        clToSv[cl[i]] = sv[i];
        svToCl[sv[i]] = cl[i];
    }
    // The bytes a letter displaced: client letter bytes that are no server
    // letter byte, paired in order with server letter bytes that are no
    // client letter byte.
    Letters clientOnly{}, serverOnly{};
    int nc = 0, ns = 0;
    for (int i = 0; i < kNationalLetterCount; ++i) {
        if (!contains(sv, cl[i])) clientOnly[nc++] = cl[i];
        if (!contains(cl, sv[i])) serverOnly[ns++] = sv[i];
    }
    // In the same example 0x8C is clientOnly[0] and 0x97 serverOnly[0], so svToCl[0x8C] = 0x97 and
    // clToSv[0x97] = 0x8C. Without this, 0x8C and 0x97 would both become 0x97 on the way to the
    // server. Both lists have equal length, as each table holds 18 distinct bytes.
    for (int i = 0; i < nc && i < ns; ++i) {
        svToCl[clientOnly[i]] = serverOnly[i];
        clToSv[serverOnly[i]] = clientOnly[i];
    }
    gNational.active = true;
}

// Pointers obtained earlier from the two active-map functions dangle after this.
void freeNationalMaps() {
    gNational.clToSv.reset();
    gNational.svToCl.reset();
    gNational.server = kNationalNone;
    gNational.client = kNationalNone;
    gNational.active = false;
}

// Null also when the maps exist but are mere identities, so callers can tell that no national
// translation applies.
const NationalMap* activeClToSvMap() { return gNational.active ? gNational.clToSv.get() : nullptr; }
const NationalMap* activeSvToClMap() { return gNational.active ? gNational.svToCl.get() : nullptr; }
uint16_t serverNationalPage() { return gNational.server; }
uint16_t clientNationalPage() { return gNational.client; }

void ZenSetCPS(plat::Frame& frame) { setNumber(frame, msg::kOpZenSetCPS, true); }
void ZenSetCPC(plat::Frame& frame) { setNumber(frame, msg::kOpZenSetCPC, false); }

} // namespace zen
