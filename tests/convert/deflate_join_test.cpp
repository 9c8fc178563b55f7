// Streams libdeflate made apart, joined into one: whatever bit the last block ends on, however many blocks
// and of whichever kind (stored, fixed or dynamic Huffman), the whole must inflate to the parts in order
// and end where the last part ends.
#include "core/codecs/deflate_join.h"

#include <gtest/gtest.h>
#include <libdeflate.h>
#include <set>
#include <vector>
#include <zlib.h>

namespace {

using Bytes = std::vector<std::uint8_t>;

// Noise, or text-like runs that deflate finds matches in.
Bytes part(std::size_t size, std::uint32_t seed, bool noise) {
    Bytes bytes(size);
    std::uint32_t state = seed * 2654435761u + 1;
    for (std::size_t i = 0; i < size; ++i) {
        state = state * 1664525u + 1013904223u;
        bytes[i] = noise ? std::uint8_t(state >> 24) : std::uint8_t("the band joins "[(i + seed) % 15]);
    }
    return bytes;
}

Bytes compress(libdeflate_compressor* c, const Bytes& in) {
    Bytes out(libdeflate_deflate_compress_bound(c, in.size()) + 5);
    out.resize(libdeflate_deflate_compress(c, in.data(), in.size(), out.data(), out.size()));
    return out;
}

// The raw stream inflated, or empty with `ok` false when it is not one whole stream using all its bytes.
Bytes inflateAll(const Bytes& stream, std::size_t expected, bool& ok) {
    Bytes out(expected + 1);
    z_stream z{};
    inflateInit2(&z, -MAX_WBITS);
    z.next_in = const_cast<Bytef*>(stream.data());
    z.avail_in = uInt(stream.size());
    z.next_out = out.data();
    z.avail_out = uInt(out.size());
    ok = inflate(&z, Z_FINISH) == Z_STREAM_END && z.avail_in == 0;
    out.resize(z.total_out);
    inflateEnd(&z);
    return out;
}

struct JoinCase {
    const char* name;
    int level; // 0: stored blocks; 1 and 7: lazy or greedy; 10: near-optimal
    bool noise;
};

class DeflateJoin : public testing::TestWithParam<JoinCase> {};

TEST_P(DeflateJoin, PartsJoinedInflateToThePartsInOrder) {
    const JoinCase& c = GetParam();
    libdeflate_compressor* compressor = libdeflate_alloc_compressor(c.level);
    ASSERT_NE(compressor, nullptr);
    // Every size up to 200 bytes, so that the last block ends on every bit of its byte, and some of
    // several blocks.
    std::vector<std::size_t> sizes;
    for (std::size_t n = 0; n < 200; ++n)
        sizes.push_back(n);
    sizes.insert(sizes.end(), {1000, 4099, 70001, 400003});
    Bytes joined, expected;
    std::set<std::size_t> grown; // by how many bytes a part grew: 4 or 5, by where its last block ends
    for (std::size_t i = 0; i < sizes.size(); ++i) {
        const Bytes data = part(sizes[i], std::uint32_t(i), c.noise);
        Bytes stream = compress(compressor, data);
        ASSERT_FALSE(stream.empty());
        const std::size_t before = stream.size();
        stream.resize(before + 5);
        std::size_t size = before;
        ASSERT_TRUE(ip::deflate::continueAfter(stream.data(), size)) << "part " << i;
        stream.resize(size);
        grown.insert(size - before);
        EXPECT_EQ(Bytes(stream.end() - 4, stream.end()), (Bytes{0x00, 0x00, 0xff, 0xff})) << "part " << i;
        joined.insert(joined.end(), stream.begin(), stream.end());
        expected.insert(expected.end(), data.begin(), data.end());
    }
    const Bytes last = part(333, 99, c.noise); // ends the stream as it was made
    const Bytes tail = compress(compressor, last);
    joined.insert(joined.end(), tail.begin(), tail.end());
    expected.insert(expected.end(), last.begin(), last.end());
    libdeflate_free_compressor(compressor);

    bool ok = false;
    const Bytes got = inflateAll(joined, expected.size(), ok);
    EXPECT_TRUE(ok) << "not one whole stream";
    EXPECT_TRUE(got == expected);
    if (c.level > 0) {
        EXPECT_EQ(grown, (std::set<std::size_t>{4, 5})) << "both ways of ending not met";
    }
}

INSTANTIATE_TEST_SUITE_P(Kinds, DeflateJoin,
                         testing::Values(JoinCase{"stored", 0, true}, JoinCase{"fastest_text", 1, false},
                                         JoinCase{"lazy_noise", 7, true}, JoinCase{"lazy_text", 7, false},
                                         JoinCase{"near_optimal_text", 10, false}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(DeflateJoin, AStreamCutShortIsRefused) {
    libdeflate_compressor* compressor = libdeflate_alloc_compressor(7);
    const Bytes whole = compress(compressor, part(20000, 5, false));
    libdeflate_free_compressor(compressor);
    for (std::size_t keep : {std::size_t(0), std::size_t(1), whole.size() / 2, whole.size() - 1}) {
        Bytes cut(whole.begin(), whole.begin() + std::ptrdiff_t(keep));
        cut.resize(keep + 5);
        std::size_t size = keep;
        EXPECT_FALSE(ip::deflate::continueAfter(cut.data(), size)) << "kept " << keep << " bytes";
    }
}

} // namespace
