// The decoder's status table: one row rewritten in place as parts and lines
// go by, so that the user sees progress during long repairs.
#include "base/settings.h"
#include "base/console.h"
#include "decoder/decoder.h"

namespace xavro {

void show_status_row(const std::string& display_name, int part, int parts, long corrupted,
                     long rebuilt, const char* status) {
    if (settings.console_redirected) return;
    say("%-12s %3d %3d %6ld  %6ld   %-30s\r", display_name.c_str(), part, parts, corrupted, rebuilt,
        status);
    flush_console();
}

}  // namespace xavro
