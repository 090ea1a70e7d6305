#include <cstring>

#include "app/protocol_link.h"

// The process list reads the arguments straight from this memory.
void wipe_protocol_links(int argc, char** argv) {
    for (int i = 1; i < argc; ++i) {
        if (argv[i] && std::strncmp(argv[i], "kolra://", 8) == 0)
            std::memset(argv[i], 0, std::strlen(argv[i]));
    }
}
