#pragma once
// An application handle for tests: a resource folder of the test's choosing, and every event kept.

#include "tessaril-app/stato/applicazione.h"

#include <nlohmann/json.hpp>

#include <filesystem>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

namespace tessaril::test {

class AppFinta : public applicazione::App {
  public:
    explicit AppFinta(std::filesystem::path risorse = {}) : risorse_(std::move(risorse)) {}
    std::filesystem::path cartella_risorse() const override { return risorse_; }
    Result<void, std::string> emetti(const std::string& nome, const nlohmann::ordered_json& dati) override {
        std::lock_guard lock(mutex_);
        eventi_.emplace_back(nome, dati);
        return {};
    }

    std::vector<std::pair<std::string, nlohmann::ordered_json>> eventi() const {
        std::lock_guard lock(mutex_);
        return eventi_;
    }

  private:
    std::filesystem::path risorse_;
    mutable std::mutex mutex_;
    std::vector<std::pair<std::string, nlohmann::ordered_json>> eventi_;
};

} // namespace tessaril::test
