#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <new>

#include "arguments.h"
#include "dispatcher.h"
#include "log_record.h"

namespace {

// Runs in place of operator new's std::bad_alloc, anywhere in the run. The
// exception itself would need memory, and with none left this runtime's
// fallback for it (its emergency pool's mutex) fails in turn. The line is
// written without allocating, and the process ends without the exit-time
// clean-up, which would allocate too; every earlier line is already flushed.
[[noreturn]] void out_of_memory() {
    std::fputs("Out of memory\n", stderr);
    std::fflush(stderr);
    std::_Exit(-1);
}

} // namespace

// Started through wmain (-municode), so that the arguments arrive as the
// UTF-16 text the runtime split and are narrowed here without best fit.
int wmain(int argc, wchar_t** argv) {
    std::set_new_handler(out_of_memory);
    // The C runtime leaves a stream unbuffered when it is a console or NUL,
    // and then writes every character on its own. With a buffer each printed
    // line still goes out whole at its end, where it is flushed.
    static char out_buffer[4096];
    static char err_buffer[4096];
    std::setvbuf(stdout, out_buffer, _IOFBF, sizeof out_buffer);
    std::setvbuf(stderr, err_buffer, _IOFBF, sizeof err_buffer);
    const NarrowArguments arguments(argc, argv);
    write_invocation_record(arguments.count(), arguments.vector());
    return run_commands(arguments.count(), arguments.vector(), std::cout, std::cerr);
}
