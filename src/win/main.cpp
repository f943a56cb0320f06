#include <cstdio>
#include <iostream>

#include "dispatcher.h"
#include "log_record.h"

int main(int argc, char** argv) {
    write_invocation_record(argc, argv);
    // The C runtime leaves a stream unbuffered when it is a console or NUL,
    // and then writes every character on its own. With a buffer each printed
    // line still goes out whole at its end, where it is flushed.
    static char out_buffer[4096];
    static char err_buffer[4096];
    std::setvbuf(stdout, out_buffer, _IOFBF, sizeof out_buffer);
    std::setvbuf(stderr, err_buffer, _IOFBF, sizeof err_buffer);
    return run_commands(argc, argv, std::cout, std::cerr);
}
