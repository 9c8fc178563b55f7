// libjpeg-turbo on its own, the reference the JPEG benchmarks compare against.
#pragma once

#include <QByteArray>
#include <cstddef>
#include <cstdio> // jpeglib.h needs FILE and size_t declared first
#include <jpeglib.h>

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

} // namespace bench
