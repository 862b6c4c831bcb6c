// The bridge between the page and the back end: the page's global object put in before it loads, its
// calls heard through one script message handler, and answers and events queued back to it as
// arguments of a function call, never spliced into script text.

#include "tessaril-app/guscio/gtk/interno.h"
#include "tessaril-app/ponte/pagina.h"

#include <utility>

namespace tessaril::guscio {

void Uscita::metti(std::string messaggio) {
    std::lock_guard presa(lock_);
    if (!vista_) return;
    coda_.push_back(std::move(messaggio));
    if (!sorgente_) sorgente_ = g_idle_add(svuota, this);
}

void Uscita::stacca() {
    std::lock_guard presa(lock_);
    vista_ = nullptr;
    coda_.clear();
    if (sorgente_) g_source_remove(std::exchange(sorgente_, 0));
}

gboolean Uscita::svuota(gpointer dati) {
    auto* self = static_cast<Uscita*>(dati);
    std::deque<std::string> coda;
    {
        std::lock_guard presa(self->lock_);
        coda.swap(self->coda_);
        self->sorgente_ = 0;
    }
    for (const auto& messaggio : coda) {
        GVariantBuilder argomenti;
        g_variant_builder_init(&argomenti, G_VARIANT_TYPE_VARDICT);
        g_variant_builder_add(&argomenti, "{sv}", "m", g_variant_new_string(messaggio.c_str()));
        // A page that is gone or not there yet cannot take it: the message is lost, as a failed
        // event is.
        webkit_web_view_call_async_javascript_function(self->vista_, "window.__TESSARIL_PONTE__.ricevi(m)",
                                                       -1, g_variant_builder_end(&argomenti), nullptr,
                                                       nullptr, nullptr, nullptr, nullptr);
    }
    // The engine runs the page's answers before it hears of the move.
    guarda_sotto_il_puntatore(self->vista_);
    return G_SOURCE_REMOVE;
}

namespace {

void messaggio(WebKitUserContentManager*, WebKitJavascriptResult* risultato, gpointer dati) {
    auto* self = static_cast<Guscio::Interno*>(dati);
    // Only the page itself may call; anything else the view might show gets no hearing.
    if (!self->gestore || !self->vista || !della_pagina(webkit_web_view_get_uri(self->vista))) return;
    JSCValue* valore = webkit_javascript_result_get_js_value(risultato);
    if (!jsc_value_is_string(valore)) return;
    gchar* testo = jsc_value_to_string(valore);
    Uscita* uscita = self->uscita.get();
    ponte::ricevi(testo, *self->gestore, self->servizi,
                  [uscita](std::string risposta) { uscita->metti(std::move(risposta)); });
    g_free(testo);
}

} // namespace

WebKitUserContentManager* contenuti_ponte(Guscio::Interno& interno) {
    WebKitUserContentManager* contenuti = webkit_user_content_manager_new();
    const std::string indirizzi = std::string(ORIGINE) + "*";
    const gchar* ammessi[] = {indirizzi.c_str(), nullptr};
    WebKitUserScript* script = webkit_user_script_new(
        std::string(pagina::script_ponte()).c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
        WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, ammessi, nullptr);
    webkit_user_content_manager_add_script(contenuti, script);
    webkit_user_script_unref(script);
    webkit_user_content_manager_register_script_message_handler(contenuti, "tessaril");
    g_signal_connect(contenuti, "script-message-received::tessaril", G_CALLBACK(messaggio), &interno);
    return contenuti;
}

} // namespace tessaril::guscio
