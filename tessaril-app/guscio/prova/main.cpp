// tessaril-ponte-prova: the program's back end and page for browser tests, on 127.0.0.1 only. Its first
// line on standard output is "PORTA <n>"; it runs until it is sent SIGTERM or SIGINT.

#include "tessaril-app/avvio/avvio.h"
#include "tessaril-app/guscio/prova/servitore.h"

#include <boost/asio/io_context.hpp>
#include <boost/asio/signal_set.hpp>

#include <csignal>
#include <iostream>

int main() {
    using namespace tessaril;
    // The same start-up steps as the program, before anything can be called.
    if (!avvio::migra({avvio::migra_libreria, avvio::migra_impronte, avvio::migra_voci_liste}, std::cerr))
        return 1;
    boost::asio::io_context io;
    prova::Servitore servitore(io);
    std::cout << "PORTA " << servitore.ascolta() << std::endl;
    boost::asio::signal_set fine(io, SIGTERM, SIGINT);
    fine.async_wait([&io](const boost::system::error_code&, int) { io.stop(); });
    io.run();
    return 0;
}
