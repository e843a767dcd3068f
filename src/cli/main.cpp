#include "cli/didurivu.h"
#include "report/report.h"

int main(int argc, char** argv) {
  return didurivu::closeReport(didurivu::runMaintenance(argc, argv));
}
