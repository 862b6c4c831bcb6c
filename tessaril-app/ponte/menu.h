#pragma once
// The native menu bar as data, and the Undo and Redo items the back end relabels. Custom items do
// nothing by themselves: a click hands the item's id to the page as the event "menu", and the page
// decides what it means. The shell turns this table into its own widgets.

#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace tessaril::menu {

// The name of the event a click on a custom item sends, with the item's id as its payload.
inline constexpr const char* EVENTO = "menu";
// The ids of the two items the back end relabels.
inline constexpr const char* ID_UNDO = "undo";
inline constexpr const char* ID_RIFAI = "rifai";

enum class Tipo { voce, separatore, sottomenu, nascondi, esci };

// One entry of a menu. `nascondi` and `esci` are the platform's own Hide and Quit: they send nothing.
struct Elemento {
    Tipo tipo = Tipo::voce;
    std::string id;
    std::string etichetta;
    std::string acceleratore; // "CmdOrCtrl+Shift+Z" style; empty: none
    bool attiva = true;
    std::vector<Elemento> figli; // the items of a submenu
};

struct Menu {
    std::string titolo;
    std::vector<Elemento> elementi;
};

// The six menus in their order.
const std::vector<Menu>& barra();

// An accelerator split into its parts: "CmdOrCtrl+Shift+Z" is Control (Command on a Mac), Shift and "Z".
struct Tasto {
    bool ctrl = false;
    bool shift = false;
    std::string tasto;

    bool operator==(const Tasto&) const = default;
};
Tasto tasto(const std::string& acceleratore);

// A menu item the shell made, as the back end may change it.
class VoceMenu {
  public:
    virtual ~VoceMenu() = default;
    virtual void imposta(const std::string& etichetta, bool attiva) = 0;
};

// A lock around the optional Undo or Redo item, held only while that item changes.
class Voce {
  public:
    void tieni(VoceMenu& voce);
    void imposta(const std::string& etichetta, bool attiva);

  private:
    std::mutex lock_;
    VoceMenu* voce_ = nullptr;
};

struct VoceUndo : Voce {};
struct VoceRifai : Voce {};

// Labels Undo and Redo with the descriptions of the next steps and enables each exactly when it has one.
void aggiorna_undo(const std::optional<std::string>& descrizione, const std::optional<std::string>& rifai,
                   VoceUndo& voce, VoceRifai& voce_rifai);

} // namespace tessaril::menu
