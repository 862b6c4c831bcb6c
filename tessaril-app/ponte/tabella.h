#pragma once
// The command table: the one way the page reaches the back end. Each command is a plain function; its
// parameters say what it needs. The state, the application handle, the Undo and Redo items and the
// requests to quit are handed in by type; every other parameter is read from the call's JSON object
// under its key, in the order of the parameters. A missing or mistyped argument ends the call with its
// "invalid args" text before any work runs; the answer is the function's value as JSON, fields in order, or
// its error text.

#include "tessaril-app/modello/modello.h"
#include "tessaril-app/ponte/chiusura.h"
#include "tessaril-app/ponte/menu.h"
#include "tessaril-app/rete/json_stretto.h"
#include "tessaril-app/stato/applicazione.h"
#include "tessaril-app/stato/stato.h"
#include "tessaril-core/result.h"

#include <nlohmann/json.hpp>

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <limits>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <utility>
#include <vector>

namespace tessaril::tabella {

using Json = nlohmann::ordered_json;

// Writes a message for the page. Paths may hold bytes that are not UTF-8: they are replaced, never thrown at.
std::string testo(const Json& json);

// A command's answer value: JSON, or the same already written out as JSON text, as the table's hundreds
// of rows are, so that the message to the page takes the text as it is instead of building a tree.
class Valore {
  public:
    Valore(Json json = Json()) : json_(std::move(json)) {}
    // `testo` must be JSON text as `tabella::testo` writes it.
    static Valore scritto(std::string testo);

    // The value as JSON: written text is read back.
    Json json() const;
    // The value as the page receives it.
    std::string testo() const&;
    std::string testo() &&;

  private:
    Json json_;
    std::optional<std::string> scritto_;
};

// Lets an answer value go wherever JSON goes.
void to_json(Json& json, const Valore& valore);

// A command's answer: its value, or the text the page's call is rejected with.
using Esito = Result<Valore, std::string>;

// How deep a message or a call's arguments may nest: ample for every command. Copying, comparing or
// writing out a value recurses once per level, so a deeper one could run a thread's stack out.
inline constexpr int PROFONDITA_MASSIMA = 64;
inline constexpr const char* TROPPO_PROFONDO = "the JSON is nested deeper than 64 levels";

// JSON text as read with its nesting held to PROFONDITA_MASSIMA levels: nothing deeper is ever built, and
// `troppo_profondo` says that something was left out. Text that is not JSON reads as a discarded value.
// A key given twice in one object keeps its last value; `doppione` names the first such key as the strict
// reader finds it.
struct JsonLetto {
    Json json;
    bool troppo_profondo = false;
    std::optional<json_stretto::Difetto> doppione;
};
JsonLetto leggi_json(std::string_view testo);

// The values the shell hands in to the commands that name their types.
struct Contesto {
    stato::Stato& stato;
    applicazione::App& app;
    menu::VoceUndo& voce;
    menu::VoceRifai& voce_rifai;
    chiusura::Chiusura& chiusura;
};

// Answers one call, exactly once: later answers are dropped, and a call left unanswered is answered
// with an error, so the page never waits for ever.
class Risposta {
  public:
    using Consegna = std::function<void(Esito)>;
    explicit Risposta(Consegna consegna) : consegna_(std::move(consegna)) {}
    Risposta(Risposta&& altra) noexcept : consegna_(std::exchange(altra.consegna_, nullptr)) {}
    Risposta& operator=(Risposta&&) = delete;
    Risposta(const Risposta&) = delete;
    ~Risposta();

    void operator()(Esito esito);

