// Writes the seeds of fuzz_zqflash_info_records and fuzz_zqflash_area_lines
// into the two folders given: records of each layout (a choice byte, then
// the item without its length byte) and descriptors with area lines of the
// three forms (a choice byte, then the text).
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

namespace {

void write(const std::string &path, uint8_t choice, const std::vector<uint8_t> &body)
{
    FILE *f = std::fopen(path.c_str(), "wb");
    if (!f)
        return;
    std::fputc(choice, f);
    std::fwrite(body.data(), 1, body.size(), f);
    std::fclose(f);
}

// A record of width bytes after its length byte; layout at position 1.
std::vector<uint8_t> record(int width, int layout, const std::vector<std::pair<int, std::string>> &parts)
{
    std::vector<uint8_t> r(static_cast<std::size_t>(width), 0);
    r[0] = static_cast<uint8_t>(layout); // position 1 of the record
    for (const auto &p : parts) {
        for (std::size_t k = 0; k < p.second.size() && p.first - 1 + k < r.size(); ++k)
            r[p.first - 1 + k] = static_cast<uint8_t>(p.second[k]);
    }
    return r;
}

std::vector<uint8_t> text(const std::string &s) { return std::vector<uint8_t>(s.begin(), s.end()); }

} // namespace

int main(int argc, char **argv)
{
    if (argc < 3)
        return 2;
    const std::string records = argv[1], areas = argv[2];
    write(records + "/first_l1", 0,
        record(60, 1, { { 10, "\x01" }, { 11, "UM1.00" }, { 19, "MP7.10" }, { 28, "\x03" }, { 31, "\x02" } }));
    write(records + "/first_l2_full_texts", 0,
        record(60, 2, { { 11, "ABCDEFGHIJ" }, { 19, "0123456789AB" }, { 50, "2024-03-05 12:00" } }));
    write(records + "/first_short", 0, { 2, 1 });
    write(records + "/second_l1", 1, record(75, 1, { { 52, "\x34\x12\x78\x56" } }));
    write(records + "/second_l4", 1,
        record(80, 4, { { 52, "\x34\x12\x78\x56\x01\x02\x03\x04" }, { 60, "SU1.00" }, { 68, "SM7.10.12345" } }));
    const std::string modules = "\x01\x02\x03\x01\x01\x02\x03\x02\x01\x02\x03\x03\x01\x02\x03\x04\x01\x02\x03\x05";
    for (int layout : { 1, 3, 4, 5, 6, 7, 9 }) {
        const uint8_t choice = static_cast<uint8_t>(2 | (layout == 4 ? 0x10 : 0));
        write(records + "/third_l" + std::to_string(layout), choice,
            record(48, layout,
                { { 2, "\x42" }, { 3, modules }, { 23, "\xc1\xc2\x0a\x99" }, { 27, modules }, { 47, "\xd1\xd2" } }));
    }
    write(records + "/third_layout_check", 0x12, record(48, 6, { { 6, "\x01" }, { 25, "\x03" } }));

    write(areas + "/form0", 0, text("[INFO]\r\nFlashType=240\r\nflashtype=7\r\nbinfiles=1\r\narea0=0 0 0 img.bin\r\n"));
    write(areas + "/form1", 1 | (1 << 2),
        text("[INFO]\nfv=1\nbinfiles=2\narea0=3 2 0 0 a.bin\narea1=3 1A2 0 0 fw\\b.bin\n"));
    write(areas + "/form2", 2, text("[INFO]\nfv=2\nxarea0=5 1000 2000 302 0 a.bin\n"));
    write(areas + "/form2_area_first", 2, text("[INFO]\nfv=2\narea0=3 2 0 0 a.bin\nxarea0=5 1000 2000 302 0 x.bin\n"));
    write(areas + "/no_file", 0, text("[INFO]\narea0=0 0 0\n"));
    return 0;
}
