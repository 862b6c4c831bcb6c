#pragma once
// The faults a test asks of the simulated tool, from "script.json" in its state folder: an object whose
// key "*" applies to every verb and whose key named after a verb applies to that verb, its values winning
// over those of "*". No file: a well-behaved tool. A key the tool does not know is refused, so a typo in a
// test cannot pass for a working fault.
//
//   banner            text printed first, before anything else ("garbage" ahead of the menu)
//   invalid_utf8      true: bytes that are not UTF-8 (FF C3) go out with the banner
//   hang              "before_menu" | "after_opening" | "after_done": stops there and waits to be killed
//                     (a plain verb stops at "before_menu" before it reads anything)
//   exit_code         fails with this exit code, printing "Error: …", at `fail_at`
//   fail_at           "before_menu" | "after_opening" (normal) | "after_done" | "progress" (upgrade_fw,
//                     at `stop_at_percent`, instead of waiting there)
//   done_before_menu  true: "Done." goes out before the menu
//   split_menu_ms     the prompt goes out alone, the port lines this many milliseconds later
//   menu_extra        lines added to the menu after the ports (choosing one is an invalid choice)
//   menu_colour       true: each choice number wrapped in a colour escape sequence
//   busy              true: the chosen port is reported busy, as if another process held it
//   old_firmware      true: the instrument stays silent, as one whose firmware is too old to answer
//   percent_steps     upgrade_fw's progress values, in order (normally 0, 25, 50, 75, 100)
//   step_ms           pause after each progress value
//   step_wait         true: after each progress value upgrade_fw waits until the file "reported" in its
//                     state folder holds that value or a higher one (no file: 0); a test writes there each
//                     value the program reports, so no value goes by unseen however slow the machine
//   stop_at_percent   upgrade_fw's progress stops at this value and the tool waits to be killed
//   fail_after_100    upgrade_fw reaches 100 % and then fails with this exit code
//   next_fw_version   the instrument's version after a flash (normally the last number one higher)
//   flash_unplugs     true: after a flash the unit stays off the bus (not listed) instead of coming back
//                     in normal mode, so a test sees it gone and brings it back itself (or never)
//   absent_ms         after a flash the unit is off the bus this long before it comes back in normal
//                     mode, as a unit restarting (normally 2000; 0: back at once, never seen gone)
//   returns_as        after a flash another unit comes back: this normal-mode serial (24 hex digits)
//   download_bytes    download_all_setlists writes this many bytes (cut, or padded with zeros)
//   describe_count    describe_setlist lists this many entries (the file's first ones, then 1s)
//   describe_crlf     describe_setlist ends its lines with CR LF
//   describe_on_stderr  describe_setlist prints on standard error
//   describe_no_name  describe_setlist prints no "Setlist name:" line
//   rename_ignore     rename_setlist says "Renamed" and changes nothing
//   rename_zero_fill  rename_setlist zeroes the rest of the name slot (normally the old tail stays, so a
//                     program that does not clear it is caught)
//   replace_ignore    replace_setlist says "Replaced" and changes nothing
//   upload_entry      [list, entry, number]: after an upload the instrument holds this number there instead
//   upload_name       [list, name]: after an upload the instrument holds this name for that list instead

#include "tessaril-core/result.h"

#include <array>
#include <filesystem>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace tessaril::vorne_finta {

struct Copione {
    std::string banner;
    bool invalid_utf8 = false;
    std::string hang;
    std::optional<int> exit_code;
    std::string fail_at = "after_opening";
    bool done_before_menu = false;
    unsigned split_menu_ms = 0;
    std::vector<std::string> menu_extra;
    bool menu_colour = false;
    bool busy = false;
    bool old_firmware = false;
    std::vector<unsigned> percent_steps = {0, 25, 50, 75, 100};
    unsigned step_ms = 0;
    bool step_wait = false;
    std::optional<unsigned> stop_at_percent;
    std::optional<int> fail_after_100;
    std::string next_fw_version;
    bool flash_unplugs = false;
    unsigned absent_ms = 2000;
    std::string returns_as;
    std::optional<std::size_t> download_bytes;
    std::optional<std::size_t> describe_count;
    bool describe_crlf = false;
    bool describe_on_stderr = false;
    bool describe_no_name = false;
    bool rename_ignore = false;
    bool rename_zero_fill = false;
    bool replace_ignore = false;
    std::optional<std::array<unsigned, 3>> upload_entry;
    std::optional<std::pair<unsigned, std::string>> upload_name;
};

// The faults for `verbo`; a missing file gives the defaults.
Result<Copione, std::string> leggi_copione(const std::filesystem::path& file, const std::string& verbo);

} // namespace tessaril::vorne_finta
