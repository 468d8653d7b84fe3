// velmora-app: the program's entry point.
#include <cstdio>
#include <cstring>

#include "app/version.h"

int main(int argc, char** argv) {
    if (argc == 2 && (std::strcmp(argv[1], "--version") == 0 || std::strcmp(argv[1], "-V") == 0)) {
        std::printf("velmora-app %s\n", velmora::app::kVersion);
        return 0;
    }
    std::fprintf(stderr, "usage: velmora-app --version\n");
    return argc == 1 ? 0 : 2;
}
