// The xavro executable: everything lives in the library.
#include "cli/cli.h"

int main(int argc, char** argv) {
    return xavro::run_program(argc, argv);
}
