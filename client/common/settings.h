// ZenSettings: the client's process-wide options, and the rounding of
// numbers read from the server.
//
// One value per option, with its built-in default; each is changed by the
// client function that bears its name (and the login replaces the row-cache
// defaults once and sets the SQL text encoding). Every thread and work area
// sees the same value from its next operation. Setters and most readers run
// under the library lock; every scalar option is an atomic all the same, so
// the few readers that take no lock (rounding mode, the two encoding
// settings, compatibility mode) never see a torn value.
//
// Nothing resets the record during a run except ZenFldRd (the client's state
// reset sets it to 0: resetSettingsOnStateReset).
#pragma once

#include <atomic>
#include <cstdint>
#include <string>

namespace plat {
class Frame;
}

namespace zen {

// Row-cache settings: eight unsigned 16-bit words.
struct ZenCacheCfg {
    uint16_t flags = 0;
    uint16_t size = 0;          // rows held, 1 to 100
    uint16_t seekRows = 0;
    uint16_t topBottomRows = 0;
    uint16_t skip[4] = {0, 0, 0, 0};
};
inline constexpr ZenCacheCfg kDefaultCacheCfg{1, 5, 1, 1, {1, 2, 3, 5}};

// Rounding modes of ZenRndMode.
inline constexpr uint16_t kRoundNone = 0;        // values as read
inline constexpr uint16_t kRoundDecimals = 1;    // to the column's decimals (default)
inline constexpr uint16_t kRoundSignificant = 2; // at most 15 significant digits

// Message limits and buffer sizes that compatibility mode changes.
inline constexpr uint32_t kMessageLimit = 512000;
inline constexpr uint32_t kMessageLimitCompat = 64000;
inline constexpr uint32_t kSqlBufferSize = 256000;
inline constexpr uint32_t kSqlBufferSizeCompat = 32000;
inline constexpr uint16_t kFirstLoginCacheRows = 10;
inline constexpr uint16_t kFirstLoginCacheRowsCompat = 5;
inline constexpr uint32_t kMemoChunk = 100000;
inline constexpr uint32_t kMemoChunkCompat = 8092;
inline constexpr uint32_t kMemoLimitCompat = 64000;
inline constexpr uint32_t kListLimitCompat = 4096;

struct ZenSettings {
    std::atomic<uint16_t> fldRd{0};         // ZenFldRd
    std::atomic<int32_t> appTmt{0};         // ZenAppTmt
    std::atomic<uint16_t> trMode{0};        // ZenTrMode: automatic transaction mode
    std::atomic<uint16_t> setFltS{1};       // ZenSetFltS
    std::atomic<uint16_t> setSQLE{0};       // ZenSetSQLE
    std::atomic<uint16_t> setQP{6};         // ZenSetQP
    std::atomic<uint16_t> setPGCL{0};       // ZenSetPGCL
    std::atomic<uint16_t> ignPath{0};       // ZenIgnPath
    std::atomic<uint16_t> pathOpt2{1};      // ZenPathOpt2
    std::atomic<uint16_t> pathOpt1{1};      // ZenPathOpt1
    std::atomic<uint16_t> hdSqlFl{0};       // ZenHdSqlFl
    std::atomic<uint16_t> lockItv{100};     // ZenLockItv (ms)
    std::atomic<uint16_t> lockTry{1};       // ZenLockTry
    std::atomic<uint16_t> perfRec{0};       // ZenPerfRec
    std::atomic<uint16_t> lmgRecc{0};       // ZenLMGRecc
    std::atomic<uint16_t> setKWT{1};        // ZenSetKWT
    std::atomic<uint16_t> rfsRecA{0};       // ZenRfsRecA
    std::atomic<uint16_t> keyNoCa{1};       // ZenKeyNoCa
    std::atomic<uint16_t> keyCtCa{1};       // ZenKeyCtCa
    std::atomic<uint16_t> qlnComp{0};       // ZenQlnComp: compatibility mode
    std::atomic<uint16_t> lgFlags{0};       // ZenLgFlags
    std::atomic<uint16_t> c1AsLog{0};       // ZenC1AsLog
    std::atomic<uint16_t> mySQLDbTyp{0};    // MySQLDbTyp
    std::atomic<int32_t> mySQLMaxRc{0};     // MySQLMaxRc
    std::atomic<uint16_t> chrIdxT{0};       // ZenChrIdxT
    std::atomic<uint16_t> nIPrec{4};        // ZenNIPrec
    std::atomic<uint16_t> setSqlT{1};       // ZenSetSqlT
    std::atomic<int32_t> memType{2};        // ZenMemType
    std::atomic<uint16_t> logAsN2{0};       // ZenLogAsN2
    std::atomic<uint16_t> logTVal{1};       // ZenLogTVal
    std::atomic<uint16_t> sqlEnc{1};        // ZenSetSqlEnc: SQL text encoding
    std::atomic<uint16_t> defColEnc{0};     // ZenSetDefColEnc
    std::atomic<int32_t> opSpeed{0};        // ZenOpSpeed
    std::atomic<uint16_t> exitFun{1};       // ZENEXITFUN: disconnect at exit
    std::atomic<uint16_t> rndMode{kRoundDecimals}; // ZenRndMode
    std::atomic<uint16_t> idxLimit{20};     // ZenIdxLimit
    std::atomic<uint16_t> avgIdx{30};       // ZenAvgIdx
    std::atomic<uint16_t> noGoTop{0};       // ZenNoGoTop
    std::atomic<uint16_t> delMode{0};       // ZenDelMode
    // 1 when the last filter set on a work area is evaluated by the server
    // (read by ZenFltOnSrv; the filter operation sets it).
    std::atomic<uint16_t> lastFilterOnServer{0};
    // Written and read under the library lock only.
    bool hasCntxUse = false;                // ZenCntxUse: none by default
    std::string cntxUse;
    ZenCacheCfg cacheDefaults = kDefaultCacheCfg; // CaDef*
    bool cacheDefaultsReplaced = false;     // set by the first successful login
    // No setter in this system: both stay off.
    std::atomic<bool> terminalMode{false};
    std::atomic<bool> noAutoLogin{false};
};

ZenSettings& zenSettings();

// The client's state reset: ZenFldRd back to 0.
void resetSettingsOnStateReset();

// Compatibility mode and the limits it changes.
bool compatibilityMode();
uint32_t messageLimit();
uint32_t sqlBufferSize();
uint16_t firstLoginCacheRows();
uint32_t memoChunkSize();

// Rounds half away from zero to the given decimals, as the platform's
// ROUND does (a representation error just below the half still rounds up).
double roundDecimals(double value, int decimals);
// At most 15 significant digits, never more decimals than asked.
double roundSignificant(double value, int decimals);
// The rounding of a number read from the server, by the current mode.
double roundServerNumber(double value, int decimals);

// ZenRndMode([nMode]) -> N: the mode as it was; a numeric first argument
// becomes the mode. Takes no lock and raises nothing.
void ZenRndMode(plat::Frame& frame);

} // namespace zen
