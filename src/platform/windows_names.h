// File names between the program and Windows: the program holds every name
// as UTF-8 bytes, as on other systems, and Windows takes and gives them in
// wide characters; shared by the Windows sources of the platform layer only.
#pragma once

#include <string>

namespace xavro {

// The name for the wide (W) calls. A name that is not UTF-8 (written in a
// code page by an older sender, or taken from an older part) is read in the
// ANSI code page, as the ANSI calls did, so that it still names a file.
std::wstring wide_name(const std::string& name);

// A name the system gives back, as UTF-8.
std::string utf8_name(const wchar_t* name);

}  // namespace xavro
