/*
 * Runs the maintenance and exits with the status closeReport returns.
 */
#include "run/run_context.h"

int main(int argc, char** argv) {
  return didurivu::closeReport(didurivu::runMaintenance(argc, argv));
}
