#include <iostream>

#include "dispatcher.h"
#include "log_record.h"

int main(int argc, char** argv) {
    write_invocation_record(argc, argv);
    return run_commands(argc, argv, std::cout, std::cerr);
}
