// vellstat: prints the health of a running PDF service.
#include "probe/probe.h"

int main(int argc, char** argv) { return vell::probe::run(argc, argv); }
