// Work-area options and the row-cache settings.
//
// The row-cache settings live on three levels: the library default
// (ZenSettings::cacheDefaults, the CaDef* functions), the calling thread's
// values for its next open or create (ZenThreadState::nextCacheCfg, the
// CaNxt* functions; the open consumes them) and the current work area's
// (read only: CaTab*, ZenGetCa). The other functions set the lock request's
// try count and interval, the value every append carries, a work area's
// exact record count and seek refresh value, the thread's relation hint and
// delayed append for its later opens, refresh a work area's record count
// from the server (request 51), and answer questions about the current
// work area.
//
// Every function but ZenTabRlHt and ZenDlyApnd takes the library lock for
// its whole run. A bad argument raises "ZEN" 1251 with the function's name,
// changes nothing and returns nothing, unless the function is one that
// still returns its previous value.
#pragma once

#include <cstdint>

#include "client/common/settings.h"
#include "platform/runtime.h"

namespace zen {

const plat::Module& cacheOptionsModule();

// The four skip steps of a cache of n rows: 1, d, d + (n - d + 1) / 2, n
// with d the smaller of n and 3.
void skipStepsForSize(uint16_t size, uint16_t steps[4]);
// The skip steps from three given numbers: the first step 1, then each
// number cut to 16 bits, lowered to the size, raised from 0 to 1 and to the
// step before it.
void skipStepsFromValues(uint16_t size, const int64_t values[3], uint16_t steps[4]);
// ZenDescend's transform of one text: each byte b other than 0 becomes
// 256 - b.
void descendBytes(uint8_t* bytes, size_t length);

void CaDefFlags(plat::Frame& frame);
void CaNxtFlags(plat::Frame& frame);
void CaTabFlags(plat::Frame& frame);
void CaDefSize(plat::Frame& frame);
void CaNxtSize(plat::Frame& frame);
void CaTabSize(plat::Frame& frame);
void CaDefSeek(plat::Frame& frame);
void CaNxtSeek(plat::Frame& frame);
void CaTabSeek(plat::Frame& frame);
void CaDefTBot(plat::Frame& frame);
void CaNxtTBot(plat::Frame& frame);
void CaTabTBot(plat::Frame& frame);
void CaDefSkip(plat::Frame& frame);
void CaNxtSkip(plat::Frame& frame);
void CaTabSkip(plat::Frame& frame);
void ZenGetCa(plat::Frame& frame);
void ZenExRecc(plat::Frame& frame);
void ZenRfsRecc(plat::Frame& frame);
void ZenRfsRecT(plat::Frame& frame);
void ZenTabRlHt(plat::Frame& frame);
void ZenDlyApnd(plat::Frame& frame);
void ZenAppTmt(plat::Frame& frame);
void ZenLockTry(plat::Frame& frame);
void ZenLockItv(plat::Frame& frame);
void ZenRecSize(plat::Frame& frame);
void ZenTabOwnr(plat::Frame& frame);
void ZenTName(plat::Frame& frame);
void ZenFTName(plat::Frame& frame);
void ZenShared(plat::Frame& frame);
void ZenFlocked(plat::Frame& frame);
void ZenRecHot(plat::Frame& frame);
void ZenDescend(plat::Frame& frame);

} // namespace zen
