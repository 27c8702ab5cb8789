// What a receiver normally runs: decode the parts, or, when a metafile of an
// earlier run exists, fill it from the parts at hand; then apply a correction
// file of the same name while lines are still missing.
#include "base/paths.h"
#include "base/result.h"
#include "base/settings.h"
#include "cli/dispatch.h"
#include "correction/correction.h"
#include "decoder/decoder.h"
#include "files/files.h"

namespace xavro {

result_code run_automagic(const std::string& input_name, index_info& info, overwrite_queries& queries) {
    const path_parts parts = split_path(input_name);
    const std::string stem = parts.drive + parts.dir + parts.name;
    // The sender names its correction file after the short name (lower case,
    // 8.3), whatever the receiver types: "xavro README" must find readme.cor.
    std::string short_name = parts.name, short_ext = parts.ext;
    reduce_short_name(short_name, short_ext);
    const std::string correction_path = find_file_any_case(parts.drive + parts.dir + short_name + ".cor");
    const bool correction_follows = !file_missing(correction_path);

    result_code result = decode_parts(input_name, correction_follows, info, queries);
    bool reread = false;
    if (result == result_code::metafile_exists) {
        const result_code reread_result = apply_corrections(
            stem + ".xmf", source_kind::encoded_files,
            correction_follows ? correction_messages::without_failure_summary : correction_messages::all, info,
            queries);
        if (reread_result != result_code::correction_incomplete) return reread_result;
        reread = true;
        result = result_code::decoding_incomplete;
    }
    // A decoding whose report could not be written still left its metafile
    // with the index info: the correction file at hand is applied all the
    // same, and the result tells of the report only if lines stay missing.
    const bool report_failed = result == result_code::write_failed &&
                               !file_missing(join_path(settings.output_dir, short_name + ".xmf"));
    if ((result == result_code::decoding_incomplete || report_failed) && correction_follows) {
        return apply_corrections(correction_path, source_kind::correction_files,
                                 reread ? correction_messages::without_banner : correction_messages::all, info,
                                 queries);
    }
    return result;
}

}  // namespace xavro
