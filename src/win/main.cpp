#include "dispatcher.h"
#include "line_writer.h"
#include "log_record.h"

int main(int argc, char** argv) {
    write_invocation_record(argc, argv);
    return run_commands(argc, argv, standard_output(), standard_error());
}