  private:
    Consegna consegna_;
};

// ---- Reading one argument ----------------------------------------------------------------------------

// How a JSON value is described in a type mismatch: `string "3"`, `integer `-1``, `floating point `2.5``.
using json_stretto::descrivi;
using json_stretto::tipo_errato;

// Reads a JSON value as T, or says why it is not one.
template <class T> struct Lettore;

template <> struct Lettore<std::string> { static Result<std::string, std::string> leggi(const Json& v); };

template <> struct Lettore<bool> { static Result<bool, std::string> leggi(const Json& v); };

template <> struct Lettore<float> { static Result<float, std::string> leggi(const Json& v); };

// A number without fraction that fits; `nome` is how the type is named in the mismatch text.
using json_stretto::leggi_intero;

template <class U>
requires(std::is_unsigned_v<U> && !std::is_same_v<U, bool>) struct Lettore<U> {
    static Result<U, std::string> leggi(const Json& v) {
        auto n = leggi_intero(v, std::numeric_limits<U>::max(), nome());
        if (!n) return fail(n.error());
        return static_cast<U>(*n);
    }
    static std::string_view nome() {
        if constexpr (sizeof(U) == 1)
            return "u8";
        else if constexpr (sizeof(U) == 2)
            return "u16";
        else if constexpr (sizeof(U) == 4)
            return "u32";
        else
            return "usize";
    }
};

template <class T> struct Lettore<std::optional<T>> {
    static Result<std::optional<T>, std::string> leggi(const Json& v) {
        if (v.is_null()) return std::optional<T>();
        auto r = Lettore<T>::leggi(v);
        if (!r) return fail(r.error());
        return std::optional<T>(std::move(*r));
    }
};

template <class T> struct Lettore<std::vector<T>> {
    static Result<std::vector<T>, std::string> leggi(const Json& v) {
        if (!v.is_array()) return fail(tipo_errato(v, "a sequence"));
        std::vector<T> lista;
        lista.reserve(v.size());
        for (std::size_t i = 0; i < v.size(); ++i) {
            auto r = Lettore<T>::leggi(v[i]);
            if (!r) return fail(r.error() + " at element " + std::to_string(i));
            lista.push_back(std::move(*r));
        }
        return lista;
    }
};

template <class T> inline constexpr bool facoltativo = false;
template <class T> inline constexpr bool facoltativo<std::optional<T>> = true;

// The text a call is rejected with when an argument cannot be read.
std::string argomenti_errati(std::string_view chiave, std::string_view comando, std::string_view perche);
// The text a call whose arguments give a key twice ends with, `doppione` placed under the arguments: about
// the member of the arguments the key lies in, with its place inside that member when it lies deeper.
std::string argomenti_doppi(std::string_view comando, const json_stretto::Difetto& doppione);

// Reads the argument `chiave` of the call of `comando`. A missing key is none for an optional
// argument; members no argument asks for are never looked at.
template <class T>
Result<T, std::string> leggi_argomento(const Json& argomenti, std::string_view chiave,
                                       std::string_view comando) {
    const auto trovato = argomenti.is_object() ? argomenti.find(chiave) : argomenti.end();
    if (trovato == argomenti.end()) {
        if constexpr (facoltativo<T>)
            return T();
        else
            return fail(argomenti_errati(chiave, comando,
                                         "command " + std::string(comando) + " missing required key " +
                                             std::string(chiave)));
    }
    auto r = Lettore<T>::leggi(*trovato);
    if (!r) return fail(argomenti_errati(chiave, comando, r.error()));
    return std::move(*r);
}

// ---- Writing an answer ---------------------------------------------------------------------------------

template <class T> Json in_json(const T& valore);

template <class T> Json in_json(const std::optional<T>& valore) {
    return valore ? in_json(*valore) : Json();
}

template <class T> Json in_json(const std::vector<T>& lista) {
    Json json = Json::array();
    for (const auto& v : lista)
        json.push_back(in_json(v));
    return json;
}

template <class T> Json in_json(const T& valore) {
    return Json(valore);
}

template <class E> std::string testo_errore(const E& errore) {
    if constexpr (std::is_convertible_v<const E&, std::string>)
        return errore;
    else
        return to_string(errore);
}

template <class T> struct Risultato : std::false_type {};
template <class T, class E> struct Risultato<Result<T, E>> : std::true_type { using Valore = T; };

template <class T> Valore in_valore(const T& valore) {
    return in_json(valore);
}

// The table's rows, hundreds of them after every edit, are written straight to text.
inline Valore in_valore(const modello::Righe& righe) {
    return Valore::scritto(modello::testo_json(righe));
}

template <class R> Esito in_esito(R&& r) {
    using D = std::remove_cvref_t<R>;
    if constexpr (Risultato<D>::value) {
        if (!r) return fail(testo_errore(r.error()));
        if constexpr (std::is_void_v<typename Risultato<D>::Valore>)
            return Json();
        else
            return in_valore(*r);
    } else {
        return in_valore(r);
    }
}

// ---- Commands ----------------------------------------------------------------------------------------

// How a command runs: to its end on the main thread; as a task on the worker pool; or, when it runs the
// maker's tool or uses the network (a flash takes minutes, a download waits on a server), as a task on the
// pool for blocking work, so that a tool or a download never holds up the read, the write or a backup
// waiting for a worker.
enum class Modo { chiamata, task, task_pool };

// A command's work with its arguments read.
using Lavoro = std::function<Esito()>;

struct Comando {
    Modo modo;
    // Reads the arguments and binds them to the work; the first unreadable one ends the call here.
    std::function<Result<Lavoro, std::string>(std::string_view nome, const Json& argomenti,
                                              Contesto& contesto)>
        prepara;
};

using Comandi = std::map<std::string, Comando, std::less<>>;

namespace detail {

template <class F> struct Firma : Firma<decltype(&F::operator())> {};
template <class R, class... P> struct Firma<R (*)(P...)> {
    using Ritorno = R;
    using Parametri = std::tuple<P...>;
};
template <class C, class R, class... P> struct Firma<R (C::*)(P...) const> : Firma<R (*)(P...)> {};
template <class C, class R, class... P> struct Firma<R (C::*)(P...)> : Firma<R (*)(P...)> {};

template <class P> using Nudo = std::remove_cvref_t<P>;

// Parameters the shell hands in, by type.
template <class P>
inline constexpr bool dal_guscio =
    std::is_same_v<Nudo<P>, stato::Stato> || std::is_same_v<Nudo<P>, applicazione::App> ||
    std::is_same_v<Nudo<P>, eventi::Eventi> || std::is_same_v<Nudo<P>, menu::VoceUndo> ||
    std::is_same_v<Nudo<P>, menu::VoceRifai> || std::is_same_v<Nudo<P>, chiusura::Chiusura>;

template <class P> auto& dal_contesto(Contesto& c) {
    if constexpr (std::is_same_v<Nudo<P>, stato::Stato>)
        return c.stato;
    else if constexpr (std::is_same_v<Nudo<P>, menu::VoceUndo>)
        return c.voce;
    else if constexpr (std::is_same_v<Nudo<P>, menu::VoceRifai>)
        return c.voce_rifai;
    else if constexpr (std::is_same_v<Nudo<P>, chiusura::Chiusura>)
        return c.chiusura;
    else
        return c.app;
}

// What a JSON parameter is read as: a view is read as the text it looks at.
template <class P>
using Letto = std::conditional_t<std::is_same_v<Nudo<P>, std::string_view>, std::string, Nudo<P>>;

template <class... P>
using Letti = decltype(std::tuple_cat(
    std::declval<std::conditional_t<dal_guscio<P>, std::tuple<>, std::tuple<Letto<P>>>>()...));

// The position among the JSON parameters of parameter I.
template <std::size_t I, class... P> constexpr std::size_t posizione_json() {
    constexpr std::array<bool, sizeof...(P)> guscio{dal_guscio<P>...};
    std::size_t n = 0;
    for (std::size_t i = 0; i < I; ++i)
        n += guscio[i] ? 0 : 1;
    return n;
}

template <class F, class... P, std::size_t... I>
Comando fai(Modo modo, F funzione, std::array<std::string_view, std::tuple_size_v<Letti<P...>>> chiavi,
            std::tuple<P...>*, std::index_sequence<I...>) {
    using Valori = Letti<P...>;
    constexpr std::size_t n = std::tuple_size_v<Valori>;
    auto prepara = [funzione, chiavi](std::string_view nome, const Json& argomenti,
                                      Contesto& contesto) -> Result<Lavoro, std::string> {
        // Each argument is read in order, and the first that fails stops the reading.
        std::string errore;
        auto valori = [&]<std::size_t... J>(std::index_sequence<J...>) {
            std::tuple<std::optional<std::tuple_element_t<J, Valori>>...> letti;
            [[maybe_unused]] auto leggi = [&]<std::size_t K>() {
                auto r = leggi_argomento<std::tuple_element_t<K, Valori>>(argomenti, chiavi[K], nome);
                if (!r) {
                    errore = r.error();
                    return false;
                }
                std::get<K>(letti).emplace(std::move(*r));
                return true;
            };
            static_cast<void>((leggi.template operator()<J>() && ...));
            return letti;
        }
        (std::make_index_sequence<n>());
        if (!errore.empty()) return fail(errore);
        Lavoro lavoro = [funzione, &contesto, valori = std::move(valori)]() mutable -> Esito {
            auto argomento = [&]<std::size_t K>() -> decltype(auto) {
                using Pk = std::tuple_element_t<K, std::tuple<P...>>;
                if constexpr (dal_guscio<Pk>)
                    return dal_contesto<Pk>(contesto);
                else
                    return *std::get<posizione_json<K, P...>()>(valori);
            };
            using R = std::invoke_result_t<F&, P...>;
            if constexpr (std::is_void_v<R>) {
                funzione(argomento.template operator()<I>()...);
                return Json();
            } else {
                return in_esito(funzione(argomento.template operator()<I>()...));
            }
        };
        return lavoro;
    };
    return Comando{modo, std::move(prepara)};
}

template <class F, class... K> Comando comando(Modo modo, F funzione, K... chiavi) {
    using Parametri = typename Firma<F>::Parametri;
    return [&]<class... P>(std::tuple<P...>* firma) {
        static_assert(sizeof...(K) == std::tuple_size_v<Letti<P...>>,
                      "one key for each parameter the shell does not hand in");
        return fai(modo, funzione, {std::string_view(chiavi)...}, firma, std::index_sequence_for<P...>());
    }(static_cast<Parametri*>(nullptr));
}

} // namespace detail

// A command that runs to its end on the main thread, its JSON arguments read under `chiavi`.
template <class F, class... K> Comando chiamata(F funzione, K... chiavi) {
    return detail::comando(Modo::chiamata, funzione, chiavi...);
}
template <class F, class... K> Comando task(F funzione, K... chiavi) {
    return detail::comando(Modo::task, funzione, chiavi...);
}
template <class F, class... K> Comando task_pool(F funzione, K... chiavi) {
    return detail::comando(Modo::task_pool, funzione, chiavi...);
}

// Every command the program serves.
const Comandi& comandi();

// Serves the calls of one page: synchronous commands on the caller's thread, the main thread; tasks on
// a fixed pool of workers, and the tasks that block on the maker's tool or the network on a fixed pool of
// their own.
class Gestore {
  public:
    Gestore(const Comandi& comandi, Contesto contesto);
    // Waits for the tasks still running.
    ~Gestore();
    Gestore(const Gestore&) = delete;
    Gestore& operator=(const Gestore&) = delete;

    // The arguments are moved, never copied, on their way to a task. `doppione` is a key the arguments
    // gave twice, as the strict reader found it in their text, its place under the arguments: the
    // arguments follow the rule the catalogues follow, and the call ends as an argument that cannot be read.
    void servi(std::string_view nome, Json argomenti, Risposta risposta,
               std::optional<json_stretto::Difetto> doppione = std::nullopt);

  private:
    Result<Lavoro, std::string> prepara(const Comando& comando, std::string_view nome, const Json& argomenti,
                                        const std::optional<json_stretto::Difetto>& doppione);
    void esegui_task(const Comando& comando, std::string nome, Json argomenti,
                     std::optional<json_stretto::Difetto> doppione, Risposta risposta);

    // The two pools, kept out of this header with the library that makes them.
    struct Pool;

    const Comandi& comandi_;
    Contesto contesto_;
    std::unique_ptr<Pool> pool_;
};

} // namespace tessaril::tabella
