#pragma once
// The test bridge: the program's command table and page behind HTTP and a WebSocket on 127.0.0.1, so a
// browser can run the real page against the real back end. Only the window's own services have stand-ins
// here: the Undo and Redo items record their labels, the directory chooser answers what a test queued,
// menu clicks and dropped files are asked for over HTTP, and what would be shown in the file manager or
// opened in the browser is recorded. A request must name the bridge's own address
// as its Host, and one that carries an Origin must come from the bridge's own pages: others get 403.
//
//   GET  /<file of the page>      the page's files, with the same policy as in the window
//   GET  /prova/ponte.js          the script that gives the page its global object
//   GET  /ponte                   the page's calls and events, over a WebSocket
//   POST /prova/chiama/<name>     body: the arguments; 200 {"valore": …} or {"errore": "…"} once finished
//   GET  /prova/eventi            every event sent so far, in order: [{"nome": …, "payload": …}, …]
//   GET  /prova/menu              {"undo": {"etichetta", "attiva"}, "rifai": {…}}
//   POST /prova/menu/<id>         a click on that menu item
//   POST /prova/esci              a request to quit (Quit, the close button), as the window takes it
//   GET  /prova/uscite            every end of the program so far: [{"subito": …}, …]
//   POST /prova/scelta            body: the chooser's next answer (a path, null, or {"errore": "…"})
//   GET  /prova/scelta            the chooser's options of every call so far
//   POST /prova/drop              body: the list of paths dropped on the window
//   GET  /prova/mostrati          every path shown in the file manager so far
//   GET  /prova/indirizzi         every address opened in the browser so far
//   GET  /prova/riavvii           every restart asked for so far: [{"eseguibile": …, "argomenti": […]}, …]
//
// The update key and the installed folder are the bridge's options (`Opzioni`); a restart or an end is
// recorded and the call that asked for it answers, where the program would have ended.

#include "tessaril-app/ponte/chiusura.h"
#include "tessaril-app/ponte/menu.h"
#include "tessaril-app/ponte/ponte.h"
#include "tessaril-app/ponte/tabella.h"
#include "tessaril-app/stato/applicazione.h"
#include "tessaril-app/stato/stato.h"

#include <boost/asio/io_context.hpp>

#include <deque>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace tessaril::prova {

using Json = tabella::Json;

class Presa;

struct Opzioni {
    std::string chiave_aggiornamenti;
    std::optional<std::filesystem::path> installazione;
    // The arguments a restart hands on.
    std::vector<std::string> argomenti;
};

class Servitore : public applicazione::App {
  public:
    // The main thread is the one that runs `io`: every call arrives there, and synchronous commands run
    // there, one at a time.
    Servitore(boost::asio::io_context& io, Opzioni opzioni);
    ~Servitore() override;

    // Listens on 127.0.0.1 at a free port, and answers it.
    unsigned short ascolta();
    // "127.0.0.1:<port>": the only Host the bridge answers, and with "http://" the only Origin.
    const std::string& indirizzo() const;

    Result<void, std::string> emetti(const std::string& nome, const nlohmann::ordered_json& dati) override;
    std::filesystem::path cartella_risorse() const override;
    // Recorded, never shown: synchronous commands call them on the main thread.
    Result<void, std::string> mostra(const std::filesystem::path& percorso) override;
    Result<void, std::string> apri_indirizzo(const std::string& indirizzo) override;
    std::string chiave_aggiornamenti() const override;
    std::optional<std::filesystem::path> installazione() const override;
    // Recorded on the main thread; the task that asks goes on.
    Result<void, std::string> riavvia(const std::filesystem::path& eseguibile) override;
    // Recorded on the main thread; the bridge goes on.
    void esci(bool subito) override;

    // For the sessions.
    void servi_http(const std::string& metodo, const std::string& percorso, const std::string& corpo,
                    std::function<void(unsigned stato, std::string tipo, std::string corpo)> rispondi);
    void ricevi(const std::shared_ptr<Presa>& presa, const std::string& testo);
    void aggiungi(const std::weak_ptr<Presa>& presa);
    // Runs `fatto` on the main thread after everything handed there before it.
    void dopo(std::function<void()> fatto);

  private:
    struct Voce : menu::VoceMenu {
        void imposta(const std::string& e, bool a) override {
            etichetta = e;
            attiva = a;
        }
        std::string etichetta;
        bool attiva = false;
    };

    void accetta();

    boost::asio::io_context& io_;
    const Opzioni opzioni_;
    struct Ascolto;
    std::unique_ptr<Ascolto> ascolto_;
    std::string indirizzo_;
    std::vector<std::weak_ptr<Presa>> prese_;
    Json eventi_ = Json::array();
    std::deque<Json> scelte_;
    Json chieste_ = Json::array();
    Json mostrati_ = Json::array();
    Json indirizzi_ = Json::array();
    Json riavvii_ = Json::array();
    Json uscite_ = Json::array();
    Voce undo_, rifai_;
    menu::VoceUndo voce_undo_;
    menu::VoceRifai voce_rifai_;
    chiusura::Chiusura chiusura_;
    stato::Stato stato_;
    ponte::Servizi servizi_;
    // Last, so it goes first: it waits for the tasks that still use everything above.
    std::unique_ptr<tabella::Gestore> gestore_;
};

} // namespace tessaril::prova
