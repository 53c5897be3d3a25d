// mkfwd: writes firmware descriptors and area images for the flasher's tests
// and dumps descriptors, all with code of its own (its own record cipher,
// writer and reader), so that a fault of the product's Profile cannot hide
// behind the same fault here.
//
//   mkfwd descriptor OUT [--seed N] [--multiplier N] [--addend N] [--full]
//         [--area LINE]... [--xarea LINE]... [--section NAME] [KEY=VALUE]...
//     Section INFO first; --section starts another for the KEY=VALUEs after
//     it. --full writes every [INFO] key the flasher reads. --area/--xarea
//     add area<n>/xarea<n> (numbered from 0 in order). A seed other than 0
//     enciphers (numbers may be written 0x...).
//   mkfwd image OUT SIZE [--kind random|zeros|dense] [--rng N]
//     dense: mostly the stuffed bytes 02, 03, 0C, 0D.
//   mkfwd --dump FILE [--seed N] [--multiplier N] [--addend N]
//     The lines of the descriptor, one a line; exit 1 when a record is bad.
#include "zqflash/core/descriptor_cipher.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <utility>
#include <vector>

namespace {

struct Cipher
{
    uint32_t multiplier = zq::flash::kDescriptorMultiplier;
    uint32_t addend = zq::flash::kDescriptorAddend;
    uint32_t seed = 0;
};

// One record: every byte XOR the low byte of the state, which then takes in
// the enciphered byte.
std::string crypt(const Cipher &c, const std::string &in, bool encipher)
{
    std::string out(in.size(), '\0');
    uint32_t state = c.seed;
    for (std::size_t i = 0; i < in.size(); ++i) {
        const uint8_t key = static_cast<uint8_t>(state & 0xFFu);
        const uint8_t b = static_cast<uint8_t>(in[i]);
        const uint8_t enc = encipher ? static_cast<uint8_t>(b ^ key) : b;
        out[i] = static_cast<char>(b ^ key);
        state = static_cast<uint32_t>((uint64_t(state) + enc) * c.multiplier + c.addend);
    }
    return out;
}

uint32_t number(const char *text) { return static_cast<uint32_t>(std::strtoul(text, nullptr, 0)); }

int usage()
{
    std::fprintf(stderr,
        "usage: mkfwd descriptor OUT [--seed N] [--multiplier N] [--addend N] [--full] [--area LINE]...\n"
        "             [--xarea LINE]... [--section NAME] [KEY=VALUE]...\n"
        "       mkfwd image OUT SIZE [--kind random|zeros|dense] [--rng N]\n"
        "       mkfwd --dump FILE [--seed N] [--multiplier N] [--addend N]\n");
    return 2;
}

bool writeFile(const std::string &path, const std::string &bytes)
{
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    return bool(out);
}

// Every key of [INFO] that the flasher reads, with plausible values.
const std::vector<std::pair<std::string, std::string>> kFullInfo = {
    { "type", "R7" },
    { "version", "7.20.1" },
    { "class", "3" },
    { "classtext", "Firmware R7 full" },
    { "valid", "R7,R8" },
    { "valid_ext", "R7X" },
    { "fv", "0" },
    { "message", "Update starts" },
    { "message_wait", "Please wait" },
    { "message_wait_R7", "Please wait, R7" },
    { "message_wait_time", "300" },
    { "message_wait_time_R7", "120" },
    { "message_after", "Update done" },
    { "binfiles", "0" },
    { "FlashType", "240" },
    { "flashtype", "0" },
    { "checklayout02", "0" },
    { "checksum", "1234" },
    { "countdown", "20" },
    { "blocksize", "4096" },
};

int descriptor(int argc, char **argv)
{
    if (argc < 3)
        return usage();
    const std::string out = argv[2];
    Cipher c;
    std::vector<std::pair<std::string, std::vector<std::string>>> sections = { { "INFO", {} } };
    std::vector<std::string> areas, xareas;
    bool full = false;
    for (int i = 3; i < argc; ++i) {
        const std::string a = argv[i];
        const bool hasValue = i + 1 < argc;
        if (a == "--seed" && hasValue)
            c.seed = number(argv[++i]);
        else if (a == "--multiplier" && hasValue)
            c.multiplier = number(argv[++i]);
        else if (a == "--addend" && hasValue)
            c.addend = number(argv[++i]);
        else if (a == "--full")
            full = true;
        else if (a == "--area" && hasValue)
            areas.push_back(argv[++i]);
        else if (a == "--xarea" && hasValue)
            xareas.push_back(argv[++i]);
        else if (a == "--section" && hasValue)
            sections.push_back({ argv[++i], {} });
        else if (a.find('=') != std::string::npos && a[0] != '-')
            sections.back().second.push_back(a);
        else
            return usage();
    }
    std::vector<std::string> info;
    if (full) {
        for (const auto &kv : kFullInfo)
            info.push_back(kv.first + "=" + kv.second);
    }
    for (std::size_t i = 0; i < areas.size(); ++i)
        info.push_back("area" + std::to_string(i) + "=" + areas[i]);
    for (std::size_t i = 0; i < xareas.size(); ++i)
        info.push_back("xarea" + std::to_string(i) + "=" + xareas[i]);
    sections[0].second.insert(sections[0].second.begin(), info.begin(), info.end());

    std::string bytes;
    bool first = true;
    for (const auto &s : sections) {
        std::vector<std::string> lines = { "[" + s.first + "]" };
        lines.insert(lines.end(), s.second.begin(), s.second.end());
        if (c.seed == 0) {
            if (!first)
                bytes += "\r\n";
            for (const std::string &l : lines)
                bytes += l + "\r\n"; // the maker's files have Windows line ends
        } else {
            for (const std::string &l : lines) {
                if (l.size() > 1024) {
                    std::fprintf(stderr, "mkfwd: line over 1024 bytes\n");
                    return 1;
                }
                bytes += static_cast<char>(l.size() & 0xFF);
                bytes += static_cast<char>((l.size() >> 8) & 0xFF);
                bytes += crypt(c, l, true);
            }
        }
        first = false;
    }
    if (!writeFile(out, bytes)) {
        std::fprintf(stderr, "mkfwd: cannot write %s\n", out.c_str());
        return 1;
    }
    return 0;
}

int image(int argc, char **argv)
{
    if (argc < 4)
        return usage();
    const std::string out = argv[2];
    const std::size_t size = std::strtoull(argv[3], nullptr, 0);
    std::string kind = "random";
    uint32_t rngSeed = 1;
    for (int i = 4; i + 1 < argc; i += 2) {
        const std::string a = argv[i];
        if (a == "--kind")
            kind = argv[i + 1];
        else if (a == "--rng")
            rngSeed = number(argv[i + 1]);
        else
            return usage();
    }
    std::mt19937 rng(rngSeed);
    std::string bytes(size, '\0');
    static const char kStuffed[] = { 0x02, 0x03, 0x0C, 0x0D };
    for (char &b : bytes) {
        if (kind == "zeros")
            b = 0;
        else if (kind == "dense")
            b = rng() % 8 ? kStuffed[rng() % 4] : static_cast<char>(rng());
        else if (kind == "random")
            b = static_cast<char>(rng());
        else
            return usage();
    }
    if (!writeFile(out, bytes)) {
        std::fprintf(stderr, "mkfwd: cannot write %s\n", out.c_str());
        return 1;
    }
    return 0;
}

int dump(int argc, char **argv)
{
    if (argc < 3)
        return usage();
    Cipher c;
    for (int i = 3; i + 1 < argc; i += 2) {
        const std::string a = argv[i];
        if (a == "--seed")
            c.seed = number(argv[i + 1]);
        else if (a == "--multiplier")
            c.multiplier = number(argv[i + 1]);
        else if (a == "--addend")
            c.addend = number(argv[i + 1]);
        else
            return usage();
    }
    std::ifstream in(argv[2], std::ios::binary);
    if (!in) {
        std::fprintf(stderr, "mkfwd: cannot read %s\n", argv[2]);
        return 1;
    }
    const std::string data((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (c.seed == 0) {
        std::fwrite(data.data(), 1, data.size(), stdout);
        return 0;
    }
    std::size_t pos = 0;
    while (pos < data.size()) {
        if (data.size() - pos < 2) {
            std::fprintf(stderr, "mkfwd: record length cut at %zu\n", pos);
            return 1;
        }
        const std::size_t n = static_cast<uint8_t>(data[pos]) | (static_cast<uint8_t>(data[pos + 1]) << 8);
        if (n > 1024 || data.size() - pos - 2 < n) {
            std::fprintf(stderr, "mkfwd: bad record at %zu\n", pos);
            return 1;
        }
        const std::string line = crypt(c, data.substr(pos + 2, n), false);
        std::fwrite(line.data(), 1, line.size(), stdout);
        std::fputc('\n', stdout);
        pos += 2 + n;
    }
    return 0;
}

} // namespace

int main(int argc, char **argv)
{
    if (argc < 2)
        return usage();
    const std::string cmd = argv[1];
    if (cmd == "descriptor")
        return descriptor(argc, argv);
    if (cmd == "image")
        return image(argc, argv);
    if (cmd == "--dump")
        return dump(argc, argv);
    return usage();
}
