// Any payload as a reply and as a request: decoding never crashes, every error and reply has its text,
// and whatever decodes encodes back to the bytes it came from.
#include "fuzz/require.h"
#include "tessaril-core/proto.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <span>

using namespace tessaril::proto;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::span<const std::uint8_t> in(data, size);

    auto reply = decode(in);
    if (reply) {
        require(!debug_text(*reply).empty());
        // The fields sit at fixed places and extra bytes are ignored, so the re-encoded reply is a prefix
        // of what arrived.
        auto encoded = payload(*reply);
        require(encoded.ok() && encoded->size() <= size);
        require(std::equal(encoded->begin(), encoded->end(), in.begin()));
        auto framed = frame(*reply);
        require(framed.ok());
    } else {
        require(!to_string(reply.error()).empty());
    }

    if (auto request = decode_request(in)) {
        auto encoded = payload(*request);
        require(encoded && std::equal(encoded->begin(), encoded->end(), in.begin(), in.end()));
        require(frame(*request).ok());
    }
    return 0;
}
