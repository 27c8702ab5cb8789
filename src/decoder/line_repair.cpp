// Rebuilding a line that lost, gained or changed one character in transfer.
//
// Every coded and header-type line ends in a 15-bit line check over its first
// 67 characters. A single fault is found by trial: every change, loss or
// addition that fits the line's length is tried, from the end of the line
// towards its start and with the candidates in code order, and the first
// trial line whose line check and own inner check both hold is taken.
#include <array>
#include <cstdint>
#include <cstring>

#include "cli/cli.h"
#include "code/code.h"
#include "decoder/decoder_internal.h"

namespace xavro {
namespace {

constexpr int trial_length = line_chars + 1;  // 69 characters and the line feed
constexpr int last_checked_column = 66;       // the line check covers 66 … 0

enum class fault_kind { lost, changed, added };

// Header-type lines carry blanks, which are no code characters, and never
// the code's last character 0xFC: header mode tries the blank in its place.
const std::array<std::uint8_t, 216>& candidates(repair_mode mode) {
    static const std::array<std::uint8_t, 216> header_candidates = [] {
        std::array<std::uint8_t, 216> list = code_table;
        list[215] = ' ';
        return list;
    }();
    return mode == repair_mode::header ? header_candidates : code_table;
}

bool inner_check_holds(char* trial, repair_mode mode) {
    if (mode == repair_mode::header) return header_check(trial, false);
    return compute_data_check(trial) == unpack_trailer(trial).data_check;
}

// The line check of the trial line over columns p … 0, continuing from the
// register over columns 66 … p + 1.
unsigned line_check_from(std::uint16_t running, const char* trial, int p) {
    for (int column = p; column >= 0; --column)
        running = crc_step(running, static_cast<std::uint8_t>(trial[column]));
    return running & 0x7FFFu;
}

bool search_added(const char* line, repair_mode mode, char* repaired) {
    char trial[trial_length + 1];
    unsigned expected = 0;
    // Removing the character after position p, so columns 67 … 0 in turn.
    for (int p = last_checked_column; p >= -1; --p) {
        std::memcpy(trial, line, static_cast<std::size_t>(p + 1));
        std::memcpy(trial + p + 1, line + p + 2, static_cast<std::size_t>(trial_length - (p + 1)));
        trial[trial_length] = '\0';
        if (p == last_checked_column) expected = unpack_line_check(trial);
        if (line_check_from(0, trial, last_checked_column) != expected) continue;
        if (!inner_check_holds(trial, mode)) continue;
        std::memcpy(repaired, trial, trial_length + 1);
        return true;
    }
    return false;
}

bool search_lost_or_changed(const char* line, fault_kind kind, repair_mode mode, char* repaired) {
    const auto& candidate_list = candidates(mode);
    char trial[trial_length + 1];
    if (kind == fault_kind::changed) std::memcpy(trial, line, trial_length);
    trial[trial_length] = '\0';
    unsigned expected = 0;
    std::uint16_t running = 0;
    for (int p = last_checked_column; p >= 0; --p) {
        if (kind == fault_kind::lost) {
            // The open place at p; the characters from p on move one column up.
            std::memcpy(trial, line, static_cast<std::size_t>(p));
            std::memcpy(trial + p + 1, line + p, static_cast<std::size_t>(trial_length - 1 - p));
        } else if (p < last_checked_column) {
            trial[p + 1] = line[p + 1];
        }
        if (p == last_checked_column)
            expected = unpack_line_check(trial);
        else
            running = crc_step(running, static_cast<std::uint8_t>(trial[p + 1]));
        for (const std::uint8_t candidate : candidate_list) {
            trial[p] = static_cast<char>(candidate);
            if (line_check_from(running, trial, p) != expected) continue;
            if (!inner_check_holds(trial, mode)) continue;
            std::memcpy(repaired, trial, trial_length + 1);
            return true;
        }
    }
    return false;
}

}  // namespace

bool search_single_fault(const char* line, std::size_t length, repair_mode mode, char* repaired) {
    switch (length) {
        case trial_length - 1: return search_lost_or_changed(line, fault_kind::lost, mode, repaired);
        case trial_length: return search_lost_or_changed(line, fault_kind::changed, mode, repaired);
        case trial_length + 1: return search_added(line, mode, repaired);
        default: return false;
    }
}

bool repair_line(char* line, repair_mode mode) {
    const std::size_t length = std::strlen(line);
    if (length < trial_length - 1 || length > trial_length + 1) return false;
    // A full search takes a moment; whatever the console holds shows first.
    flush_console();
    char repaired[trial_length + 1];
    if (!search_single_fault(line, length, mode, repaired)) return false;
    std::memcpy(line, repaired, trial_length + 1);
    return true;
}

}  // namespace xavro
