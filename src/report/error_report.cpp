// Error reports: the text file a receiver mails back, listing by part the lines
// it still misses, and its recreation from a metafile.
#include <memory>

#include "base/result.h"
#include "base/settings.h"
#include "base/console.h"
#include "base/text_io.h"
#include "base/paths.h"
#include "platform/platform.h"
#include "report/report.h"
#include "report/report_internal.h"
#include "files/files.h"

namespace xavro {
namespace {

std::string name_stem(const std::string& name) {
    const std::size_t dot = name.find_last_of('.');
    return dot == std::string::npos ? name : name.substr(0, dot);
}

// The name in a metafile came from received files: as a file name it keeps
// neither drive nor directory, so the report stays in the output directory.
std::string file_name_part(const std::string& name) {
    std::string rest = name.size() >= 2 && name[1] == ':' ? name.substr(2) : name;
    const std::size_t separator = rest.find_last_of("/\\");
    return separator == std::string::npos ? rest : rest.substr(separator + 1);
}

bool usable_file_name(const std::string& name) {
    return !name.empty() && name != "." && name != ".." && !is_reserved_file_name(name + ".err");
}

// Writes the report's text into `report`, created new at `path`; false
// when it could not be created or a write failed. Whatever stood under that
// name goes first and is never written through: a link left there must not
// carry the report somewhere else.
bool write_report_text(created_file& report, const std::string& path, const std::string& stem, const index_info& info) {
    // Read back as well, for the coded copy behind the check line.
    if (!report.create(path, name_in_use::replaced, new_file_use::update)) return false;
    std::FILE* out = report.get();
    report_fields fields;
    fields.lines_per_part = info.lines_per_part;
    fields.has_long_name = info.long_name != info.name;
    fields.long_name = info.long_name;
    fields.length = static_cast<long>(info.length);
    put_report_head(out, to_upper(stem), to_upper(info.name), fields);
    write_missing_list(out, info);
    put_report_tail(out, info.timestamp);
    if (settings.termination_string) {
        put_text(out, *settings.termination_string);
        put_line_end(out);
    }
    return std::fflush(out) == 0 && !std::ferror(out);
}

}  // namespace

void write_missing_list(std::FILE* stream, const index_info& info) {
    std::uint32_t current_part = 0;
    int on_line = 0;
    // Without lines per part no line can be missing: the list is empty.
    if (info.lines_per_part == 0) return put_list_end(stream);
    for (auto run = next_missing_run(info, 0); run; run = next_missing_run(info, run->second)) {
        for (std::uint32_t g = run->first; g < run->second; ++g) {
            const std::uint32_t part = g / info.lines_per_part + 1;
            if (part != current_part) {
                if (current_part != 0) {
                    put_list_end(stream);
                    on_line = 0;
                }
                put_list_part(stream, part);
                current_part = part;
            }
            put_list_number(stream, static_cast<unsigned>(g % info.lines_per_part), on_line);
        }
    }
    put_list_end(stream);
}

result_code write_error_report(index_info& info, const std::optional<std::string>& job_name) {
    const std::string stem = name_stem(info.name);
    const std::string base = join_path(settings.output_dir, job_name ? *job_name : file_name_part(stem));

    const std::string report_path = base + ".err";
    created_file draft;
    // A cut-off or unprotected report would still be read by the sender, and
    // ask for too few lines or be refused: better none at all.
    if (!write_report_text(draft, base + unfinished_report_ext, stem, info) ||
        protect_text_crc(draft.get(), draft.path(), "XA", "00\n") != result_code::ok ||
        draft.place(report_path, 0) != placing::placed || !draft.close()) {
        say("\aCan't write error report '%s'.\n", report_path.c_str());
        return result_code::write_failed;
    }
    return result_code::ok;
}

result_code recreate_error_report(const std::string& typed_path, index_info& info) {
    say("\n-----------------------\nRecreating error report\n-----------------------\n\n");
    const std::string metafile_path = find_file_any_case(typed_path);
    {
        file_handle metafile(open_for_reading(metafile_path));
        if (!metafile) {
            say("\a\n'%s': Can't open. Break.\n", metafile_path.c_str());
            return result_code::cannot_open;
        }
        if (!read_index_info(metafile.get(), info)) {
            say("\aInvalid index info.\n");
            return result_code::invalid;
        }
    }
    // A name that gives no file name of its own: the report is named after
    // the metafile instead.
    std::optional<std::string> job_name;
    if (!usable_file_name(file_name_part(name_stem(info.name))) || has_control_characters(info.name))
        job_name = split_path(typed_path).name;
    if (write_error_report(info, job_name) != result_code::ok) return result_code::write_failed;
    say("Error report has been recreated from '%s'.\n", metafile_path.c_str());
    return result_code::ok;
}

}  // namespace xavro
