#include "lindora/autostart.h"
