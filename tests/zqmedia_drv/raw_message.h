// CAPI messages written byte by byte (not with libcapi20's conversion, so
// that a misreading shared with the driver cannot pass a test).
#pragma once

#include <cstdint>
#include <initializer_list>
#include <vector>

namespace zq::media::test {

// Header (length, application 1, command, subcommand, number), the 32-bit
// address, then the parameters as given.
inline std::vector<unsigned char> rawMessage(
    unsigned command, unsigned subcommand, unsigned address, std::vector<unsigned char> params, unsigned number = 0)
{
    std::vector<unsigned char> m
        = { 0, 0, 1, 0, static_cast<unsigned char>(command), static_cast<unsigned char>(subcommand),
              static_cast<unsigned char>(number), static_cast<unsigned char>(number >> 8),
              static_cast<unsigned char>(address), static_cast<unsigned char>(address >> 8),
              static_cast<unsigned char>(address >> 16), static_cast<unsigned char>(address >> 24) };
    m.insert(m.end(), params.begin(), params.end());
    m[0] = static_cast<unsigned char>(m.size());
    m[1] = static_cast<unsigned char>(m.size() >> 8);
    return m;
}

// A DATA_B3_IND carrying its data by the 64-bit pointer.
inline std::vector<unsigned char> rawDataInd(unsigned ncci, const unsigned char *data, unsigned length, unsigned handle)
{
    const auto p = reinterpret_cast<uintptr_t>(data);
    std::vector<unsigned char> params
        = { 0, 0, 0, 0, static_cast<unsigned char>(length), static_cast<unsigned char>(length >> 8),
              static_cast<unsigned char>(handle), static_cast<unsigned char>(handle >> 8), 0, 0 };
    for (int i = 0; i < 8; ++i)
        params.push_back(static_cast<unsigned char>(static_cast<uint64_t>(p) >> (8 * i)));
    return rawMessage(0x86, 0x82, ncci, params);
}

} // namespace zq::media::test
