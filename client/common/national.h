// National code pages and the translation maps between two of them.
//
// When a host program names the server's and the client's national code
// pages (ZenSetCPS, ZenSetCPC) and they differ, single-byte text crosses
// through two 256-byte maps built from the 18 Polish letters of each page
// instead of through the work area's code page. The maps send each letter's
// byte to the same letter's byte and pair the displaced bytes in order, so
// both are permutations and each is the other's inverse.
#pragma once

#include <array>
#include <cstdint>

namespace plat {
class Frame;
}

namespace zen {

inline constexpr uint16_t kNationalNone = 0;
inline constexpr uint16_t kNationalMazovia = 1;
inline constexpr uint16_t kNational852 = 2;
inline constexpr uint16_t kNational1250 = 3;
inline constexpr uint16_t kNationalIso8859_2 = 4;
inline constexpr int kNationalLetterCount = 18;

using NationalMap = std::array<uint8_t, 256>;

// The bytes of the letters Ś Ź ś ź Ł Ą Ż ł ą ż Ć Ę Ń Ó ć ę ń ó in a
// national page; any number other than 1 to 4 gives code page 852's.
const std::array<uint8_t, kNationalLetterCount>& nationalLetters(uint16_t number);

// Builds both maps (identity when either number is 0 or they are equal).
void buildNationalMaps(uint16_t serverNumber, uint16_t clientNumber);
// Frees both maps, sets both numbers to 0 and makes no map active.
void freeNationalMaps();

// The maps in use; null unless a national pair is selected.
const NationalMap* activeClToSvMap();
const NationalMap* activeSvToClMap();
uint16_t serverNationalPage();
uint16_t clientNationalPage();

// ZenSetCPS(nServer), ZenSetCPC(nClient): store the number and rebuild the
// maps; no value. A missing or non-numeric argument raises "ZEN" 1251.
// A number that names no national page (5 included) stands for code page
// 852, as in nationalLetters.
void ZenSetCPS(plat::Frame& frame);
void ZenSetCPC(plat::Frame& frame);

} // namespace zen
