// A reader's rows handed over one at a time, for callers that want a small rendition of a picture and
// must not pay for the whole of it (the browser's thumbnails).
#pragma once

#include <QRgb>
#include <cstdint>

namespace ip {

class RowSink {
public:
    virtual ~RowSink() = default;
    // Called when the reader has accepted the picture's size and is about to decode, at the point where it
    // would otherwise make the whole picture. Rows never handed over are `background`, as they would be in
    // the whole picture. A reader that starts over on another way in calls it again: what came before is
    // dropped.
    virtual void begin(int width, int height, QRgb background) = 0;
    // Row `y` of the picture, `width` pixels of 0xffRRGGBB. Rows come in any order, each at most once.
    virtual void row(int y, const QRgb* pixels) = 0;
    // `count` pixels of row `y` at columns x0, x0 + step, ... (one pass of an interlaced file, whose rows
    // are only complete once its last pass is in; a whole row is x0 0, step 1), `bytesPerPixel` (3 or 4)
    // bytes a pixel: R, G, B in that order, or B, G, R when `bgr`. Readers whose rows come as bytes hand
    // them over as they are, without a pass to widen them.
    virtual void pixels(int y, int x0, int step, int count, const std::uint8_t* data, int bytesPerPixel,
                        bool bgr) = 0;
};

} // namespace ip
