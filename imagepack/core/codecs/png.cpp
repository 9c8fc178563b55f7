// Placeholder until this format's codec lands; it refuses every file with a message.
#include "registry.h"

namespace ip {
namespace {
Decoded decode(std::span<const std::uint8_t>, const DecodeOptions&) {
    Decoded d;
    d.error = QStringLiteral("PNG files are not supported yet");
    return d;
}
QString encode(const QImage&, QIODevice&, const EncodeOptions&) {
    return QStringLiteral("PNG files are not supported yet");
}
} // namespace
const Codec kPngCodec{".PNG", "PNG", decode, encode};
} // namespace ip
