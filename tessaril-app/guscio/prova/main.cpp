// tessaril-ponte-prova: the program's back end and page for browser tests, on 127.0.0.1 only. Its first
// line on standard output is "PORTA <n>"; it runs until it is sent SIGTERM or SIGINT.
//
//   tessaril-ponte-prova [--chiave-aggiornamenti <base64 key>] [--installazione <folder>]
//
// stand in for the key the program is built with and the folder it is installed in.

#include "tessaril-app/avvio/avvio.h"
#include "tessaril-app/guscio/prova/servitore.h"
#include "tessaril-app/ponte/ponte.h"

#include <boost/asio/io_context.hpp>
#include <boost/asio/signal_set.hpp>

#include <csignal>
#include <iostream>
#include <string_view>
#include <utility>

int main(int argc, char** argv) {
    using namespace tessaril;
    prova::Opzioni opzioni;
    opzioni.argomenti.assign(argv + 1, argv + argc);
    for (int i = 1; i < argc; ++i) {
        const std::string_view nome = argv[i];
        if (i + 1 < argc && nome == "--chiave-aggiornamenti") {
            opzioni.chiave_aggiornamenti = argv[++i];
        } else if (i + 1 < argc && nome == "--installazione") {
            opzioni.installazione = argv[++i];
        } else {
            std::cerr << "tessaril-ponte-prova: unknown argument " << nome << "\n";
            return 2;
        }
    }
    // The same start-up steps as the program, before anything can be called.
    if (!avvio::migra(ponte::avvio_del_programma(), std::cerr)) return 1;
    boost::asio::io_context io;
    prova::Servitore servitore(io, std::move(opzioni));
    std::cout << "PORTA " << servitore.ascolta() << std::endl;
    boost::asio::signal_set fine(io, SIGTERM, SIGINT);
    fine.async_wait([&io](const boost::system::error_code&, int) { io.stop(); });
    io.run();
    return 0;
}
