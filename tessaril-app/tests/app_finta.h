#pragma once
// An application handle for tests: a resource folder, an update key and an installed folder of the
// test's choosing, and every event, every path shown, every address opened, every restart and every end kept.
// `rifiuta` makes showing, opening and restarting fail with that text; `al_evento` is told of each event.

#include "tessaril-app/stato/applicazione.h"

#include <nlohmann/json.hpp>

#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace tessaril::test {

class AppFinta : public applicazione::App {
  public:
    explicit AppFinta(std::filesystem::path risorse = {}) : risorse_(std::move(risorse)) {}
    std::filesystem::path cartella_risorse() const override { return risorse_; }
    Result<void, std::string> emetti(const std::string& nome, const nlohmann::ordered_json& dati) override {
        {
            std::lock_guard lock(mutex_);
            eventi_.emplace_back(nome, dati);
        }
        if (al_evento) al_evento(nome, dati);
        return {};
    }

    Result<void, std::string> mostra(const std::filesystem::path& percorso) override {
        std::lock_guard lock(mutex_);
        if (rifiuta) return fail(*rifiuta);
        mostrati_.push_back(percorso);
        return {};
    }
    Result<void, std::string> apri_indirizzo(const std::string& indirizzo) override {
        std::lock_guard lock(mutex_);
        if (rifiuta) return fail(*rifiuta);
        indirizzi_.push_back(indirizzo);
        return {};
    }

    std::string chiave_aggiornamenti() const override { return chiave; }
    std::optional<std::filesystem::path> installazione() const override { return installata; }
    // A restart is recorded; the test goes on.
    Result<void, std::string> riavvia(const std::filesystem::path& eseguibile) override {
        std::lock_guard lock(mutex_);
        if (rifiuta) return fail(*rifiuta);
        riavvii_.push_back(eseguibile);
        return {};
    }

    // An end is recorded, `subito` or not; the test goes on.
    void esci(bool subito) override {
        std::lock_guard lock(mutex_);
        uscite_.push_back(subito);
    }

    std::vector<std::pair<std::string, nlohmann::ordered_json>> eventi() const {
        std::lock_guard lock(mutex_);
        return eventi_;
    }
    std::vector<std::filesystem::path> mostrati() const {
        std::lock_guard lock(mutex_);
        return mostrati_;
    }
    std::vector<std::string> indirizzi() const {
        std::lock_guard lock(mutex_);
        return indirizzi_;
    }
    std::vector<std::filesystem::path> riavvii() const {
        std::lock_guard lock(mutex_);
        return riavvii_;
    }
    std::vector<bool> uscite() const {
        std::lock_guard lock(mutex_);
        return uscite_;
    }

    std::optional<std::string> rifiuta;
    // Runs on the emitting thread right after each event is kept; set it before anything emits.
    std::function<void(const std::string&, const nlohmann::ordered_json&)> al_evento;
    std::string chiave;
    std::optional<std::filesystem::path> installata;

  private:
    std::filesystem::path risorse_;
    mutable std::mutex mutex_;
    std::vector<std::pair<std::string, nlohmann::ordered_json>> eventi_;
    std::vector<std::filesystem::path> mostrati_;
    std::vector<std::string> indirizzi_;
    std::vector<std::filesystem::path> riavvii_;
    std::vector<bool> uscite_;
};

} // namespace tessaril::test
