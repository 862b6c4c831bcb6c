/*
 * Serves the page, its bridge and a set of test routes over HTTP and WebSocket on a loopback port;
 * requests to show a path, restart or quit are only recorded. An accepted connection becomes a
 * Sessione, which answers one request at a time; an upgrade on /ponte hands its socket to a Presa.
 * Calls from both reach the same gestore_, and their answers and the events go back through dopo,
 * which queues them on the io_context. Sessions and sockets stay alive through their pending
 * operations. ascolta must come before the io_context runs, since it sets the address requests are
 * checked against.
 */
#include "tessaril-app/guscio/prova/servitore.h"

#include "tessaril-app/luoghi/luoghi.h"
#include "tessaril-app/ponte/pagina.h"

#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/websocket.hpp>

#include <array>
#include <cctype>
#include <iterator>
#include <optional>
#include <string_view>

namespace tessaril::prova {

namespace net = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
namespace websocket = beast::websocket;
using tcp = net::ip::tcp;

// One page connected over the WebSocket: its calls in, answers and events out, one write at a time.
class Presa : public std::enable_shared_from_this<Presa> {
  public:
    Presa(tcp::socket socket, Servitore& servitore) : ws_(std::move(socket)), servitore_(servitore) {}

    // The Sessione has already read the upgrade request, so the handshake is given it and does not
    // wait for another. The page is registered for events before its first call is read, so it
    // cannot miss an event that call causes.
    void accetta(http::request<http::string_body> richiesta) {
        ws_.async_accept(richiesta, [self = shared_from_this()](beast::error_code ec) {
            if (ec) return;
            self->servitore_.aggiungi(self);
            self->leggi();
        });
    }

    // The message being written stays at the front of the queue until its write ends, so a size of
    // 1 after the push means no write was under way. With a second message pushed meanwhile the
    // size is 2, and the handler in scrivi sends it in its turn.
    void invia(std::string messaggio) {
        coda_.push_back(std::move(messaggio));
        if (coda_.size() == 1) scrivi();
    }

  private:
    // The handler's shared pointer keeps this object alive between messages, as the server holds
    // only a weak one. When a read fails no new one starts, and that hold is gone.
    void leggi() {
        ws_.async_read(entrata_, [self = shared_from_this()](beast::error_code ec, std::size_t) {
            if (ec) return;
            const std::string testo = beast::buffers_to_string(self->entrata_.data());
            // The buffer keeps what was read until it is consumed; without this the next message
            // would be appended to this one.
            self->entrata_.consume(self->entrata_.size());
            self->servitore_.ricevi(self, testo);
            self->leggi();
        });
    }

    void scrivi() {
        ws_.text(true);
        // The buffer only points at the string in the queue. Adding to the back of a deque leaves
        // its other elements where they are, so invia may be called during the write.
        ws_.async_write(net::buffer(coda_.front()),
                        [self = shared_from_this()](beast::error_code ec, std::size_t) {
                            if (ec) return;
                            self->coda_.pop_front();
                            if (!self->coda_.empty()) self->scrivi();
                        });
    }

    websocket::stream<beast::tcp_stream> ws_;
    Servitore& servitore_;
    beast::flat_buffer entrata_;
    std::deque<std::string> coda_;
};

namespace {

using Richiesta = http::request<http::string_body>;

// The longest body a request may carry; every call's arguments fit in a small part of it.
constexpr std::uint64_t CORPO_MASSIMO = 1024 * 1024;

// Why a request is refused, if it is. Only the bridge's own address, asked by its own pages or by clients
// that name no page (scripts), may drive it: any web page in a browser on this machine could otherwise
// send it calls, a write to the instrument among them, or reach it through a name that resolves here.
std::optional<std::string_view> estranea(const Richiesta& richiesta, const std::string& indirizzo) {
    const auto [host, fine_host] = richiesta.equal_range(http::field::host);
    if (host == fine_host || std::next(host) != fine_host || host->value() != indirizzo)
        return "forbidden: not the bridge's own address";
    // With no Origin the loop does not run and the request passes; with several, one that differs
    // is enough to refuse.
    const auto [origine, fine_origine] = richiesta.equal_range(http::field::origin);
    for (auto o = origine; o != fine_origine; ++o)
        if (o->value() != "http://" + indirizzo) return "forbidden: a page of another origin";
    return std::nullopt;
}

// One HTTP connection: requests one after the other, each answered when its work is done.
class Sessione : public std::enable_shared_from_this<Sessione> {
  public:
    Sessione(tcp::socket socket, Servitore& servitore) : flusso_(std::move(socket)), servitore_(servitore) {}

