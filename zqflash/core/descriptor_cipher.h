// The record cipher of enciphered ini files (firmware descriptors): a
// byte-wise stream cipher over a 32-bit state that starts at the seed for
// every record. Key byte = low byte of the state; plain = cipher XOR key;
// then state = (state + cipher byte) * multiplier + addend (mod 2^32).
#pragma once

#include <QByteArray>
#include <QtGlobal>

namespace zq::flash {

// The flasher's own two constants (any descriptor enciphered with other
// values reads as noise). The seed comes from the descriptor-seed component.
inline constexpr quint32 kDescriptorMultiplier = 0x0019660Du;
inline constexpr quint32 kDescriptorAddend = 0x3C6EF35Fu;

struct RecordCipher
{
    quint32 multiplier = kDescriptorMultiplier;
    quint32 addend = kDescriptorAddend;

    QByteArray decipher(quint32 seed, const QByteArray &cipherText) const;
    QByteArray encipher(quint32 seed, const QByteArray &plainText) const;
};

} // namespace zq::flash
