// Recovery files beside the parts: the whole source folded into recovery
// rows, written as coded lines in files of their own (or after the parts of
// a joined file).
#include <cstring>
#include <vector>

#include "code/code.h"
#include "encoder/encoder_internal.h"
#include "files/files.h"
#include "recovery/recovery_file.h"

namespace xavro {
namespace {

// The source is read again in blocks of whole lines, straight into one
// buffer; each row is folded in once and not kept.
constexpr std::size_t fold_block_lines = 512;

// Folds every line of the source into the encoder and takes the check of
// the whole file on the way; false when the source cannot be read to its
// length.
bool fold_source(std::FILE* source, long length, recovery_encoder& encoder, std::uint32_t& file_crc) {
    // The stream may stand anywhere after the parts were written, and both the row numbers and the
    // check count from the first byte.
    if (std::fseek(source, 0, SEEK_SET) != 0) return false;
    std::vector<std::uint8_t> block(fold_block_lines * recovery_row_bytes);
    std::uint32_t reg = file_crc_start;
    std::uint32_t line = 0;
    long left = length;
    while (left > 0) {
        // The cast keeps both operands of min as long. Only the last block can be shorter than the
        // buffer, so padding never falls between two rows of the source.
        const std::size_t wanted = static_cast<std::size_t>(std::min<long>(left, static_cast<long>(block.size())));
        const std::size_t got = std::fread(block.data(), 1, wanted, source);
        if (got != wanted) return false;
        // The check covers the bytes read and must not take in the zeros added below.
        reg = file_crc_update(reg, block.data(), got);
        // Rounds up to whole rows, then clears the rest of the last one, which may still hold
        // bytes of the previous block. If a row is 62 bytes, a final 100 bytes make 2 rows with 24
        // zeros.
        const std::size_t rows = (got + recovery_row_bytes - 1) / recovery_row_bytes;
        std::memset(block.data() + got, 0, rows * recovery_row_bytes - got);
        // The line number runs on across blocks, so each row keeps its position in the whole
        // source.
        for (std::size_t r = 0; r < rows; ++r) add_data_row(encoder, line++, block.data() + r * recovery_row_bytes);
        left -= static_cast<long>(got);
    }
    finish_recovery_encoder(encoder);
    file_crc = file_crc_final(reg);
    return true;
}

// Expects a finished encoder and a header whose file number is set. Write errors are not reported
// from here; the caller finds them through the stream's error flag.
void write_recovery_file(std::FILE* out, const recovery_target& target, const recovery_encoder& encoder,
                         const recovery_header& header) {
    write_format_text(out, target.head, target.header_name, header.file, header.files);
    char line[line_chars + 8];
    format_recovery_start_line(line, header);
    write_coded_line(out, line, settings.line_end);
    format_recovery_layout_line(line, header);
    write_coded_line(out, line, settings.line_end);
    format_extended_name_line(line, header.long_name);
    write_coded_line(out, line, settings.line_end);
    // A file's recovery lines (at most 512) are packed and written in one piece.
    const std::uint32_t first = static_cast<std::uint32_t>(header.file - 1) * header.rows_per_file;
    const std::uint32_t rows = rows_in_recovery_file(header, header.file);
    std::vector<std::uint8_t> bytes(static_cast<std::size_t>(rows) * recovery_row_bytes);
    for (std::uint32_t i = 0; i < rows; ++i)
        get_recovery_row(encoder, first + i, bytes.data() + static_cast<std::size_t>(i) * recovery_row_bytes);
    // Each row gets room for its characters and a line end of up to two, with one char to spare.
    // The length that pack_lines returns, not the buffer's size, decides how much is written.
    std::vector<char> text(static_cast<std::size_t>(rows) * (line_chars + 2) + 1);
    std::fwrite(text.data(), 1, pack_lines(bytes.data(), rows, 0, text.data(), settings.line_end), out);
    format_recovery_end_line(line, header);
    write_coded_line(out, line, settings.line_end);
    write_format_text(out, target.foot, target.header_name, header.file, header.files);
    if (settings.termination_string) {
        put_text(out, *settings.termination_string);
        put_line_end(out);
    }
}

// Rounds up as the folding loops do, so that a fold's row count can be compared with this one; a
// length of 0 gives 0 rows.
std::uint32_t data_rows_of(long length) {
    return static_cast<std::uint32_t>((length + recovery_row_bytes - 1) / recovery_row_bytes);
}

}  // namespace

bool start_recovery_fold(recovery_fold& fold, const recovery_target& target) {
    recovery_layout layout;
    // On failure the fold is left as it was, since nothing in it is set before the layout is
    // known.
    if (!choose_recovery_layout(data_rows_of(target.length), target.percent, layout)) return false;
    start_recovery_encoder(fold.encoder, layout);
    fold.crc_register = file_crc_start;
    fold.rows = 0;
    fold.bytes = 0;
    return true;
}

// Every call but the last must bring whole rows. Otherwise padding lands inside the source and the
// row count runs ahead: two calls of half a row each count 2 rows where data_rows_of gives 1, and
// write_recovery_files then turns the fold down.
void fold_source_bytes(recovery_fold& fold, const std::uint8_t* bytes, std::size_t got) {
    fold.crc_register = file_crc_update(fold.crc_register, bytes, got);
    const std::size_t rows = (got + recovery_row_bytes - 1) / recovery_row_bytes;
    for (std::size_t r = 0; r < rows; ++r) add_data_row(fold.encoder, fold.rows++, bytes + r * recovery_row_bytes);
    fold.bytes += static_cast<long>(got);
}

bool refuse_recovery_percent(int percent) {
    if (percent >= 1 && percent <= 100) return false;
    say("\aRecovery lines are given in percent of the data lines, 1 to 100. Break.\n");
    return true;
}

// NOLINTNEXTLINE(readability-function-cognitive-complexity): its steps share the header being written
result_code write_recovery_files(std::FILE* source, const recovery_target& target, std::FILE* joined,
                                 recovery_fold* fold) {
    recovery_header header;
    const std::uint32_t data_rows = data_rows_of(target.length);
    if (!choose_recovery_layout(data_rows, target.percent, header.layout)) return result_code::write_failed;
    header.header_name = target.header_name;
    header.long_name = target.long_name;
    header.length = static_cast<std::uint32_t>(target.length);
    header.lines_per_part = target.lines_per_part;
    header.timestamp = target.timestamp;
    header.rows_per_file = recovery_rows_per_file(header.layout, target.lines_per_part);
    header.files = recovery_file_count(header.layout, header.rows_per_file);

    recovery_encoder read_again;
    const recovery_encoder* folded = &read_again;
    if (fold && fold->bytes == target.length && fold->rows == data_rows) {
        finish_recovery_encoder(fold->encoder);
        folded = &fold->encoder;
        header.file_crc = file_crc_final(fold->crc_register);
    } else {
        start_recovery_encoder(read_again, header.layout);
        if (!fold_source(source, target.length, read_again, header.file_crc)) {
            say("\a\nRead error. Break.\n");
            return result_code::write_failed;
        }
    }
    const recovery_encoder& encoder = *folded;

    const std::string stem = target.out_dir + target.short_name;
    // A recovery file cut short by a full disk goes with its owner. Its
    // buffer holds a whole file (at most 512 recovery lines and a few more),
    // which then goes out in one write.
    constexpr stream_buffering whole_file{true, 65536};
    output_file output;
    const file_identity read = identity_of_open_file(source);
    for (header.file = 1; header.file <= header.files; ++header.file) {
        std::string path = numbered_name(stem, 'f', static_cast<unsigned>(header.file));
        if (!settings.console_redirected) {
            say("'%s': Writing recovery file %03d of %03d.\r", path.c_str(), header.file, header.files);
            flush_console();
        }
        std::FILE* out = joined;
        if (!out) {
            if (const result_code opened = open_output_file(output, path, read, *target.queries, whole_file);
                opened != result_code::ok)
                return opened;
            out = output.get();
        }
        write_recovery_file(out, target, encoder, header);
        if (std::ferror(out)) return write_failed();
        if (joined) {
            if (target.foot.empty()) {
                put_line_end(out);
                put_line_end(out);
            }
        } else if (!finish_output_file(output)) {
            return write_failed();
        }
    }
    say("%s%lu recovery lines for %lu data lines (%s %d) %s '%s'", settings.console_redirected ? "" : "\n",
        static_cast<unsigned long>(recovery_row_count(header.layout)), static_cast<unsigned long>(data_rows),
        target.alone ? "-fo" : "-fec", target.percent, joined ? "joined after the parts, as" : "written to",
        numbered_name(stem, 'f', 1).c_str());
    if (header.files > 1)
        say(" through '%s' (%d files)", numbered_name(stem, 'f', static_cast<unsigned>(header.files)).c_str(),
            header.files);
    say(".\n");
    return result_code::ok;
}

}  // namespace xavro
