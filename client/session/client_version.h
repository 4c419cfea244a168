// The client's own version, 5.2.0.0 with no patch letter: the version
// functions answer it and the login banner shows it.
#pragma once

namespace zen {

inline constexpr int kClientVersionMajor = 5;
inline constexpr int kClientVersionMinor = 2;
inline constexpr int kClientVersionSub = 0;
inline constexpr int kClientVersionFix = 0;
// The patch letter as a character code; 32 (a blank) means none.
inline constexpr int kClientVersionPatch = 32;

} // namespace zen
