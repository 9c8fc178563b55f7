// Where a reader's rows go. Every reader writes into a sink: the picture sink (picturesink.h) makes the whole
// picture for Open, the full-screen view and the converter; the browser's reducing sink (boxreduce.h)
// averages the rows into a cell and never holds the whole picture.
#pragma once

#include <QRgb>
#include <QString>
#include <cstdint>
#include <span>
#include <vector>

namespace ip {

class RowSink {
public:
    virtual ~RowSink() = default;

    // Called when the reader has accepted the picture's size and is about to decode. Rows never handed over
    // are `background`. A reader that starts over on another way in calls it again: what came before is
    // dropped. False, with `error` saying why, when the sink cannot take a picture of this size (its memory);
    // the reader then stops with that message.
    virtual bool begin(int width, int height, QRgb background, QString& error) = 0;
    // Where the reader writes rows y .. y + count - 1 (`width` pixels of 0xffRRGGBB each, one row `width`
    // pixels after the other) before handing each over with row(). A sink that makes the picture gives the
    // picture's own rows, so handing them over costs nothing; others give a buffer of theirs. What the reader
    // does not write there is undefined: it writes every pixel of a row it hands over.
    virtual QRgb* rowBuffer(int y, int count = 1) = 0;
    // Row `y` of the picture, `width` pixels of 0xffRRGGBB. Rows come in any order, each at most once.
    virtual void row(int y, const QRgb* pixels) = 0;
    // `count` pixels of row `y` at columns x0, x0 + step, ... (one pass of an interlaced file, whose rows
    // are only complete once its last pass is in; a whole row is x0 0, step 1), `bytesPerPixel` (3 or 4)
    // bytes a pixel: R, G, B in that order, or B, G, R when `bgr`. Readers whose rows come as bytes hand
    // them over as they are, without a pass to widen them.
    virtual void pixels(int y, int x0, int step, int count, const std::uint8_t* data, int bytesPerPixel,
                        bool bgr) = 0;
    // The whole picture's rows, one after the other, `width` pixels apart, when the sink holds them from
    // begin() until the read ends and rowBuffer(y) is row y of them; null otherwise. Rows not yet handed over
    // are the reader's to use as it likes until it writes them (PNG inflates its compressed rows into their
    // tail), and the rows it has handed over stay as they were, for a reader that reads them back.
    virtual QRgb* pictureRows() { return nullptr; }
    // The most rows a reader should decode into one rowBuffer(): a sink holding the picture takes any band
    // in place, a buffer of the sink's own is kept small.
    virtual int bandRows(int width, int wanted) const {
        (void)width;
        return wanted;
    }

    // A palette reader's way in, in place of begin(): the picture keeps the indices and `colors` as its
    // colour table where the sink makes a picture of that kind (the platform bitmap reader's); a sink that
    // wants colours has every index looked up in `colors` (black past its end). `bits` is 8 (a byte an
    // index) or 1 (eight pixels a byte, the first in the highest bit). Rows never handed over are index 0.
    virtual bool beginIndexed(int width, int height, std::span<const QRgb> colors, int bits, QString& error);
    // Where the reader writes row y's indices before handing them over with indexRow().
    virtual std::uint8_t* indexBuffer(int y);
    virtual void indexRow(int y, const std::uint8_t* indices);

private:
    // The look-up for a sink that takes colours from a palette reader.
    std::vector<QRgb> lookup_;
    std::vector<std::uint8_t> indices_;
    int indexWidth_ = 0, indexBits_ = 8;
};

} // namespace ip
