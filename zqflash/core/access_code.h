// The exchange's access code, [Remote] Code of "zqflash.ini": kept in the
// user's protected form; a value stored in clear by an older version is
// still read.
#pragma once

#include "zqflash/core/profile.h"

namespace zq::flash {

inline constexpr int kNoAccessCode = 0xFFFF;

// The stored code, or kNoAccessCode when there is none, it is not a number
// from 0 to 65535, or its protected form does not open.
int ReadAccessCode(const Profile *settings);

} // namespace zq::flash
