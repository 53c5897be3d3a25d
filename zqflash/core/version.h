// The flasher's version block, compiled into the program: what the about
// dialog shows.
#pragma once

namespace zq::flash {

inline constexpr char kProductName[] = "ZQ-Flash";
inline constexpr char kProductVersion[] = "7.1 [20]";
inline constexpr char kLegalCopyright[] = "Copyright (C) Tarnwick";

} // namespace zq::flash
