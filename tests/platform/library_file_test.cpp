// The library table in its two forms: the Qt-free one the media comm driver
// uses and the Qt one of the flasher give the same file for every name.
#include "platform/library_file.h"
#include "platform/program_file.h"

#include <gtest/gtest.h>

namespace {

struct LibraryCase
{
    const char *windows, *here;
};

TEST(LibraryFileTest, TableAndRule)
{
    const LibraryCase cases[] = {
        { "CAPI2032.DLL", "libcapi20.so.3" },
        { "capi2032.dll", "libcapi20.so.3" },
        { "ZQ2032.DLL", "libzq2032.so" },
        { "Zq2032.Dll", "libzq2032.so" },
        { "zqmedia_capi.dll", "libzqmedia_capi.so" },
        { "ZQMEDIA_USB", "libzqmedia_usb.so" },
        { "../lib/CAPI2032.DLL", "../lib/libcapi20.so.3" },
        { "/opt/x/Other.DLL", "/opt/x/libother.so" },
        { "", "lib.so" },
    };
    for (const LibraryCase &c : cases) {
        EXPECT_EQ(zq::platform::libraryFile(c.windows), c.here) << c.windows;
        EXPECT_EQ(zq::platform::libraryFileName(QString::fromLatin1(c.windows)).toStdString(), c.here) << c.windows;
    }
}

} // namespace
