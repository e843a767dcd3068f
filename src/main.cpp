#include "run/run_context.h"

int main(int argc, char** argv) { didurivu::runMaintenance(argc, argv); }
