#pragma once
// Program files dropped on the window become programs of the folder map, ready to be dragged onto the
// instrument's slots. A file from outside the user folder is first copied into its "Imports" folder, so
// the user keeps a copy of what the pane shows.

#include "tessaril-app/funzioni/cartella/sfoglia.h"
#include "tessaril-app/stato/stato.h"

#include <string>
#include <vector>

namespace tessaril::importa {

// Adds the valid program files among `percorsi` to the folder map, after the highest number in it, and
// answers the whole map. Every problem with a single path only counts it as skipped: another extension,
// anything but a regular file holding one valid record. Nothing is ever replaced in "Imports": a name
// that is taken gives "{stem} ({n}).tessaril". Whether a file lies in the user folder, and is read where
// it is, is judged with the links of both resolved. A file whose name holds a control character or a
// text-direction mark is read where it is, never copied. The answer's sub-folders are those of the folder
// last opened, counted again (none when no folder was opened); its way up and breadcrumbs stay empty.
sfoglia::Locale importa_file(stato::Stato& stato, const std::vector<std::string>& percorsi);

} // namespace tessaril::importa
