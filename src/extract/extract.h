// The extractor: encoded parts, error reports, correction files and info
// files found in a captured mailbox log, each written under its own name.
#pragma once

#include <optional>
#include <string>

#include "base/result.h"
#include "files/files.h"

namespace xavro {

// Writes the files found in the log; the queries before they replace others
// go through the run's `queries`. Returns 0 (scanned, also when nothing was
// found), 2 (log cannot be opened) or 10 (the user broke off at an
// overwrite query).
[[nodiscard]] result_code extract_files(const std::string& log_path, const std::optional<std::string>& filter,
                                        overwrite_queries& queries);

}  // namespace xavro