    void leggi() {
        // A parser serves for one message only, so each request gets a new one. entrata_ stays, as
        // it may already hold the start of the next request.
        lettore_.emplace();
        lettore_->body_limit(CORPO_MASSIMO);
        http::async_read(flusso_, entrata_, *lettore_,
                         [self = shared_from_this()](beast::error_code ec, std::size_t) {
                             if (ec == http::error::body_limit) {
                                 // The rest of the body is never read: the answer ends the connection.
                                 self->richiesta_ = self->lettore_->release();
                                 self->richiesta_.keep_alive(false);
                                 return self->rispondi(413, "text/plain", "the body is longer than 1 MiB");
                             }
                             if (ec) return;
                             self->richiesta_ = self->lettore_->release();
                             self->servi();
                         });
    }

  private:
    void servi() {
        const std::string percorso(richiesta_.target());
        // The check comes before the upgrade, so it covers the WebSocket as well as plain
        // requests.
        if (const auto rifiuto = estranea(richiesta_, servitore_.indirizzo()))
            return rispondi(403, "text/plain", std::string(*rifiuto));
        // After an upgrade no operation holds this session any more, so it ends here. On /ponte
        // the socket lives on in the Presa; on another path the connection closes without an
        // answer.
        if (websocket::is_upgrade(richiesta_)) {
            if (percorso == "/ponte")
                std::make_shared<Presa>(flusso_.release_socket(), servitore_)->accetta(std::move(richiesta_));
            return;
        }
        // The next read starts only after the answer is written, so richiesta_ still belongs to
        // this request when rispondi is called, however late.
        servitore_.servi_http(
            std::string(richiesta_.method_string()), percorso, richiesta_.body(),
            [self = shared_from_this()](unsigned stato, std::string tipo, std::string corpo) {
                self->rispondi(stato, std::move(tipo), std::move(corpo));
            });
    }

    void rispondi(unsigned stato, std::string tipo, std::string corpo) {
        // The write only refers to the response, so the handler shares ownership of it until the
        // write is over.
        auto risposta = std::make_shared<http::response<http::string_body>>(static_cast<http::status>(stato),
                                                                            richiesta_.version());
        risposta->set(http::field::content_type, tipo);
        // The page's headers depend on the path and not on the status, so a refusal on a page path
        // carries them too.
        if (pagina::trova(std::string(richiesta_.target())))
            for (const auto& [nome, valore] : pagina::intestazioni())
                risposta->set(nome, valore);
        risposta->keep_alive(richiesta_.keep_alive());
        risposta->body() = std::move(corpo);
        // Works out the length header from the body, so it has to follow the body's assignment.
        risposta->prepare_payload();
        http::async_write(flusso_, *risposta,
                          [self = shared_from_this(), risposta](beast::error_code ec, std::size_t) {
                              if (ec) return;
                              // True when the connection is not to be kept, as after a body over
                              // the limit or when the client asked to close.
                              if (risposta->need_eof()) return self->chiudi();
                              self->leggi();
                          });
    }

    // Ends the connection once the answer is out. What the client still sends is read and dropped: closing
    // with unread bytes would reset the connection, and the client could lose the answer.
    void chiudi() {
        beast::error_code ec;
        flusso_.socket().shutdown(tcp::socket::shutdown_send, ec);
        scarta();
    }

    void scarta() {
        flusso_.async_read_some(net::buffer(scarto_),
                                [self = shared_from_this()](beast::error_code ec, std::size_t) {
                                    if (!ec) self->scarta();
                                });
    }

