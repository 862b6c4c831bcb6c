// A firmware image fetched from the loopback server over plain HTTP and checked as the download command
// checks it (length, SHA-256, update-file rules, records and blocks). "download_MBps" and "check_MBps"
// are the two rates; "ratio_check_to_download" is the check's time over the download's, which must stay
// below 1: checking may never cost more than fetching.
//
// Images that pass the checks fit the instrument's 384 KiB window: "valid_384KiB" is the whole command,
// stored file included. The 1 MiB and 16 MiB bodies are larger than any valid image, so their check
// stops at the first record past the window; the SHA-256 over the whole body, which is most of the cost,
// is still paid in full, and the time is measured anyway.
//
//   cmake --build <build> --target firmware_bench && <build>/bench/firmware_bench

#include "tessaril-app/funzioni/firmware/firmware_scarica.h"
#include "tessaril-app/rete/http.h"
#include "tessaril-library/oggetti.h"
#include "tests/support/http/server_http.h"
#include "tests/support/immagini_firmware.h"
#include "tests/support/temp_dir.h"

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>

namespace {

namespace firmware = tessaril::firmware;
namespace http = tessaril::http;
namespace test = tessaril::test;
using Orologio = std::chrono::steady_clock;

double secondi_da(Orologio::time_point inizio) {
    return std::chrono::duration<double>(Orologio::now() - inizio).count();
}

// An image of `records` records of 32 KiB, laid one after another from the window's start.
firmware::Voce pubblica(test::ServerHttp& server, std::size_t records) {
    const auto immagine = test::immagini::valid(records, 32768, 0x3C);
    server.rotta("/fw.bin",
                 test::Rotta{200, "OK", {}, std::string(immagine.begin(), immagine.end()), {}, {}});
    firmware::Voce voce;
    voce.versione = "9.9.9";
    voce.file = "bench.bin";
    voce.url = server.url("/fw.bin");
    voce.sha256 = tessaril::oggetti::impronta(immagine).hex();
    voce.byte = immagine.size();
    if (auto letta = firmware::valida(immagine)) {
        voce.record = letta->record.size();
        voce.blocchi = letta->blocchi;
    }
    return voce;
}

void scarica_e_verifica(benchmark::State& s) {
    test::ServerHttp server;
    const auto voce = pubblica(server, static_cast<std::size_t>(s.range(0)));
    double scarica = 0, verifica = 0;
    for (auto _ : s) {
        http::Richiesta richiesta;
        richiesta.url = voce.url;
        richiesta.limite = firmware::LIMITE_SCARICA;
        richiesta.tetto = voce.byte + 1;
        auto inizio = Orologio::now();
        auto risposta = http::esegui(richiesta);
        scarica += secondi_da(inizio);
        if (!risposta) {
            std::fprintf(stderr, "the download failed: %s\n", risposta.error().testo.c_str());
            std::abort();
        }
        const auto* dati = reinterpret_cast<const std::uint8_t*>(risposta->corpo.data());
        inizio = Orologio::now();
        auto controllo = firmware::verifica(voce, {dati, risposta->corpo.size()});
        verifica += secondi_da(inizio);
        benchmark::DoNotOptimize(controllo);
    }
    const double mb = static_cast<double>(voce.byte) * static_cast<double>(s.iterations()) / 1e6;
    s.counters["download_MBps"] = mb / scarica;
    s.counters["check_MBps"] = mb / verifica;
    s.counters["ratio_check_to_download"] = verifica / scarica;
}

void valid_384KiB(benchmark::State& s) {
    test::ServerHttp server;
    test::TempDir cartella;
    const auto voce = pubblica(server, 12);
    double secondi = 0;
    for (auto _ : s) {
        const auto inizio = Orologio::now();
        auto r = firmware::scarica(voce, cartella.path());
        secondi += secondi_da(inizio);
        if (!r) {
            std::fprintf(stderr, "the download failed: %s\n", r.error().c_str());
            std::abort();
        }
    }
    s.counters["MBps"] = static_cast<double>(voce.byte) * static_cast<double>(s.iterations()) / 1e6 / secondi;
}

} // namespace

// 32 records of 32 KiB are 1 MiB, 512 are 16 MiB.
BENCHMARK(scarica_e_verifica)->Arg(32)->Arg(512)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(valid_384KiB)->Unit(benchmark::kMillisecond)->UseRealTime();

BENCHMARK_MAIN();
