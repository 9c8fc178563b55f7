// vimar-decoder: the program's readers in a process of their own, started by the program (sandbox/client.h).
#include "sandbox/worker.h"

int main(int argc, char** argv) {
    return ip::sandbox::workerMain(argc, argv);
}
