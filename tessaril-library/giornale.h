#pragma once
// The write journal: every write to the instrument is recorded step by step in a small text file of the
// unit's library, flushed to the storage device after every record, so that a write that stopped halfway
// (cable pulled, program killed) can be found afterwards and told apart slot by slot.
//
//   tessaril-journal 1
//   instrument <unit folder>
//   started <seconds>
//   backup <safety copy id>
//   planned <count>
//   plan 003 <64 hex>     every planned slot with the fingerprint of the program's content, all flushed
//                         before the first slot is sent (journals of older versions have none)
//   sent 003 <64 hex>     before the slot is written: the fingerprint of the program's content
//   ok 003 <counter>      written and read back identical, with the save counter the read-back saw
//                         (journals written before the counter was recorded have "ok 003")
//   skip 003 | fail 003 <text>
//   finished <seconds>    only when the write ended normally
//   rinuncia 003          appended to a write that stopped: the user gave up the change it had still to
//                         make to the slot, which stays in doubt if it was; "rinuncia" alone: the write is
//                         over as a whole, the instrument having been read since (or being another board)
//
// Readers pass over keys they do not know and slots past 499.

#include "tessaril-core/result.h"
#include "tessaril-core/slot.h"
#include "tessaril-library/atomic.h"
#include "tessaril-library/oggetti.h"
#include "tessaril-library/orologio.h"

#include <boost/container/flat_map.hpp>
#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace tessaril::snapshot {
class Libreria;
}

namespace tessaril::giornale {

using atomic::IoError;

// The journal folder of a unit's library folder.
std::filesystem::path cartella(const std::filesystem::path& base);

// An open journal. Records are appended in the order the events happen; each call returns only once its
// record is on the storage device.
class Giornale {
  public:
    // Creates a new journal named after the current second (never an existing file: a name already
    // taken gets "-2", "-3"... before ".txt") and writes its header.
    static Result<Giornale, IoError> apri(const snapshot::Libreria& libreria, std::string_view backup_id,
                                          std::uint64_t planned);

    Giornale(Giornale&& other) noexcept;
    Giornale& operator=(Giornale&&) = delete;
    Giornale(const Giornale&) = delete;
    Giornale& operator=(const Giornale&) = delete;
    // Closes the file; a journal dropped without `concludi` stays unfinished.
    ~Giornale();

    // "plan": every slot the write is about to write, with the fingerprint of its program, in one record
    // block; the programs themselves are in the object store already.
    Result<void, IoError> pianifica(const std::map<slot::Slot, oggetti::ObjectId>& piano);
    // "sent": before the slot is written.
    Result<void, IoError> in_invio(slot::Slot slot, const oggetti::ObjectId& id);
    // "ok": written and read back identical, with the save counter the read-back saw.
    Result<void, IoError> confermato(slot::Slot slot, std::uint32_t contatore);
    // "skip": the slot already held the program.
    Result<void, IoError> saltato(slot::Slot slot);
    // "fail": the slot failed; line feeds in the text become blanks.
    Result<void, IoError> fallito(slot::Slot slot, std::string_view perche);
    // "finished", then the file is closed whatever the outcome.
    Result<void, IoError> concludi() &&;

    const std::filesystem::path& path() const { return path_; }
    const std::string& backup_id() const { return backup_id_; }
    std::uint64_t planned() const { return planned_; }

  private:
    Giornale(std::filesystem::path path, std::string backup_id, std::uint64_t planned, int fd);

    Result<void, IoError> aggiungi(std::string riga);

    std::filesystem::path path_;
    std::string backup_id_;
    std::uint64_t planned_;
    int fd_;
    // The file's length up to its last whole record.
    std::uint64_t intero_ = 0;
    // A record was cut short and could not be taken back: nothing more may be appended behind it.
    bool spezzato_ = false;
};

// A journal of a write that did not finish, read back.
struct Ripresa {
    std::filesystem::path path;
    std::string instrument;
    std::string backup_id;
    orologio::Istante started = 0;
    std::uint64_t planned = 0;
    std::set<slot::Slot> ok;
    std::set<slot::Slot> skipped;
    // Sent and then neither confirmed, skipped nor failed: the slots in doubt.
    std::set<slot::Slot> sent;
    std::map<slot::Slot, std::string> failed;
    // The planned slots with the fingerprints of their programs; empty in journals of older versions.
    std::map<slot::Slot, oggetti::ObjectId> piano;
    // The slots whose change still to make the user gave up, and whether the write is over as a whole.
    std::set<slot::Slot> rinunciate;
    bool rinunciata = false;

