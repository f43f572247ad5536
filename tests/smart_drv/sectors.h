#include "tests/support/sectors.h"  // moved; kept for includes not yet updated
