// The line repair's search as the line format defines it: positions from 66
// down to 0 (a removed character: columns 67 down to 0), at each position
// every candidate in code order, each trial's line check continued one CRC
// step at a time from the register over the columns above the position. The
// tests hold the product's search to it, and the benchmarks time it.
#pragma once

#include <array>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "code/code.h"

namespace xavro::plain_search {

constexpr int trial_length = line_chars + 1;
constexpr int last_checked_column = 66;

enum class fault_kind { lost, changed };

inline const std::array<std::uint8_t, 216>& candidates(repair_mode mode) {
    static const std::array<std::uint8_t, 216> header_candidates = [] {
        std::array<std::uint8_t, 216> list = code_table;
        list[215] = ' ';
        return list;
    }();
    return mode == repair_mode::header ? header_candidates : code_table;
}

inline bool inner_check_holds(char* trial, repair_mode mode) {
    if (mode == repair_mode::header) return header_check_holds(trial);
    return compute_data_check(trial) == unpack_trailer(trial).data_check;
}

inline unsigned line_check_from(std::uint16_t running, const char* trial, int p) {
    for (int column = p; column >= 0; --column) running = crc_step(running, static_cast<std::uint8_t>(trial[column]));
    return running & 0x7FFFu;
}

inline bool search_added(const char* line, repair_mode mode, char* repaired) {
    char trial[trial_length + 1];
    unsigned expected = 0;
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

inline bool search_lost_or_changed(const char* line, fault_kind kind, repair_mode mode, char* repaired) {
    const auto& candidate_list = candidates(mode);
    char trial[trial_length + 1];
    if (kind == fault_kind::changed) std::memcpy(trial, line, trial_length);
    trial[trial_length] = '\0';
    unsigned expected = 0;
    std::uint16_t running = 0;
    for (int p = last_checked_column; p >= 0; --p) {
        if (kind == fault_kind::lost) {
            std::memcpy(trial, line, static_cast<std::size_t>(p));
            std::memcpy(trial + p + 1, line + p, static_cast<std::size_t>(trial_length - 1 - p));
        } else if (p < last_checked_column) {
            trial[p + 1] = line[p + 1];
        }
        if (p == last_checked_column) expected = unpack_line_check(trial);
        else running = crc_step(running, static_cast<std::uint8_t>(trial[p + 1]));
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

// A data line whose columns 0 … 66 arrived as sent and whose one fault lies
// in the line check's own two characters: every change, loss or addition
// there, each candidate in code order, taken when both checks hold.
inline bool search_check_columns(const char* line, std::size_t length, char* repaired) {
    if (length == 0) return false;
    const std::size_t end = length - 1;
    if (end < 68 || end > 70 || std::memchr(line, '\n', 67)) return false;
    const std::string tail(line + 67, end - 67);
    std::vector<std::string> trials;
    if (tail.size() == 3)
        for (std::size_t removed = 3; removed-- > 0;) trials.push_back(std::string(tail).erase(removed, 1));
    for (std::size_t at = 2; at-- > 0;) {
        for (const std::uint8_t candidate : code_table) {
            std::string trial = tail;
            if (tail.size() == 2) trial[at] = static_cast<char>(candidate);
            else if (tail.size() == 1)
                trial.insert(at > trial.size() ? trial.size() : at, 1, static_cast<char>(candidate));
            else continue;
            trials.push_back(trial);
        }
    }
    char trial[trial_length + 1];
    std::memcpy(trial, line, 67);
    for (const std::string& check : trials) {
        if (check.size() != 2) continue;
        trial[67] = check[0];
        trial[68] = check[1];
        trial[69] = '\n';
        trial[70] = '\0';
        if (line_check_from(0, trial, last_checked_column) != unpack_line_check(trial)) continue;
        if (!inner_check_holds(trial, repair_mode::data)) continue;
        std::memcpy(repaired, trial, trial_length + 1);
        return true;
    }
    return false;
}

// As repair_line: true with the repaired line in `line`, false leaving it
// unchanged.
inline bool repair_line(char* line, repair_mode mode) {
    const std::size_t length = std::strlen(line);
    char repaired[trial_length + 1];
    bool found = false;
    if (length == trial_length - 1) found = search_lost_or_changed(line, fault_kind::lost, mode, repaired);
    if (length == trial_length) found = search_lost_or_changed(line, fault_kind::changed, mode, repaired);
    if (length == trial_length + 1) found = search_added(line, mode, repaired);
    if (!found && mode == repair_mode::data) found = search_check_columns(line, length, repaired);
    if (found) std::memcpy(line, repaired, trial_length + 1);
    return found;
}

}  // namespace xavro::plain_search