    beast::tcp_stream flusso_;
    Servitore& servitore_;
    beast::flat_buffer entrata_;
    std::optional<http::request_parser<http::string_body>> lettore_;
    Richiesta richiesta_;
    std::array<char, 4096> scarto_;
};

constexpr const char* JSON = "application/json";

// A command's name as written in a path: %XX stands for that byte, so any name can be asked for.
std::string decodifica(std::string_view testo) {
    // For example a%2Fb becomes a/b. A % without two hex digits after it stays as it is: 100% and
    // %zz come out unchanged.
    std::string fuori;
    for (std::size_t i = 0; i < testo.size(); ++i) {
        const auto cifra = [&](std::size_t k) { return std::isxdigit(static_cast<unsigned char>(testo[k])); };
        // The bound keeps both digits inside the text: in %41 the last index is 2 and the size 3,
        // while %4 fails the test and is copied.
        if (testo[i] == '%' && i + 2 < testo.size() && cifra(i + 1) && cifra(i + 2)) {
            fuori += char(std::stoi(std::string(testo.substr(i + 1, 2)), nullptr, 16));
            i += 2;
        } else {
            fuori += testo[i];
        }
    }
    return fuori;
}

} // namespace

// Defined ahead of the constructor and destructor, which need the complete type to create and
// delete it.
struct Servitore::Ascolto {
    explicit Ascolto(net::io_context& io) : accettore(io) {}
    tcp::acceptor accettore;
};

Servitore::Servitore(net::io_context& io, Opzioni opzioni)
    : io_(io), opzioni_(std::move(opzioni)), ascolto_(std::make_unique<Ascolto>(io)) {
    voce_undo_.tieni(undo_);
    voce_rifai_.tieni(rifai_);
    // Answers a folder request from the choices a test queued with POST /prova/scelta, oldest
    // first, and records the options asked for. With none queued the answer is null. A choice of
    // {"errore": "no"} makes the call fail with "no"; an error that is not a string is given as
    // its JSON text.
    servizi_.emplace(ponte::SCEGLI_CARTELLA, [this](const Json& argomenti, tabella::Risposta risposta) {
        chieste_.push_back(argomenti.is_object() ? argomenti.value("options", Json()) : Json());
        if (scelte_.empty()) return risposta(Json());
        Json scelta = std::move(scelte_.front());
        scelte_.pop_front();
        if (scelta.is_object() && scelta.contains("errore"))
            return risposta(fail(scelta["errore"].is_string() ? scelta["errore"].get<std::string>()
                                                              : tabella::testo(scelta["errore"])));
        risposta(std::move(scelta));
    });
    gestore_ = std::make_unique<tabella::Gestore>(
        tabella::comandi(), tabella::Contesto{stato_, *this, voce_undo_, voce_rifai_, chiusura_});
}

Servitore::~Servitore() {
    // The handler goes first, while the state, menu entries and services it was set up with still
    // exist.
    gestore_.reset();
}

unsigned short Servitore::ascolta() {
    auto& a = ascolto_->accettore;
    // Port 0 lets the system pick a free one; the number is read back from the socket once it is
    // bound.
    const tcp::endpoint dove(net::ip::make_address("127.0.0.1"), 0);
    a.open(dove.protocol());
    a.bind(dove);
    a.listen();
    accetta();
    const auto porta = a.local_endpoint().port();
    indirizzo_ = "127.0.0.1:" + std::to_string(porta);
    return porta;
}

const std::string& Servitore::indirizzo() const {
    return indirizzo_;
}

void Servitore::accetta() {
    ascolto_->accettore.async_accept([this](beast::error_code ec, tcp::socket socket) {
        if (ec) return;
        std::make_shared<Sessione>(std::move(socket), *this)->leggi();
        accetta();
    });
}

// Posting does not run the work inside the call, even on the loop's own thread, and may be done
// from another thread. The lists and sockets touched in the posted work are thus used on the
// thread that runs the io_context.
void Servitore::dopo(std::function<void()> fatto) {
    net::post(io_, std::move(fatto));
}

Result<void, std::string> Servitore::emetti(const std::string& nome, const nlohmann::ordered_json& dati) {
    // Name and data are copied, since the caller's references may be gone when this runs. The
    // event is recorded even with no page connected, and sockets that have ended are dropped from
    // the list before sending.
    dopo([this, nome, dati] {
        eventi_.push_back({{"nome", nome}, {"payload", dati}});
        const std::string messaggio = ponte::messaggio_evento(nome, dati);
        std::erase_if(prese_, [](const auto& p) { return p.expired(); });
        for (const auto& p : prese_)
            if (auto presa = p.lock()) presa->invia(messaggio);
    });
    return {};
}

std::filesystem::path Servitore::cartella_risorse() const {
    return luoghi::cartella_del_programma();
}

Result<void, std::string> Servitore::mostra(const std::filesystem::path& percorso) {
    mostrati_.push_back(percorso.string());
    return {};
}

Result<void, std::string> Servitore::apri_indirizzo(const std::string& indirizzo) {
    indirizzi_.push_back(indirizzo);
    return {};
}

std::string Servitore::chiave_aggiornamenti() const {
    return opzioni_.chiave_aggiornamenti;
}

std::optional<std::filesystem::path> Servitore::installazione() const {
    return opzioni_.installazione;
}

Result<void, std::string> Servitore::riavvia(const std::filesystem::path& eseguibile) {
    // Nothing is restarted. The record is built now, while eseguibile is valid, and added to the
    // list on the loop.
    dopo([this, riavvio = Json{{"eseguibile", eseguibile.string()}, {"argomenti", opzioni_.argomenti}}] {
        riavvii_.push_back(riavvio);
    });
    return {};
}

void Servitore::esci(bool subito) {
    dopo([this, subito] { uscite_.push_back({{"subito", subito}}); });
}

void Servitore::aggiungi(const std::weak_ptr<Presa>& presa) {
    prese_.push_back(presa);
}

// The answer holds the page weakly: if it disconnects while the command works, the answer is
// dropped. Going through dopo, it queues behind the events the command has already emitted.
void Servitore::ricevi(const std::shared_ptr<Presa>& presa, const std::string& testo) {
    ponte::ricevi(testo, *gestore_, servizi_, [this, p = std::weak_ptr<Presa>(presa)](std::string risposta) {
        dopo([p, risposta = std::move(risposta)]() mutable {
            if (auto presa = p.lock()) presa->invia(std::move(risposta));
        });
    });
}

void Servitore::servi_http(const std::string& metodo, const std::string& percorso, const std::string& corpo,
                           std::function<void(unsigned, std::string, std::string)> rispondi) {
    // Holds its own copy of rispondi, so a command may answer after this method has returned.
    const auto json = [rispondi](const Json& valore) { rispondi(200, JSON, tabella::testo(valore)); };
    // Answered after what was handed to the main thread so far, so an event a test caused is on record.
    const auto poi = [this, json](Json valore) {
        dopo([json, valore = std::move(valore)] { json(valore); });
    };
    if (metodo == "GET") {
        if (const auto risorsa = pagina::trova(percorso))
            return rispondi(200, std::string(risorsa->tipo), std::string(risorsa->corpo));
        if (percorso == "/prova/ponte.js")
            return rispondi(200, "text/javascript; charset=utf-8", std::string(pagina::script_ponte()));
        if (percorso == "/prova/eventi") return json(eventi_);
        if (percorso == "/prova/scelta") return json(chieste_);
        if (percorso == "/prova/mostrati") return json(mostrati_);
        if (percorso == "/prova/indirizzi") return json(indirizzi_);
        if (percorso == "/prova/riavvii") return json(riavvii_);
        if (percorso == "/prova/uscite") return json(uscite_);
        if (percorso == "/prova/menu")
            return json({{"undo", {{"etichetta", undo_.etichetta}, {"attiva", undo_.attiva}}},
                         {"rifai", {{"etichetta", rifai_.etichetta}, {"attiva", rifai_.attiva}}}});
    } else if (metodo == "POST") {
        // This route and /prova/esci come before the parsing, so their body is ignored and may be
        // empty. The rest of the path is sent as it stands, without decoding.
        if (percorso.starts_with("/prova/menu/")) {
            eventi::manda(*this, menu::EVENTO, percorso.substr(std::string_view("/prova/menu/").size()));
            return poi(Json());
        }
        if (percorso == "/prova/esci") {
            // The exit is recorded only if chiedi returns true. esci posts its record before poi
            // posts the answer, so a test that then asks for /prova/uscite finds it.
            if (chiusura_.chiedi(stato_, *this)) esci(false);
            return poi(Json());
        }
        auto letto = tabella::leggi_json(corpo);
        if (letto.json.is_discarded()) return rispondi(400, "text/plain", "the body is not JSON");
        if (letto.troppo_profondo) return rispondi(400, "text/plain", tabella::TROPPO_PROFONDO);
        // A command that fails still gets status 200, with its error under "errore"; 400 is kept
        // for a body that cannot be used.
        if (percorso.starts_with("/prova/chiama/"))
            return gestore_->servi(
                decodifica(percorso.substr(std::string_view("/prova/chiama/").size())), std::move(letto.json),
                tabella::Risposta([poi](tabella::Esito esito) {
                    poi(esito ? Json{{"valore", *esito}} : Json{{"errore", esito.error()}});
                }),
                std::move(letto.doppione));
        if (percorso == "/prova/scelta") {
            scelte_.push_back(std::move(letto.json));
            return json(Json());
        }
        if (percorso == "/prova/drop") {
            eventi::manda(*this, ponte::FILE_RILASCIATI, letto.json);
            return poi(Json());
        }
    }
    // Reached by unknown paths and by methods other than GET and POST. A POST to an unknown path
    // gets here only if its body is valid JSON, as the 400 answers come first.
    rispondi(404, "text/plain", "not found");
}

} // namespace tessaril::prova
