// The library table: both forms (std::string and QString) give the same file.
#include "platform/library_table.h"
#include "platform/program_file.h"

#include <gtest/gtest.h>

namespace {

// Rows expect a directory prefix to stay and the file name to be lower-cased, lose ".dll" and gain
// "lib" and ".so"; capi2032 alone has a name outside that rule, and ".dll" leaves an empty stem,
// hence "lib.so".
TEST(LibraryTable, WindowsNamesMapToThisPlatformsFiles)
{
    const struct
    {
        const char *windows;
        const char *linux;
    } rows[] = {
        { "capi2032.dll", "libcapi20.so.3" },
        { "CAPI2032.DLL", "libcapi20.so.3" },
        { "zq2032.dll", "libzq2032.so" },
        { "ZQ2032.DLL", "libzq2032.so" },
        { "../lib/ZQ2032.DLL", "../lib/libzq2032.so" },
        { "Other.DLL", "libother.so" },
        { "plain", "libplain.so" },
        { "dir/x.dll", "dir/libx.so" },
        { ".dll", "lib.so" },
    };
    for (const auto &row : rows) {
        // The explicit std::string picks the overload; its result compares with the char pointer
        // by content.
        EXPECT_EQ(zq::platform::libraryFileName(std::string(row.windows)), row.linux) << row.windows;
        EXPECT_EQ(zq::platform::libraryFileName(QString::fromLatin1(row.windows)).toStdString(), row.linux)
            << row.windows;
    }
}

} // namespace
