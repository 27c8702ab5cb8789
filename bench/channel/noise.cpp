// Adds seeded white Gaussian noise to a 16-bit mono WAV file: the same seed
// and level give the same samples on every machine (own generator and
// Box-Muller, nothing from the library's distributions, whose output differs
// between implementations). The level is the noise's RMS as a fraction of
// full scale; samples clip at full scale as a sound card's would.
//
// usage: noise IN.wav OUT.wav LEVEL SEED     (OUT may be - for stdout)
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace {

// splitmix64: small, fast and fully defined.
struct generator {
    std::uint64_t state;
    std::uint64_t next() {
        std::uint64_t z = (state += 0x9E3779B97F4A7C15ull);
        z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
        z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
        return z ^ (z >> 31);
    }
    double uniform() { return (static_cast<double>(next() >> 11) + 0.5) * (1.0 / 9007199254740992.0); }
};

}  // namespace

int main(int argc, char** argv) {
    if (argc != 5) {
        std::fprintf(stderr, "usage: noise IN.wav OUT.wav LEVEL SEED\n");
        return 2;
    }
    std::FILE* in = std::fopen(argv[1], "rb");
    if (in == nullptr) {
        std::perror(argv[1]);
        return 1;
    }
    const bool to_stdout = std::strcmp(argv[2], "-") == 0;
    std::FILE* out = to_stdout ? stdout : std::fopen(argv[2], "wb");
    if (out == nullptr) {
        std::perror(argv[2]);
        return 1;
    }
    const double sigma = std::atof(argv[3]) * 32767.0;
    generator random{std::strtoull(argv[4], nullptr, 10) * 0x2545F4914F6CDD1Dull + 1};

    // gen_packets writes the plain 44-byte header; it is copied as it is.
    unsigned char header[44];
    if (std::fread(header, 1, sizeof header, in) != sizeof header) {
        std::fprintf(stderr, "%s: not a WAV file\n", argv[1]);
        return 1;
    }
    std::fwrite(header, 1, sizeof header, out);

    std::vector<unsigned char> buffer(1 << 16);
    bool have_spare = false;
    double spare = 0;
    for (;;) {
        const std::size_t got = std::fread(buffer.data(), 1, buffer.size(), in);
        if (got < 2) break;
        const std::size_t samples = got / 2;
        for (std::size_t i = 0; i < samples; ++i) {
            double gauss;
            if (have_spare) {
                gauss = spare;
                have_spare = false;
            } else {
                const double radius = std::sqrt(-2.0 * std::log(random.uniform()));
                const double angle = 6.283185307179586 * random.uniform();
                gauss = radius * std::cos(angle);
                spare = radius * std::sin(angle);
                have_spare = true;
            }
            const auto low = buffer[2 * i];
            const auto high = buffer[2 * i + 1];
            const int sample = static_cast<std::int16_t>(static_cast<std::uint16_t>(low | (high << 8)));
            long value = std::lround(sample + sigma * gauss);
            if (value > 32767) value = 32767;
            if (value < -32768) value = -32768;
            const auto bits = static_cast<std::uint16_t>(static_cast<std::int16_t>(value));
            buffer[2 * i] = static_cast<unsigned char>(bits & 0xFF);
            buffer[2 * i + 1] = static_cast<unsigned char>(bits >> 8);
        }
        std::fwrite(buffer.data(), 1, samples * 2, out);
    }
    if (std::fflush(out) != 0) return 1;
    return 0;
}
