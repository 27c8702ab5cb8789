// The correction-file format's writer against its reader and against the
// CRC line's own check, which reads the file back.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "base/settings.h"
#include "base/text_io.h"
#include "code/code.h"
#include "files/files.h"
#include "report/correction_format.h"
#include "support/test_support.h"

namespace xavro {
namespace {

// Writes a small correction file with the format's writer, checks its text and CRC line, then
// reads it again through the block reader and expects the same records. Both sides become lists of
// part, line and 62 bytes, which are compared whole, so a lost, extra or reordered record shows.
// The writer's order is head, part line, records, end; the reading loop looks for the file's own
// line, takes its fields, and hands each later line to the correction reader. Each round uses
// another line end style, set in the global settings before writing.
struct placed {
    long part;
    unsigned long line;
    std::string bytes;
    bool operator==(const placed&) const = default;
};

TEST(CorrectionFormat, WhatTheWriterWritesTheReaderAndTheCrcLineTake) {
    const struct {
        const char* what;
        line_end_style line_end;
        const char* termination;
    } runs[] = {
        {"CR LF", line_end_style::cr_lf, nullptr},
        {"lone CR (-p) and a termination line", line_end_style::lone_cr, "/EX"},
    };
    for (const auto& run : runs) {
        SCOPED_TRACE(run.what);
        reset_settings();
        start_up_settings().line_end = run.line_end;
        if (run.termination) start_up_settings().termination_string = run.termination;
        testing::scratch_dir dir;
        const std::string path = dir / "readme.cor";

        // Part 10 first (its part line in lower case), then part 11.
        std::vector<placed> written;
        const std::string source = testing::random_bytes(62 * 3, 5);
        std::FILE* file = open_path(path, "wb");
        ASSERT_NE(file, nullptr);
        correction_writer writer{file};
        put_correction_head(writer, make_correction_head("readme.txt", 20000, 0x28, 0x5D8153C0));
        const struct { std::uint32_t part, line; } records[] = {{10, 5}, {10, 7}, {11, 0}};
        std::uint32_t part = 0;
        for (std::size_t i = 0; i < 3; ++i) {
            if (records[i].part != part) put_correction_part(writer, part = records[i].part);
            const auto* bytes = reinterpret_cast<const std::uint8_t*>(source.data()) + 62 * i;
            put_correction_record(writer, records[i].line, bytes);
            written.push_back({static_cast<long>(records[i].part), records[i].line, source.substr(62 * i, 62)});
        }
        ASSERT_TRUE(put_correction_end(writer));
        const long counted = writer.count;
        ASSERT_EQ(std::fclose(file), 0);

        const std::string text = testing::read_file(path);
        // The part number is in hexadecimal, 10 as `0a` and 11 as `0B`; the search is
        // case-sensitive, so it checks the letter case as well.
        EXPECT_NE(text.find(" P0a:"), std::string::npos);
        EXPECT_NE(text.find(" P0B:"), std::string::npos);
        // Every line end counts as two, whatever the run writes.
        std::size_t lines = 0;
        for (const char c : text) lines += c == '\r';
        // With CR LF the file already has two bytes per line end. With lone CR one is added for
        // each, so both runs expect the same relation: the count is one less than that size.
        EXPECT_EQ(counted, static_cast<long>(text.size() + (run.line_end == line_end_style::lone_cr ? lines : 0) - 1));
        EXPECT_EQ(text_file_crc(path, correction_region_start, correction_region_end, crc_use::verify),
                  result_code::ok);

        file = open_path(path, "rb");
        block_line_reader lines_read;
        start_block_reading(lines_read, file);
        char piece[96];
        bool own_line_seen = false;
        correction_reader reader;
        std::vector<placed> read;
        while (read_block_line(lines_read, piece, 80) && !lines_read.ended) {
            char* line = piece;
            if (!own_line_seen) {
                // Until the file's own line has been seen, lines with another beginning are passed
                // over.
                if (std::strncmp(line, correction_line_prefix, std::strlen(correction_line_prefix)) != 0) continue;
                own_line_seen = true;
                const correction_fields fields = parse_correction_line(line);
                EXPECT_EQ(fields.name, "README.TXT");
                EXPECT_EQ(fields.length, 20000);
                EXPECT_EQ(fields.lines_per_part, 0x28);
                EXPECT_EQ(fields.timestamp, 0x5D8153C0u);
                continue;
            }
            const correction_reader::step step = reader.take(line);
            if (step == correction_reader::step::end) break;
            if (step != correction_reader::step::coded_line) continue;
            std::uint8_t bytes[line_bytes];
            unpack_bytes(line, bytes);
            read.push_back({reader.part, reader.line_number, std::string(reinterpret_cast<char*>(bytes), line_bytes)});
        }
        std::fclose(file);
        EXPECT_EQ(read, written);
    }
    reset_settings();
}

}  // namespace
}  // namespace xavro
