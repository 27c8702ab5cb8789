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
#include "recovery/recovery_use.h"

namespace xavro {
namespace {

// A metafile of an earlier run with a correction file beside it: the
// correction answers the report that run made from the parts at hand, so
// it goes first, and the parts are read again only for lines still missing
// after it (parts fetched again meanwhile). Once it completes the file,
// reading every part that missed a line would have given nothing, and the
// intermediate report for it is never written. A correction that is
// refused keeps its result unless the parts alone complete the file.
// With recovery files beside them the parts go first, as before: a
// correction's lines then replace present lines that the recovery lines
// doubt, and parts read after it would bring the doubtful ones back.
result_code correct_then_reread(const std::string& correction_path, const std::string& metafile_path, index_info& info,
                                overwrite_queries& queries) {
    const result_code corrected = apply_corrections(correction_path, source_kind::correction_files,
                                                    correction_messages::without_failure_summary, info, queries);
    switch (corrected) {
    case result_code::correction_incomplete:
    case result_code::cannot_open:
    case result_code::invalid:
    case result_code::size_differs:
    case result_code::no_crc_line:
    case result_code::timestamps_differ:
        break;
    default:
        return corrected;
    }
    const result_code reread = apply_corrections(metafile_path, source_kind::encoded_files,
                                                 correction_messages::without_banner, info, queries);
    if (reread == result_code::correction_incomplete && corrected != result_code::correction_incomplete)
        return corrected;
    return reread;
}

}  // namespace

result_code run_automagic(const std::string& input_name, index_info& info, overwrite_queries& queries) {
    const path_parts parts = split_path(input_name);
    const std::string stem = parts.drive + parts.dir + parts.name;
    // The sender names its correction file after the short name (lower case,
    // 8.3), whatever the receiver types: "xavro README" must find readme.cor.
    std::string short_name = parts.name, short_ext = parts.ext;
    reduce_short_name(short_name, short_ext);
    const file_lookup correction = look_up_file(parts.drive + parts.dir + short_name + ".cor");
    const std::string& correction_path = correction.path;
    const bool correction_follows = correction.found;

    result_code result = decode_parts(input_name, correction_follows, info, queries);
    const auto recovery_files_beside = [&] {
        const std::string dir = parts.drive + parts.dir;
        return recovery_files_present(dir, parts.name) ||
               (short_name != parts.name && recovery_files_present(dir, short_name));
    };
    if (result == result_code::metafile_exists && correction_follows && !recovery_files_beside())
        return correct_then_reread(correction_path, stem + ".xmf", info, queries);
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
