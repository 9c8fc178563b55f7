// libjpeg-turbo and libpng on their own, the references the codec benchmarks compare against.
#pragma once

#include <QByteArray>
#include <QImage>
#include <csetjmp>
#include <cstddef>
#include <cstdio> // jpeglib.h needs FILE and size_t declared first
#include <jpeglib.h>
#include <png.h>

namespace bench {

// Decodes `bytes` into `pixels`: width * 3 bytes a row in RGB, as djpeg writes it, or width * 4 in BGRA
// (`wide`), the picture's own layout. The caller makes `pixels` once and writes it before timing: a buffer
// made afresh for each decode costs a page fault per 4 KiB page, which on a virtual machine is more than the
// decoding, and would flatter whatever is compared with it.
inline void libjpegDecode(const QByteArray& bytes, bool wide, unsigned char* pixels) {
    jpeg_decompress_struct cinfo;
    jpeg_error_mgr err;
    cinfo.err = jpeg_std_error(&err); // the file is our own: an error is a broken benchmark
    jpeg_create_decompress(&cinfo);
    jpeg_mem_src(&cinfo, reinterpret_cast<const unsigned char*>(bytes.constData()),
                 static_cast<unsigned long>(bytes.size()));
    jpeg_read_header(&cinfo, TRUE);
    cinfo.out_color_space = wide ? JCS_EXT_BGRA : JCS_RGB;
    jpeg_start_decompress(&cinfo);
    const std::size_t stride = std::size_t(cinfo.output_width) * (wide ? 4 : 3);
    while (cinfo.output_scanline < cinfo.output_height) {
        JSAMPROW row = pixels + stride * cinfo.output_scanline;
        jpeg_read_scanlines(&cinfo, &row, 1);
    }
    jpeg_finish_decompress(&cinfo);
    jpeg_destroy_decompress(&cinfo);
}

// Writes an RGB32 picture as an RGB PNG the way most tools write one: libpng's defaults, every filter, zlib
// level 6, the rows taken as they are held (bgr + filler). `write` gets the bytes; false if libpng failed.
inline bool libpngWrite(const QImage& image, png_rw_ptr write, void* io) {
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png_create_info_struct(png);
    if (setjmp(png_jmpbuf(png))) {
        png_destroy_write_struct(&png, &info);
        return false;
    }
    png_set_write_fn(png, io, write, [](png_structp) {}); // nothing to flush: the caller holds the bytes
    png_set_compression_level(png, 6);
    png_set_IHDR(png, info, png_uint_32(image.width()), png_uint_32(image.height()), 8, PNG_COLOR_TYPE_RGB,
                 PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    png_write_info(png, info);
    png_set_bgr(png);
    png_set_filler(png, 0, PNG_FILLER_AFTER);
    for (int y = 0; y < image.height(); ++y)
        png_write_row(png, image.constScanLine(y));
    png_write_end(png, info);
    png_destroy_write_struct(&png, &info);
    return true;
}

} // namespace bench
