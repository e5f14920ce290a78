#include "lindora/cli.h"
