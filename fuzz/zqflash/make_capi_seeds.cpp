// Writes the seed inputs of fuzz_zqflash_capi_messages into the folder given:
// a link state byte followed by CAPI messages of each kind the link reads.
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

namespace {

// Parameters follow a fixed eight-byte header, with the command at byte 4 and the subcommand at
// byte 5, where the fuzz target looks for them.
std::vector<uint8_t> message(unsigned cmd, unsigned sub, std::vector<uint8_t> params)
{
    std::vector<uint8_t> m = { 0, 0, 1, 0, static_cast<uint8_t>(cmd), static_cast<uint8_t>(sub), 5, 0 };
    m.insert(m.end(), params.begin(), params.end());
    // Only the low length byte is filled in and the high one stays 0, so a message must stay under
    // 256 bytes. The connect_ind seed comes to 8 + 4 + 21 = 33.
    m[0] = static_cast<uint8_t>(m.size());
    return m;
}

// Messages go out back to back after the state byte; the reader finds each boundary from the
// length field alone. A file that cannot be opened is skipped silently.
void write(const std::string &folder, const char *name, uint8_t state, const std::vector<std::vector<uint8_t>> &ms)
{
    const std::string path = folder + "/" + name;
    FILE *f = std::fopen(path.c_str(), "wb");
    if (!f)
        return;
    std::fputc(state, f);
    for (const auto &m : ms)
        std::fwrite(m.data(), 1, m.size(), f);
    std::fclose(f);
}

} // namespace

int main(int argc, char **argv)
{
    if (argc < 2)
        return 2;
    const std::string out = argv[1];
    // These match the identifiers in the confirmations the fuzz target feeds its link, so the
    // seeds address the connection it has set up.
    const std::vector<uint8_t> plci = { 0x01, 0x01, 0, 0 }, ncci = { 0x01, 0x01, 0x01, 0 };
    auto with = [](std::vector<uint8_t> a, std::vector<uint8_t> b) {
        a.insert(a.end(), b.begin(), b.end());
        return a;
    };
    write(out, "connect_ind", 0,
        { message(0x02, 0x82,
            with(
                plci, { 2, 0, 3, 0x80, '3', '0', 6, 0x21, 0x83, '0', '3', '0', '1', 0, 0, 2, 0x88, 0x90, 0, 0, 0 })) });
    write(out, "active_info", 1,
        { message(0x03, 0x82, with(plci, { 6, 0x11, 0x80, '9', '9', '9', '7', 0, 0 })),
            message(0x08, 0x82, with(plci, { 0x08, 0x00, 2, 0x80, 0xA1 })),
            message(0x08, 0x82, with(plci, { 0x00, 0x40, 4, 0, 0, '1', '2' })),
            message(0x08, 0x82, with(plci, { 0x03, 0x00, 5, '2', '6', '1', '2', '2' })) });
    // State 3 is needed for the B3 connection, because the target tests bit 1 only inside the
    // branch for bit 0. The first message is 8 + 4 + 18 = 30 bytes, the least at which the target
    // puts its own buffer address into bytes 22 to 29.
    write(out, "data", 3,
        { message(0x86, 0x82, with(ncci, { 0, 0, 0, 0, 4, 0, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0 })),
            message(0x86, 0x81, with(ncci, { 0, 0, 0, 0 })), message(0x84, 0x82, with(ncci, { 0x01, 0x33, 0 })),
            message(0x04, 0x82, with(plci, { 0x01, 0x33 })) });
    write(out, "unknown", 1, { message(0x77, 0x82, plci), message(0x80, 0x82, with(plci, { 1, 0, 2, 1, '5' })) });
    return 0;
}