    // The planned slots the write neither confirmed nor skipped, with the programs it meant to put there:
    // those in doubt, those that failed and those it never reached, less those the user gave up. None
    // when the journal does not hold its whole plan.
    std::optional<std::map<slot::Slot, oggetti::ObjectId>> da_riprendere() const;

    // It planned slots and confirmed or skipped every one: only the "finished" record is missing.
    bool compiuta() const;

    // The user gave up all it had still to make.
    bool abbandonata() const;

    // The slots of [primo, ultimo] that must be written again, ascending: those in doubt, those that
    // failed and those the write never reached.
    std::vector<slot::Slot> da_rifare(slot::Slot primo, slot::Slot ultimo) const;

    // How many of the slots the write planned are still to redo: the planned count less the slots it
    // confirmed or skipped. Slots it never planned do not count.
    std::uint64_t ancora_da_rifare() const;

    // `started` as DD-MM-YYYY HH:MM, UTC.
    std::string leggibile() const;
};

// What journals say of one slot this program wrote to, so that its own saves are not taken for someone
// else's.
struct Scritta {
    // The fingerprint of the program last sent to the slot, while no "ok" has confirmed it since: its
    // save may have taken effect although the write failed or stopped there.
    std::optional<oggetti::ObjectId> in_dubbio;
    // The last "ok": the save counter its read-back saw, none in journals that did not record it.
    bool confermata = false;
    std::optional<std::uint32_t> contatore;
    // The program that last "ok" confirmed: the fingerprint its journal sent the slot before it; none when
    // that journal names none.
    std::optional<oggetti::ObjectId> confermato_id;
    // The last "sent" was settled without a save seen: the slot was found holding it ("skip"), or the
    // write was closed as a whole ("rinuncia" alone) because the instrument was read since, or is another.
    bool risolta = false;

    // Whether a slot holding the program `id` with the save counter `ora` is as this program's writes
    // left it: nothing saved on it since the last confirmed write (a journal without the counter cannot
    // tell, and trusts the write), or it holds what was last sent and never confirmed.
    bool nostra(const oggetti::ObjectId& id, std::uint32_t ora) const;

    // A save was sent and never seen again: the slot may hold what was sent or what was there before.
    bool aperta() const { return in_dubbio && !risolta; }

    // What holds once the later `poi` has followed.
    void seguita_da(const Scritta& poi);

    bool operator==(const Scritta&) const = default;
};

// One journal's text read back: none when it is not a journal (another first line, or empty).
struct Lettura {
    Ripresa ripresa;
    bool finished = false;
    // By slot, ascending, in one block: listings walk those of every journal.
    boost::container::flat_map<slot::Slot, Scritta> scritte;
};
std::optional<Lettura> leggi(std::string_view testo);

// The writes of this unit that stopped halfway, newest first. A journal stops being reported once a
// later write of the unit has finished (or confirmed every slot it planned), or once the user gave up
// all it had still to make; its file stays.
std::vector<Ripresa> interrotti(const snapshot::Libreria& libreria);

// Appends to the journal of a write that stopped that the user gave up the changes it had still to make
// to `slot` (none: that the write is over as a whole), after its last whole record: a restart no longer
// brings them back.
Result<void, IoError> rinuncia(const std::filesystem::path& giornale,
                               const std::optional<std::set<slot::Slot>>& slot);

// What the journals started at or after `dopo`, and those whose safety copy is the snapshot `backup`
// (whatever the clock read when either was made), finished or not, say of each slot they name, the later
// journal's records following the earlier's.
std::map<slot::Slot, Scritta> scritte_dopo(const snapshot::Libreria& libreria, orologio::Istante dopo,
                                           std::string_view backup = {});

} // namespace tessaril::giornale
