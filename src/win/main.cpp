#include <cstdlib>
#include <new>

#include "arguments.h"
#include "dispatcher.h"
#include "line_writer.h"
#include "log_record.h"

namespace {

// Runs in place of operator new's std::bad_alloc, anywhere in the run. The
// exception itself would need memory, and with none left this runtime's
// fallback for it (its emergency pool's mutex) fails in turn. The line is
// short enough to be written without allocating (line_writer.h), and the
// process ends without the exit-time clean-up, which would allocate too;
// every earlier line has already been written.
[[noreturn]] void out_of_memory() {
    standard_error().write_line("Out of memory");
    std::_Exit(-1);
}

} // namespace

// Started through wmain (-municode), so that the arguments arrive as the
// UTF-16 text the runtime split and are narrowed here without best fit.
int wmain(int argc, wchar_t** argv) {
    std::set_new_handler(out_of_memory);
    const NarrowArguments arguments(argc, argv);
    write_invocation_record(arguments.count(), arguments.vector());
    return run_commands(arguments.count(), arguments.vector(), standard_output(), standard_error());
}
