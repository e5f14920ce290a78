#include "lindora/birthday.h"
