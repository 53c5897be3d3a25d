// The simulator's pseudo-random but reproducible download body, so a test can
// compare the bytes it received.
#pragma once

#include <QByteArray>

namespace zqsim {

inline QByteArray bodyPattern(int size)
{
    QByteArray b(size, '\0');
    quint32 x = 2463534242u;
    for (int i = 0; i < size; ++i) {
        x ^= x << 13;
        x ^= x >> 17;
        x ^= x << 5;
        b[i] = char(x & 0xff);
    }
    return b;
}

} // namespace zqsim
