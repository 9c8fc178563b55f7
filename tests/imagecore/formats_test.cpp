// The format lists the user sees are made from the codec table; each must read exactly as it always has,
// order, spelling and gaps included.
#include "io/codec.h"
#include "io/formats.h"

#include <gtest/gtest.h>

#include <set>

namespace {

TEST(FormatLists, ReadAsTheyAlwaysHave) {
    const ip::Codec* bitmaps = ip::codecForExtension(u".BMP");
    ASSERT_NE(bitmaps, nullptr);
    const struct {
        const char* list;
        QString built;
        const char* expected;
    } cases[] = {
        {"Open dialog", ip::openDialogFilter(),
         "All File Formats|*.jpg;*.bmp;*.gif;*.pcx;*.png;*.tif;|JPG (JPEG File Interchange Format)|*.jpg|"
         "BMP (Windows BMP)|*.bmp|GIF (Graphics Interchange Format)|*.gif|PCX (PC Paintbrush)|*.pcx|"
         "PNG (Portable Network graphics)|*.png|TIF (Tagged Image File Format)|*.tif"},
        {"Save dialog", ip::saveDialogFilter(),
         "*.jpg;*.bmp;*.gif;*.pcx;*.png;*.tif|*.jpg;*.bmp;*.gif;*.pcx;*.png;*.tif|"
         "*.jpg|*.jpg|*.bmp|*.bmp|*.gif|*.gif|*.pcx|*.pcx|*.tif|*.tif"},
        {"file list, every format", ip::browserMasks().join(QLatin1Char(';')),
         "*.jpg;*.bmp;*.tif;*.png;*.pcx;*.gif"},
        {"browser and file list, bitmap view off", ip::browserMasks(bitmaps).join(QLatin1Char(';')),
         "*.jpg;*.tif;*.png;*.pcx;*.gif"},
        {"browser and file list, bitmap view on", ip::fileMask(*bitmaps), "*.bmp"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(c.built.toStdString(), c.expected) << c.list;
}

// A codec added to the table but not to the browser's order would never be listed there.
TEST(FormatLists, BrowserOrderHoldsEveryCodecOnce) {
    const std::set<const ip::Codec*> table(ip::codecs().begin(), ip::codecs().end());
    const std::set<const ip::Codec*> browser(ip::browserCodecs().begin(), ip::browserCodecs().end());
    EXPECT_EQ(browser, table);
    EXPECT_EQ(ip::browserCodecs().size(), ip::codecs().size());
}

} // namespace
