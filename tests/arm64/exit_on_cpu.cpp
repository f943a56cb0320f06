// Exits with status 3 when run on the emulated processor named by its
// argument (ZELCAM_QEMU_CPU, set by qemu-both), with 0 otherwise: a program
// that fails on one processor only, for check-qemu-both.
#include <cstdlib>
#include <cstring>

int main(int argc, char** argv) {
    const char* cpu = std::getenv("ZELCAM_QEMU_CPU");
    return argc > 1 && cpu != nullptr && std::strcmp(cpu, argv[1]) == 0 ? 3 : 0;
}
