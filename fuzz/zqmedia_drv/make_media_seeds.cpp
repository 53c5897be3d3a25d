// Writes the seeds of the media driver's fuzz targets: data blocks for the
// scanner (a B-channel block of keep-alive copies, D-channel packets, junk)
// and CAPI message runs for the dispatch (the confirmations and indications
// of a call, data, clearing, and pairs the driver does not handle).
#include "media_driver.h"
#include "raw_message.h"

#include <cstdio>
#include <string>
#include <vector>

namespace {

using Bytes = std::vector<unsigned char>;

void write(const std::string &path, const Bytes &b)
{
    if (FILE *f = std::fopen(path.c_str(), "wb")) {
        std::fwrite(b.data(), 1, b.size(), f);
        std::fclose(f);
    }
}

Bytes message(unsigned cmd, unsigned sub, unsigned address, Bytes params)
{
    return zq::media::test::rawMessage(cmd, sub, address, params);
}

} // namespace

int main(int argc, char **argv)
{
    if (argc != 3)
        return 2;
    const std::string scanner = argv[1];
    const std::string dispatch = argv[2];
    const Bytes keepAlive(zq::media::kKeepAlivePacket, zq::media::kKeepAlivePacket + 24);
    Bytes block = { 1, 3, 10, 40 };
    for (int i = 0; i < 21; ++i)
        block.insert(block.end(), keepAlive.begin(), keepAlive.end());
    block.resize(4 + 512, 0);
    write(scanner + "/b_keep_alive", block);
    Bytes d = { 0, 0 };
    for (int i = 0; i < 3; ++i) {
        Bytes p = { 0x03, 0x02, static_cast<unsigned char>(0x20 + i) };
        p.resize(200, static_cast<unsigned char>(0x41 + i));
        p.push_back(static_cast<unsigned char>(0x20 + i));
        p.push_back(0x0D);
        d.insert(d.end(), p.begin(), p.end());
    }
    write(scanner + "/d_packets", d);
    write(scanner + "/junk", { 1, 2, 7, 0x03, 0x41, 0x03, 0x02, 0x0D, 0x0D, 0x03, 0x02, 0x30, 0x31, 0x0D });

    auto run = [](std::initializer_list<Bytes> messages, unsigned char state) {
        Bytes out = { state };
        for (const Bytes &m : messages)
            out.insert(out.end(), m.begin(), m.end());
        return out;
    };
    write(dispatch + "/call_up",
        run({ message(0x02, 0x81, 0x101, { 0, 0 }), message(0x03, 0x82, 0x101, { 0, 0, 0, 0 }),
                message(0x82, 0x81, 0x10101, { 0, 0 }), message(0x83, 0x82, 0x10101, { 0 }) },
            0x81));
    Bytes data = message(0x86, 0x82, 0x10101, { 0, 0, 0, 0, 24, 0, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0 });
    write(dispatch + "/data",
        run({ data, message(0x86, 0x81, 0x10101, { 0, 0, 0, 0 }), message(0x86, 0x81, 0x10201, { 1, 0, 0, 0 }) },
            4 | 4 << 3));
    write(dispatch + "/clearing",
        run({ message(0x84, 0x82, 0x10101, { 0x90, 0x34, 0 }), message(0x04, 0x82, 0x101, { 0x90, 0x34 }),
                message(0x04, 0x81, 0x201, { 0x01, 0x20 }), message(0x02, 0x81, 0x201, { 0x03, 0x30 }) },
            4 | 2 << 3 | 0x80));
    write(dispatch + "/unhandled",
        run({ message(0x03, 0x80, 0x101, {}), message(0x01, 0x82, 0x101, {}), message(0x80, 0x82, 0x101, { 1, 0, 0 }),
                message(0x02, 0x82, 0x101, { 0, 0 }), message(0x08, 0x82, 0x101, { 0, 0, 0 }) },
            2));
    // A DATA_B3_IND too short for its 64-bit data pointer.
    Bytes shortData = message(0x86, 0x82, 0x10101, { 0, 0x86, 1, 2, 1, 0, 0x81, 0, 0, 1, 0, 0, 0 });
    shortData[0] = 30; // declared longer than it is
    write(dispatch + "/short_data_ind", run({ shortData }, 0x24));
    return 0;
}
