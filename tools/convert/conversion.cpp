/*
 * Maps a codec to the model's matching save member and sets the model's read and write colour
 * depth, so that the single conversion and the folder conversion both read and write a file the
 * same way.
 */
#include "conversion.h"

#include <cstring>

namespace convert {

SaveOp saveOpFor(const ip::Codec& codec) {
    static const struct {
        const char* extension;
        SaveOp op;
    } kSaves[] = {
        {".PNG", &ip::MultiImageModel::SaveAsPNG}, {".PCX", &ip::MultiImageModel::SaveAsPCX},
        {".GIF", &ip::MultiImageModel::SaveAsGIF}, {".JPG", &ip::MultiImageModel::SaveAsJpg},
        {".BMP", &ip::MultiImageModel::SaveAsBMP}, {".TIF", &ip::MultiImageModel::SaveAsTIF},
    };
    // Matched with strcmp, so codec.extension must be the dotted upper-case form such as ".PNG";
    // any other extension yields nullptr.
    for (const auto& s : kSaves)
        if (std::strcmp(s.extension, codec.extension) == 0) return s.op;
    return nullptr;
}

void configure(ip::MultiImageModel& model, int depth) {
    model.ImageReadRes = depth == 4 ? ip::lColor16 : depth == 8 ? ip::lColor256 : ip::lColor24;
    model.ImageWriteRes = depth == 4 ? ip::sColor16 : depth == 8 ? ip::sColor256 : ip::sColor24;
    model.ILUndo = false; // one picture at a time, nothing to undo
}

} // namespace convert
