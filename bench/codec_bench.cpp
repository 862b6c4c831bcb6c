// Throughput of the wire codec and of the program record check: frames encoded and decoded per second,
// program records checked per second. Run by hand.
#include "tessaril-core/cobs.h"
#include "tessaril-core/program.h"
#include "tessaril-core/proto.h"

#include "tests/support/programmi.h"

#include <benchmark/benchmark.h>

namespace tessaril {
namespace {

// What reading one program sends: a load and 80 buffer reads.
std::vector<proto::Request> reading_requests() {
    std::vector<proto::Request> out{proto::request::LoadProgram{123}};
    for (std::uint32_t at = 0; at < program::FORMAT_SIZE; at += 16)
        out.push_back(proto::request::ReadBuffer{at, std::min<std::uint32_t>(16, program::FORMAT_SIZE - at)});
    return out;
}

// What writing one program sends: 80 buffer writes and a save.
std::vector<proto::Request> writing_requests(const program::Bytes& record) {
    std::vector<proto::Request> out;
    for (std::size_t at = 0; at < record.size(); at += 16) {
        const auto end = record.begin() + static_cast<std::ptrdiff_t>(std::min(at + 16, record.size()));
        out.push_back(proto::request::WriteBuffer{
            static_cast<std::uint32_t>(at),
            program::Bytes(record.begin() + static_cast<std::ptrdiff_t>(at), end)});
    }
    out.push_back(proto::request::SaveProgram{123});
    return out;
}

// The replies to reading one program, as they arrive on the wire.
program::Bytes reading_replies(const program::Bytes& record) {
    program::Bytes stream = *proto::frame(proto::reply::Ack{});
    for (std::size_t at = 0; at < record.size(); at += 16) {
        const auto end = record.begin() + static_cast<std::ptrdiff_t>(std::min(at + 16, record.size()));
        const auto f = *proto::frame(
            proto::reply::ProgramData{program::Bytes(record.begin() + static_cast<std::ptrdiff_t>(at), end)});
        stream.insert(stream.end(), f.begin(), f.end());
    }
    return stream;
}

void encode_all(benchmark::State& state, const std::vector<proto::Request>& requests) {
    for (auto _ : state) {
        for (const auto& r : requests)
            benchmark::DoNotOptimize(proto::frame(r));
    }
    state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(requests.size()));
}

void BM_EncodeReadingFrames(benchmark::State& state) {
    encode_all(state, reading_requests());
}
BENCHMARK(BM_EncodeReadingFrames);

void BM_EncodeWritingFrames(benchmark::State& state) {
    encode_all(state, writing_requests(test::programma_grezzo(7)));
}
BENCHMARK(BM_EncodeWritingFrames);

// Splits the replies of one program read into payloads and decodes each, fed in the link's 512-byte reads.
void BM_DecodeReplyFrames(benchmark::State& state) {
    const program::Bytes stream = reading_replies(test::programma_grezzo(7));
    std::int64_t frames = 0;
    for (auto _ : state) {
        cobs::FrameReader reader;
        for (std::size_t at = 0; at < stream.size(); at += 512) {
            const auto piece = std::span(stream).subspan(at, std::min<std::size_t>(512, stream.size() - at));
            for (const auto& p : reader.push(piece)) {
                benchmark::DoNotOptimize(proto::decode(p));
                ++frames;
            }
        }
    }
    state.SetItemsProcessed(frames);
}
BENCHMARK(BM_DecodeReplyFrames);

void BM_ParseProgram(benchmark::State& state) {
    const program::Bytes record = test::programma_grezzo(7);
    for (auto _ : state)
        benchmark::DoNotOptimize(program::parse(record));
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_ParseProgram);

} // namespace
} // namespace tessaril

BENCHMARK_MAIN();
