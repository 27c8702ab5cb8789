// 8.3 short names: what the program names its parts, reports and extracted
// files after. Only characters that every mailbox and file system accepts.
#include <cstring>

#include "files/files.h"

namespace xavro {
namespace {

constexpr std::size_t short_name_max = 8;
constexpr std::size_t short_ext_max = 3;

bool unsafe(unsigned char c) {
    static const char set[] = " \"&'()*+,./:;<=>?@[]\\^{}|~";
    return c < 32 || c > 126 || std::strchr(set, c) != nullptr;
}

}  // namespace

void clean_name_part(std::string& text) {
    for (char& c : text) {
        const auto byte = static_cast<unsigned char>(c);
        if (byte >= 'A' && byte <= 'Z') c = static_cast<char>(byte - 'A' + 'a');
        else if (unsafe(byte)) c = '_';
    }
}

void reduce_short_name(std::string& name, std::string& ext) {
    clean_name_part(name);
    if (!ext.empty()) ext.erase(0, 1);
    clean_name_part(ext);
    if (name.size() > short_name_max) name.resize(short_name_max);
    if (ext.size() > short_ext_max) ext.resize(short_ext_max);
}

}  // namespace xavro
