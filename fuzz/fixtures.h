// Fixed files that several targets set up beside the fuzz input: the sample
// file's metafile and its error report.
#pragma once

#include <string>

#include "report/report.h"
#include "correction/correction.h"

namespace xavro::fuzz {

// The metafile record of the sample file with a few lines missing, as a
// decoding of damaged parts leaves it.
index_info sample_missing_info();

// Writes `name` as the sample file's metafile: its bytes with the missing
// lines zeroed, and the index info behind them.
void write_sample_metafile(const std::string& name);

// Writes the error report of that metafile as `stem` + ".err".
void write_sample_report(const std::string& stem);

}  // namespace xavro::fuzz
