#include "lindora/scheduler.h"
