#include "lindora/settings.h"
