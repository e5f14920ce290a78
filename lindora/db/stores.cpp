#include "lindora/db/stores.h"
