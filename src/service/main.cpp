/*
 * Passes argc and argv to RunProgram, whose result becomes the exit code.
 */
#include "service/service_host.h"

int main(int argc, char** argv) { return service::RunProgram(argc, argv); }
