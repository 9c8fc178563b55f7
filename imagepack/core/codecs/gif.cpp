// Placeholder until this format's codec lands; it refuses every file with a message.
#include "registry.h"

namespace ip {
namespace {
Decoded decode(std::span<const std::uint8_t>, const DecodeOptions&) {
    Decoded d;
    d.error = QStringLiteral("GIF files are not supported yet");
    return d;
}
QString encode(const QImage&, QIODevice&, const EncodeOptions&) {
    return QStringLiteral("GIF files are not supported yet");
}
} // namespace
const Codec kGifCodec{".GIF", "GIF", decode, encode};
} // namespace ip
