#include "support/e2e.h"
