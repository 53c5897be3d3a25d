// Fuzz target of the DDE wire decoder: any bytes, fed in chunks of any
// size, give messages or one lasting error, never a crash; every message
// it gives is well formed and comes back the same through encode.
//
// Byte 0 is the chunk size (0 means all at once), the rest the stream.
#include "fuzz/fuzz_check.h"
#include "platform/dde_wire.h"

#include <cstdint>
#include <cstdlib>

using namespace zq::platform::dde_wire;

namespace {

// Takes every message the decoder has; false once it failed.
bool drain(Decoder &decoder)
{
    for (;;) {
        Message m;
        const Decoder::Result r = decoder.next(&m);
        if (r == Decoder::Result::NeedMore)
            return true;
        if (r == Decoder::Result::Error) {
            CHECK(!decoder.errorString().isEmpty());
            CHECK(decoder.next(&m) == Decoder::Result::Error);
            return false;
        }
        QString why;
        CHECK(isWellFormed(m, &why));
        const QByteArray frame = encode(m);
        CHECK(frame.size() <= kMaxFrame + 4);
        Decoder again;
        again.feed(frame);
        Message back;
        CHECK(again.next(&back) == Decoder::Result::Message);
        CHECK(back.type == m.type && back.id == m.id && back.fields == m.fields);
        CHECK(again.pending() == 0);
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size == 0)
        return 0;
    const int chunk = data[0];
    const QByteArray stream(reinterpret_cast<const char *>(data + 1), int(size - 1));
    Decoder decoder;
    if (chunk == 0) {
        decoder.feed(stream);
        drain(decoder);
        return 0;
    }
    for (int at = 0; at < stream.size(); at += chunk) {
        decoder.feed(stream.mid(at, chunk));
        if (!drain(decoder))
            break;
    }
    return 0;
}
