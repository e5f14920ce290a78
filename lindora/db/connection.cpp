#include "lindora/db/connection.h"
