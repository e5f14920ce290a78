#include "lindora/paths.h"
