#include <iostream>

#include "dispatcher.h"

int main(int argc, char** argv) {
    // The invocation record is written here, before any switch is examined.
    return run_commands(argc, argv, std::cout, std::cerr);
}
