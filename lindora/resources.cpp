#include "lindora/resources.h"
