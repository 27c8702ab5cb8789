/*
 * Gives callers one table that pairs each target's name with its entry function, so the whole set
 * can be walked in a loop.
 */
#include "targets.h"

namespace xavro::fuzz {

const target_entry* all_targets(std::size_t& count) {
    // The table is static, so the returned pointer stays valid after the call; the caller owns
    // nothing.
    static constexpr target_entry targets[] = {
        {"text_crc", run_text_crc},
        {"options", run_options},
        {"format", run_format},
        {"index_info", run_index_info},
        {"join", run_join},
        {"encoder_report", run_encoder_report},
        {"correction", run_correction},
        {"correction_parts", run_correction_parts},
        {"repair", run_repair},
        {"repair_packed", run_repair_packed},
        {"decode", run_decode},
        {"decode_packed", run_decode_packed},
        {"extract", run_extract},
        {"transcoding", run_transcoding},
        {"mime_reader", run_mime_reader},
    };
    count = sizeof targets / sizeof targets[0];
    return targets;
}

}  // namespace xavro::fuzz
