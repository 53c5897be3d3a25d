// The flasher's version block, compiled into the program: what the about
// dialog shows.
#pragma once

#include "suite_facts.h"

namespace zq::flash {

inline constexpr char kProductName[] = "ZQ-Flash";
inline constexpr char kProductVersion[] = "7.1 [20]";
inline constexpr char kLegalCopyright[] = "Copyright (C) " ZQ_SUITE_ORGANISATION;

} // namespace zq::flash
