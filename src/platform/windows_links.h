// Links at a name on Windows, also those the system shows as the file they
// lead to (Wine's view of a Unix symbolic link); shared by the Windows
// sources of the platform layer only.
#pragma once

#include <windows.h>

#include <string>

namespace xavro {

// True when `handle`, opened by `path`, is a file that lies under another
// name: what stood at the name was a link, although it may not look like one.
bool opened_elsewhere(HANDLE handle, const std::string& path);

// The same for what `path` opens, without following a reparse point; false
// when nothing opens.
bool leads_elsewhere(const std::string& path);

// A new, empty file created beside `path` and renamed over the name in one
// step: whatever stood there, a link above all, is replaced, and what a link
// led to is neither followed nor touched. The new file's handle, open for
// writing, or INVALID_HANDLE_VALUE (nothing changed).
HANDLE replace_by_rename(const std::string& path);

}  // namespace xavro
