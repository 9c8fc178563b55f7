// Makes a real-window check's tagged picture and says what lcms makes of its colour:
//   icc_fixture OUT.png PROFILE R G B [SCREEN]
// writes a 300 x 200 PNG of the colour R G B tagged with PROFILE, and prints "R G B", the colour lcms
// converts it to for an sRGB screen, or for a screen with the profile SCREEN. PROFILE "-": an untagged
// picture, converted from the sRGB profile the program draws sRGB numbers (thumbnails) with.
#include "core/colorprofile.h"
#include "core/io/codec.h"

#include <QFile>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <lcms2.h>

namespace {

QByteArray readAll(const char* path) {
    QFile file(QString::fromLocal8Bit(path));
    if (!file.open(QIODevice::ReadOnly)) {
        std::fprintf(stderr, "icc_fixture: cannot read %s\n", path);
        std::exit(2);
    }
    return file.readAll();
}

} // namespace

int main(int argc, char** argv) {
    if (argc != 6 && argc != 7) {
        std::fprintf(stderr, "usage: icc_fixture OUT.png PROFILE R G B [SCREEN]\n");
        return 2;
    }
    const bool untagged = std::strcmp(argv[2], "-") == 0;
    const QByteArray profile = untagged ? ip::srgbIccProfile() : readAll(argv[2]);
    const std::uint8_t rgb[3] = {std::uint8_t(std::atoi(argv[3])), std::uint8_t(std::atoi(argv[4])),
                                 std::uint8_t(std::atoi(argv[5]))};
    QImage picture(300, 200, QImage::Format_RGB32);
    picture.fill(qRgb(rgb[0], rgb[1], rgb[2]));
    if (!untagged) ip::setIccProfile(picture, profile);
    QFile out(QString::fromLocal8Bit(argv[1]));
    if (!out.open(QIODevice::WriteOnly) ||
        !ip::codecForExtension(u".PNG")->encode(picture, out, {}).isEmpty())
        return 1;

    const QByteArray screen = argc == 7 ? readAll(argv[6]) : QByteArray();
    cmsHPROFILE from = cmsOpenProfileFromMem(profile.constData(), cmsUInt32Number(profile.size()));
    cmsHPROFILE to = screen.isEmpty()
                         ? cmsCreate_sRGBProfile()
                         : cmsOpenProfileFromMem(screen.constData(), cmsUInt32Number(screen.size()));
    cmsHTRANSFORM t = cmsCreateTransform(from, TYPE_RGB_8, to, TYPE_RGB_8, INTENT_PERCEPTUAL, 0);
    if (!t) return 1;
    std::uint8_t seen[3];
    cmsDoTransform(t, rgb, seen, 1);
    std::printf("%d %d %d\n", seen[0], seen[1], seen[2]);
    return 0;
}
