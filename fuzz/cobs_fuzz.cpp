// Any bytes as a received stream and as COBS data: the decoder and the frame reader never crash, every
// payload survives encode and decode, and the reader gives the same payloads however the stream is cut.
#include "fuzz/require.h"
#include "tessaril-core/cobs.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

using namespace tessaril::cobs;

namespace {

std::vector<Bytes> receive_in_pieces(std::span<const std::uint8_t> stream, std::size_t piece) {
    FrameReader reader;
    std::vector<Bytes> got;
    for (std::size_t at = 0; at < stream.size(); at += piece) {
        for (auto& p : reader.push(stream.subspan(at, std::min(piece, stream.size() - at))))
            got.push_back(std::move(p));
    }
    return got;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::span<const std::uint8_t> in(data, size);

    // As encoded data: a decoded result is never longer than its encoding and encodes back to bytes
    // that decode to it again.
    if (auto decoded = decode(in)) {
        require(decoded->size() <= size);
        const Bytes again = encode(*decoded);
        auto twice = decode(again);
        require(twice && *twice == *decoded);
    }

    // As a payload: the encoding holds no zero byte and decodes back to it.
    const Bytes encoded = encode(in);
    for (const std::uint8_t b : encoded)
        require(b != 0);
    auto back = decode(encoded);
    require(back && std::equal(back->begin(), back->end(), in.begin(), in.end()));

    // Framed: the reader gives the payload back, or frame refuses it as too long.
    auto framed = frame(in);
    require(framed.ok() == (size <= MAX_PAYLOAD));
    if (framed) {
        FrameReader reader;
        const auto payloads = reader.push(*framed);
        require(payloads.size() == (size == 0 ? 0u : 1u));
        if (size > 0) require(std::equal(payloads[0].begin(), payloads[0].end(), in.begin(), in.end()));
    }

    // As a received stream: whole or cut into pieces, the same payloads come out, none empty and none
    // longer than the receive buffer allows.
    const auto whole = receive_in_pieces(in, std::max<std::size_t>(size, 1));
    for (const auto& p : whole)
        require(!p.empty() && p.size() < MAX_ENCODED);
    const std::size_t piece = size == 0 ? 1 : 1 + data[0] % 17;
    require(receive_in_pieces(in, piece) == whole);
    require(receive_in_pieces(in, 1) == whole);
    return 0;
}
