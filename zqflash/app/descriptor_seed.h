// The key seed of enciphered firmware descriptors. It comes from a component
// that is not part of the flasher: the library "libzqfwdseed.so" in the
// program folder, which exports
//
//     extern "C" unsigned short zqfwdseed_value(void);
//
// and is asked once at set-up. Without the library or the function the seed
// is 0 and only plain descriptors can be read.
#pragma once

#include <QString>
#include <QtGlobal>

namespace zq::flash {

inline constexpr char kDescriptorSeedLibrary[] = "libzqfwdseed.so";
inline constexpr char kDescriptorSeedFunction[] = "zqfwdseed_value";

// The seed that the component in programFolder supplies, or 0.
quint16 loadDescriptorSeed(const QString &programFolder);

} // namespace zq::flash
